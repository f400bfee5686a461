#pragma once

#include <cstdint>
#include <span>

#include "crossed_shared_elephant/crossed_system_vision/image_codec.hpp"

namespace crossed_shared_elephant::crossed_system_vision::stb_codec {

// Whether the built-in stb decoders read this format.
bool stb_reads(image_codec::ImageFormat format);

// Decodes GIF (its first frame) and BMP to 8-bit RGBA words.
image_codec::CodecResult<image_codec::DecodedPicture> decode_stb(std::span<const std::uint8_t> content,
                                                                 image_codec::ImageFormat format,
                                                                 const image_codec::DecodeLimits& limits);

}  // namespace crossed_shared_elephant::crossed_system_vision::stb_codec
