#pragma once

#include <cstddef>
#include <cstdint>

namespace crossed_shared_elephant::crossed_system_vision {

// Conversions between 4-byte pixels in memory and pixel words (red << 24 | green << 16 |
// blue << 8 | alpha). Each is one pass over `count` pixels; input and output must not overlap
// unless the function says so.
void words_from_rgba_bytes(const std::uint8_t* bytes, std::uint32_t* words, std::size_t count);
void words_from_bgra_bytes(const std::uint8_t* bytes, std::uint32_t* words, std::size_t count);
void rgba_bytes_from_words(const std::uint32_t* words, std::uint8_t* bytes, std::size_t count);
void bgra_bytes_from_words(const std::uint32_t* words, std::uint8_t* bytes, std::size_t count);
// Words whose memory holds RGBA bytes become pixel words, in place.
void words_from_rgba_in_place(std::uint32_t* words, std::size_t count);

}  // namespace crossed_shared_elephant::crossed_system_vision
