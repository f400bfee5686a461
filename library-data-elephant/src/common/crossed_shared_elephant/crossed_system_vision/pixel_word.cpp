#include "crossed_shared_elephant/crossed_system_vision/pixel_word.hpp"

#include <bit>
#include <cstring>

namespace crossed_shared_elephant::crossed_system_vision {

namespace {

inline std::uint32_t load_le(const std::uint8_t* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  return value;
}

inline void store_le(std::uint8_t* bytes, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  std::memcpy(bytes, &value, sizeof value);
}

// The bytes R G B A read little-endian are A<<24|B<<16|G<<8|R: a byte reversal gives the word.
inline std::uint32_t word_of_rgba_le(std::uint32_t value) { return std::byteswap(value); }
// The bytes B G R A read little-endian are A<<24|R<<16|G<<8|B: a rotation by one byte.
inline std::uint32_t word_of_bgra_le(std::uint32_t value) { return std::rotl(value, 8); }
inline std::uint32_t bgra_le_of_word(std::uint32_t word) { return std::rotr(word, 8); }

}  // namespace

// The loops are cloned for AVX2 so that the byte shuffles run 32 bytes at a time where the
// processor allows; the build vectorises this file with the dynamic cost model. Sanitizer builds
// keep the plain loops: the clones' ifunc resolvers run before a sanitizer's runtime is up.
#if defined(NIMBO_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NIMBO_PIXEL_LOOP
#else
#define NIMBO_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#endif

NIMBO_PIXEL_LOOP void words_from_rgba_bytes(const std::uint8_t* __restrict bytes, std::uint32_t* __restrict words,
                                            std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) words[i] = word_of_rgba_le(load_le(bytes + 4 * i));
}

NIMBO_PIXEL_LOOP void words_from_bgra_bytes(const std::uint8_t* __restrict bytes, std::uint32_t* __restrict words,
                                            std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) words[i] = word_of_bgra_le(load_le(bytes + 4 * i));
}

NIMBO_PIXEL_LOOP void rgba_bytes_from_words(const std::uint32_t* __restrict words, std::uint8_t* __restrict bytes,
                                            std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) store_le(bytes + 4 * i, word_of_rgba_le(words[i]));
}

NIMBO_PIXEL_LOOP void bgra_bytes_from_words(const std::uint32_t* __restrict words, std::uint8_t* __restrict bytes,
                                            std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) store_le(bytes + 4 * i, bgra_le_of_word(words[i]));
}

NIMBO_PIXEL_LOOP void words_from_rgba_in_place(std::uint32_t* words, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (std::endian::native == std::endian::little) words[i] = std::byteswap(words[i]);
  }
}

#undef NIMBO_PIXEL_LOOP

}  // namespace crossed_shared_elephant::crossed_system_vision
