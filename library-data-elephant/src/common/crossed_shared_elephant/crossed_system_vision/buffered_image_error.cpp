/*
 * Converts image error codes to and from bracketed text markers and maps codec errors onto them.
 * One table pairs codes with names and drives naming, searching and listing, so a new code needs
 * an entry there. A code written into an error message by to_code_ident_string can be read back by
 * code_ident_from_error.
 */
#include "crossed_shared_elephant/crossed_system_vision/buffered_image_error.hpp"

#include <array>
#include <optional>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace crossed_shared_elephant::crossed_system_vision {

namespace {

struct CodeName {
  BufferedImageError::Value value;
  std::string_view name;
};

// Declaration order: it decides which code a text with several markers gives.
constexpr std::array<CodeName, 7> code_names{{
    {BufferedImageError::OtherError, "OtherError"},
    {BufferedImageError::SizeLimited, "SizeLimited"},
    {BufferedImageError::DecodeError, "DecodeError"},
    {BufferedImageError::StreamError, "StreamError"},
    {BufferedImageError::NetworkError, "NetworkError"},
    {BufferedImageError::SizeNotMatch, "SizeNotMatch"},
    {BufferedImageError::UnknownFormat, "UnknownFormat"},
}};

std::string not_found_position(std::string_view text) {
  return crate_zoviviroz::private_export::location_text() + ": error not found in image code: " + std::string(text);
}

}  // namespace

std::string_view BufferedImageError::name() const noexcept {
  for (const auto& entry : code_names) {
    if (entry.value == m_value) return entry.name;
  }
  // Reached only for a value without a table entry.
  return "OtherError";
}

std::string BufferedImageError::to_code_ident_string() const {
  // SizeLimited becomes "[s-BIE]SizeLimited[e-BIE]"; code_ident_from_error searches for this exact
  // text, so both follow a change here.
  return "[s-BIE]" + std::string(name()) + "[e-BIE]";
}

CrateResult<BufferedImageError> BufferedImageError::code_ident_from_error(std::string_view text) {
  std::optional<BufferedImageError> found;
  for (const auto& entry : code_names) {
    // The brackets are part of the search, so a bare "DecodeError" in the text does not match. If
    // the markers of DecodeError and SizeLimited both occur, SizeLimited is found, whichever
    // stands first in the text.
    if (text.find(BufferedImageError(entry.value).to_code_ident_string()) != std::string_view::npos) {
      found = entry.value;
      break;
    }
  }
  // Without a marker the result is an error that quotes the whole searched text.
  return crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      found, [text] { return not_found_position(text); });
}

BufferedImageError BufferedImageError::convert_from_image_error(const ImageCodecError& error) noexcept {
  switch (error.kind) {
    case ImageCodecErrorKind::Decoding:
      return DecodeError;
    case ImageCodecErrorKind::Limits:
      return SizeLimited;
    case ImageCodecErrorKind::Unsupported:
      return UnknownFormat;
    case ImageCodecErrorKind::IoError:
      return StreamError;
    // These kinds have no code of their own and leave the switch for OtherError, as would a value
    // outside the listed kinds.
    case ImageCodecErrorKind::Encoding:
    case ImageCodecErrorKind::Parameter:
      break;
  }
  return OtherError;
}

// The codes come in table order, which is also the search order.
std::vector<BufferedImageError> BufferedImageError::default_enum_vec() {
  std::vector<BufferedImageError> codes;
  for (const auto& entry : code_names) codes.emplace_back(entry.value);
  return codes;
}

std::ostream& operator<<(std::ostream& out, BufferedImageError code) { return out << code.name(); }

}  // namespace crossed_shared_elephant::crossed_system_vision
