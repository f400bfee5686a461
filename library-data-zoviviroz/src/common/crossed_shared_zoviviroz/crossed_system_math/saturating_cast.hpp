#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace crossed_shared_zoviviroz::crossed_system_math {

// Truncation of a float to an unsigned integer that saturates: NaN and negatives give 0,
// values beyond the type's range give its maximum.
template <typename Unsigned = std::uint64_t>
constexpr Unsigned saturating_unsigned(double value) {
  static_assert(std::numeric_limits<Unsigned>::is_integer && !std::numeric_limits<Unsigned>::is_signed);
  if (!(value > 0.0)) return 0;
  // The maximum plus one is a power of two, so the bound is exact as a double.
  constexpr double limit = static_cast<double>(std::numeric_limits<Unsigned>::max() / 2 + 1) * 2.0;
  if (value >= limit) return std::numeric_limits<Unsigned>::max();
  return static_cast<Unsigned>(value);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_math
