#include "crossed_shared_elephant/crossed_system_vision/stb_codec.hpp"

#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "crossed_shared_elephant/crossed_system_vision/pixel_word.hpp"

// The decoders are compiled into this file only, as static functions.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_FAILURE_USERMSG
// Zeroed allocations: some readers use fields and pixels they never set on damaged input, which
// would otherwise hand heap leftovers to the caller.
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC(pointer, size) std::realloc(pointer, size)
#define STBI_FREE(pointer) std::free(pointer)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace crossed_shared_elephant::crossed_system_vision::stb_codec {

namespace {

using image_codec::CodecResult;
using image_codec::DecodedPicture;
using image_codec::ImageFormat;

struct StbFormat {
  ImageFormat format;
  // Peak bytes held per pixel while decoding: the decoder's working planes and its RGBA output,
  // with the pixel words they are copied into.
  std::uint64_t peak_bytes_per_pixel;
};

constexpr std::array stb_formats{StbFormat{ImageFormat::Gif, 13}, StbFormat{ImageFormat::Bmp, 8}};

const StbFormat* find_format(ImageFormat format) {
  for (const auto& entry : stb_formats) {
    if (entry.format == format) return &entry;
  }
  return nullptr;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

ImageCodecErrorKind kind_of_reason(std::string_view reason) {
  if (contains(reason, "too large") || contains(reason, "Out of memory")) return ImageCodecErrorKind::Limits;
  // "not of any known type" means stb's header test refused content whose signature matched:
  // a damaged header, which falls to the decoding kind.
  if (contains(reason, "not supported") || contains(reason, "Unsupported") || contains(reason, "supports only")) {
    return ImageCodecErrorKind::Unsupported;
  }
  return ImageCodecErrorKind::Decoding;
}

std::unexpected<ImageCodecError> stb_failure(ImageFormat format) {
  const char* reason = stbi_failure_reason();
  const std::string_view text = reason != nullptr ? reason : "unknown failure";
  return std::unexpected(
      ImageCodecError{kind_of_reason(text), std::string(image_codec::format_name(format)) + ": " + std::string(text)});
}

struct StbPixels {
  stbi_uc* pixels = nullptr;
  ~StbPixels() { stbi_image_free(pixels); }
};

}  // namespace

bool stb_reads(ImageFormat format) { return find_format(format) != nullptr; }

CodecResult<DecodedPicture> decode_stb(std::span<const std::uint8_t> content, ImageFormat format,
                                       const image_codec::DecodeLimits& limits) {
  const StbFormat* entry = find_format(format);
  if (entry == nullptr || content.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(ImageCodecError{ImageCodecErrorKind::Unsupported,
                                           std::string(image_codec::format_name(format)) + " input not readable"});
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(content.data());
  const int length = static_cast<int>(content.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0) return stb_failure(format);
  // Some stb readers accept a header with a side of 0: content without pixels is malformed.
  if (width <= 0 || height <= 0) {
    return std::unexpected(ImageCodecError{ImageCodecErrorKind::Decoding,
                                           std::string(image_codec::format_name(format)) + ": the picture has no pixels"});
  }
  if (auto checked = image_codec::check_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                               entry->peak_bytes_per_pixel, 0, limits);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  StbPixels decoded;
  decoded.pixels = stbi_load_from_memory(data, length, &width, &height, &channels, STBI_rgb_alpha);
  if (decoded.pixels == nullptr) return stb_failure(format);
  const std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  auto words = image_codec::allocate_words(count);
  if (!words) return std::unexpected(std::move(words.error()));
  words_from_rgba_bytes(decoded.pixels, words->data(), count);
  return DecodedPicture{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), std::move(*words)};
}

}  // namespace crossed_shared_elephant::crossed_system_vision::stb_codec
