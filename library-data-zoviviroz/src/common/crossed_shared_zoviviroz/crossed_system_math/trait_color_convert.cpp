#include "crossed_shared_zoviviroz/crossed_system_math/trait_color_convert.hpp"

#include <cmath>

#include "crossed_shared_zoviviroz/crossed_system_math/saturating_cast.hpp"

namespace crossed_shared_zoviviroz::crossed_system_math {
namespace {

// ceil(c × 255), held within 0 and 4294967295; only the low 8 bits count.
std::uint32_t component_byte(double component) {
  return saturating_unsigned<std::uint32_t>(std::ceil(component * 255.0)) & 0xFFU;
}

}  // namespace

std::uint32_t TraitColorConvert::from_hsv(double h, double s, double v) {
  double x = (h - std::floor(h)) * 6.0;
  // A hue just below a whole turn can round to a fraction of 1: that is sector 0 again.
  if (x >= 6.0) x = 0.0;
  // NaN (a hue that is not finite) gives sector 0; its components then come out as 0.
  const auto sector = saturating_unsigned<std::uint32_t>(x);
  const double f = x - std::floor(x);

  const double p = v * (1.0 - s);
  const double q = v * (1.0 - f * s);
  const double t = v * (1.0 - (1.0 - f) * s);
  const double table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  const auto& [red, green, blue] = table[sector];
  return component_byte(red) << 24 | component_byte(green) << 16 | component_byte(blue) << 8 | 0xFFU;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_math
