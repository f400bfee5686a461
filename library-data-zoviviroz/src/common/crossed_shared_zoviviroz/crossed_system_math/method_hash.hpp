/*
 * Declares one seeded 64-bit hash for raw bytes and for text, so a caller needs no conversion.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace crossed_shared_zoviviroz::crossed_system_math {

// MurmurHash64A.
std::uint64_t mur_hash_64(std::span<const std::uint8_t> bytes, std::uint64_t seed);
std::uint64_t mur_hash_64(std::string_view bytes, std::uint64_t seed);

}  // namespace crossed_shared_zoviviroz::crossed_system_math
