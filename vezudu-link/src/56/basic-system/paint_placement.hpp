#pragma once

// Where and how large a frame is painted into its element, and the paint loop's pause.

#include <cstdint>

#include "pp/pp_c.hpp"
#include "proto_google_nimbo/business/parameter_launching/vezudu_parameter.pb.h"

namespace photo_e {

using business::parameter_launching::vezudu_parameter::VezuduParameterRequest;

// The frame at `origin` (graphics units) drawn at `scale` fills the view along one axis and is
// centred along the other; the graphics context is one pixel larger than frame plus origin.
struct PaintPlacement {
  double scale = 1.0;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::int32_t graphics_width = 0;
  std::int32_t graphics_height = 0;
};

PaintPlacement paint_placement(std::uint64_t view_width, std::uint64_t view_height, std::int32_t width,
                               std::int32_t height);

// BGRA frames make BGRA images; every other format RGBA.
PP_ImageDataFormat get_format(const VezuduParameterRequest& parameter);

// The pause before a paint: whole milliseconds, none below 1000 µs.
std::uint32_t pause_milliseconds(std::uint32_t interval_micro_sec);

}  // namespace photo_e
