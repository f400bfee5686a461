#pragma once

#include <cstdint>
#include <span>

#include "crossed_shared_elephant/crossed_system_vision/image_codec.hpp"

namespace crossed_shared_elephant::crossed_system_vision::jpeg_codec {

// Baseline and progressive JPEG (grey, YCbCr, RGB) to 8-bit RGBA words, with libjpeg-turbo.
image_codec::CodecResult<image_codec::DecodedPicture> decode_jpeg(std::span<const std::uint8_t> content,
                                                                  const image_codec::DecodeLimits& limits);

}  // namespace crossed_shared_elephant::crossed_system_vision::jpeg_codec
