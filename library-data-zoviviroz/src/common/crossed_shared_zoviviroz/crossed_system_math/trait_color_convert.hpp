#pragma once

#include <cstdint>

namespace crossed_shared_zoviviroz::crossed_system_math {

struct TraitColorConvert {
  // Hue in turns, saturation and value in [0, 1] → 0xRRGGBBFF.
  static std::uint32_t from_hsv(double h, double s, double v);
};

}  // namespace crossed_shared_zoviviroz::crossed_system_math
