/*
 * Fits a frame into a view and derives the image format and paint pause. One scale serves both
 * axes; each origin is then worked out in unscaled frame units, and the graphics size is built
 * from that origin, so the scale must be settled first.
 */
#include "basic-system/paint_placement.hpp"

#include <algorithm>
#include <cmath>

namespace photo_e {

namespace {

// (view / scale - size) / 2 rounded down, when the view is wider than the scaled size.
std::int32_t centring_origin(double view, double scale, std::int32_t size) {
  // An axis the scaled frame already fills gets origin 0; the division below is by a scale kept
  // above zero by the caller's clamps.
  if (!(view > scale * size)) return 0;
  return static_cast<std::int32_t>(std::floor((view / scale - size) * 0.5));
}

std::int32_t positive_or_zero(std::int64_t value) {
  return value > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(value, INT32_MAX)) : 0;
}

}  // namespace

// A 1000 × 500 view and a 400 × 250 frame give ratios 2.5 and 2, so scale 2, origin_x (1000 / 2 -
// 400) / 2 = 50, origin_y 0 and graphics 451 × 251.
PaintPlacement paint_placement(std::uint64_t view_width, std::uint64_t view_height, std::int32_t width,
                               std::int32_t height) {
  const double view_w = static_cast<double>(std::max<std::uint64_t>(view_width, 1));
  const double view_h = static_cast<double>(std::max<std::uint64_t>(view_height, 1));
  const double frame_w = width <= 1 ? 1.0 : width;
  const double frame_h = height <= 1 ? 1.0 : height;
  const double sx = view_w / frame_w;
  const double sy = view_h / frame_h;
  PaintPlacement placement;
  placement.scale = std::isnan(sx) ? sy : std::min(sx, sy);
  placement.origin_y = centring_origin(static_cast<double>(view_height), placement.scale, height);
  placement.origin_x = centring_origin(static_cast<double>(view_width), placement.scale, width);
  // Summed in 64 bits, so a width near INT32_MAX cannot overflow before the clamp.
  placement.graphics_width = positive_or_zero(std::int64_t{width} + placement.origin_x + 1);
  placement.graphics_height = positive_or_zero(std::int64_t{height} + placement.origin_y + 1);
  return placement;
}

PP_ImageDataFormat get_format(const VezuduParameterRequest& parameter) {
  using business::parameter_launching::service_parameter::ServiceParameterRequest_VideoBufferFormat_B_G_R_A;
  return parameter.video_buffer_format() == ServiceParameterRequest_VideoBufferFormat_B_G_R_A
             ? PP_IMAGEDATAFORMAT_BGRA_PREMUL
             : PP_IMAGEDATAFORMAT_RGBA_PREMUL;
}

// The remainder is dropped: 2999 gives 2.
std::uint32_t pause_milliseconds(std::uint32_t interval_micro_sec) {
  return interval_micro_sec >= 1000 ? interval_micro_sec / 1000 : 0;
}

}  // namespace photo_e
