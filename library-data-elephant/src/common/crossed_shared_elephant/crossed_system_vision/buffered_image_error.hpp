#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace crossed_shared_elephant::crossed_system_vision {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// The six kinds of failure the image codec reports.
enum class ImageCodecErrorKind {
  Decoding,     // the content is malformed or inconsistent
  Encoding,     // the encoder could not write the image
  Parameter,    // invalid arguments, such as dimensions that do not match the data
  Limits,       // a width, height or allocation limit was exceeded
  Unsupported,  // unknown format, or a feature or colour layout the codec does not handle
  IoError,      // the underlying read or write failed
};

struct ImageCodecError {
  ImageCodecErrorKind kind;
  std::string description;
};

// Image failure codes. They travel inside error texts as "[s-BIE]<name>[e-BIE]".
class BufferedImageError {
 public:
  enum Value : std::int32_t {
    OtherError = -10,
    SizeLimited = -11,
    DecodeError = -12,
    StreamError = -13,
    NetworkError = -14,
    SizeNotMatch = -15,
    UnknownFormat = -16,
  };

  constexpr BufferedImageError(Value value) noexcept : m_value(value) {}  // NOLINT: a code is its value

  [[nodiscard]] constexpr Value value() const noexcept { return m_value; }
  [[nodiscard]] constexpr std::int32_t code() const noexcept { return m_value; }
  [[nodiscard]] std::string_view name() const noexcept;
  [[nodiscard]] std::string to_code_ident_string() const;

  // The first code, in declaration order, whose marker occurs anywhere in the text.
  static CrateResult<BufferedImageError> code_ident_from_error(std::string_view text);
  static BufferedImageError convert_from_image_error(const ImageCodecError& error) noexcept;
  // Every code in declaration order.
  static std::vector<BufferedImageError> default_enum_vec();

  friend constexpr bool operator==(BufferedImageError, BufferedImageError) = default;

 private:
  Value m_value;
};

std::ostream& operator<<(std::ostream& out, BufferedImageError code);

}  // namespace crossed_shared_elephant::crossed_system_vision
