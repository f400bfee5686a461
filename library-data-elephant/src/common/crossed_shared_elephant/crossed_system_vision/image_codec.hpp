#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image_error.hpp"

namespace crossed_shared_elephant::crossed_system_vision::image_codec {

// The decoders' allocation limit: the decoded picture with the decoder's own working buffers.
inline constexpr std::uint64_t decode_allocation_limit = std::uint64_t{512} << 20;

struct DecodeLimits {
  std::optional<std::uint32_t> max_side;  // width and height each; none: no limit of its own
  std::uint64_t max_alloc = decode_allocation_limit;
};

// A decoded picture as pixel words, row after row.
struct DecodedPicture {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<std::uint32_t> words;
};

template <typename T>
using CodecResult = std::expected<T, ImageCodecError>;

enum class ImageFormat { Png, Jpeg, Gif, Bmp, Psd, Hdr, Pic, Pnm, Tiff, WebP, OpenExr, Qoi };

// The format named by the content's leading bytes, if any.
std::optional<ImageFormat> guess_format(std::span<const std::uint8_t> content);
std::string_view format_name(ImageFormat format);

// Recognises the format and decodes to 8-bit RGBA words; limits are checked from the header
// before the pixels are allocated.
CodecResult<DecodedPicture> decode(std::span<const std::uint8_t> content, const DecodeLimits& limits);

// Checks a picture's sides and its estimated peak allocation (bytes per pixel plus fixed
// overhead) against the limits.
CodecResult<void> check_limits(std::uint64_t width, std::uint64_t height, std::uint64_t peak_bytes_per_pixel,
                               std::uint64_t overhead_bytes, const DecodeLimits& limits);
CodecResult<std::vector<std::uint32_t>> allocate_words(std::uint64_t count);

}  // namespace crossed_shared_elephant::crossed_system_vision::image_codec
