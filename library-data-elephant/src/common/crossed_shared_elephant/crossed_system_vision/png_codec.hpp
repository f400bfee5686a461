#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crossed_shared_elephant/crossed_system_vision/image_codec.hpp"

namespace crossed_shared_elephant::crossed_system_vision::png_codec {

// Any PNG (1 to 16 bits, grey, palette, transparency, interlace) to 8-bit RGBA words.
image_codec::CodecResult<image_codec::DecodedPicture> decode_png(std::span<const std::uint8_t> content,
                                                                 const image_codec::DecodeLimits& limits);

// The encoder's settings: zlib's fastest level and libpng's adaptive choice among all five row
// filters (PNG_ALL_FILTERS).
inline constexpr int encode_compression_level = 1;
inline constexpr int encode_row_filters = 0xF8;

// One RGBA PNG of 8-bit channels, fast deflate, adaptive row filters.
image_codec::CodecResult<std::vector<std::uint8_t>> encode_png(std::span<const std::uint32_t> words,
                                                               std::uint64_t width, std::uint64_t height);

}  // namespace crossed_shared_elephant::crossed_system_vision::png_codec
