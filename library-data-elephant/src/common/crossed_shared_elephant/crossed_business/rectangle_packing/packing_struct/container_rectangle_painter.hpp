#pragma once

#include <cstdint>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/container_rectangle.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

// Sets the canvas pixel at the point to the colour; a pixel outside the canvas is a
// "draw error" naming the point.
CrateVoid paint_pixel(crossed_system_vision::BufferedImage& canvas, const MatrixUsize& point, std::uint32_t colour);

// The colour of the index-th of `count` drawn items: hues spread over 0.9 of a turn,
// saturation and value 0.5.
std::uint32_t item_colour(std::size_t index, std::size_t count);

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
