/*
 * Hashes bytes to 64 bits in the MurmurHash64A scheme: the length enters the starting value, then
 * come the eight-byte blocks, the remaining bytes and a final mix.
 */
#include "crossed_shared_zoviviroz/crossed_system_math/method_hash.hpp"

namespace crossed_shared_zoviviroz::crossed_system_math {

std::uint64_t mur_hash_64(std::span<const std::uint8_t> bytes, std::uint64_t seed) {
  constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
  constexpr int r = 47;
  std::uint64_t h = seed ^ (static_cast<std::uint64_t>(bytes.size()) * m);

  const std::size_t blocks = bytes.size() / 8;
  for (std::size_t i = 0; i < blocks; ++i) {
    std::uint64_t k = 0;
    // Built from the highest byte down, so the word is little-endian on every machine.
    for (int j = 7; j >= 0; --j) k = (k << 8) | bytes[i * 8 + static_cast<std::size_t>(j)];
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }

  const auto tail = bytes.subspan(blocks * 8);
  if (!tail.empty()) {
    // Of 11 bytes, the last three land in bits 0 to 23.
    for (std::size_t j = 0; j < tail.size(); ++j) h ^= static_cast<std::uint64_t>(tail[j]) << (8 * j);
    h *= m;
  }

  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

std::uint64_t mur_hash_64(std::string_view bytes, std::uint64_t seed) {
  return mur_hash_64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), seed);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_math
