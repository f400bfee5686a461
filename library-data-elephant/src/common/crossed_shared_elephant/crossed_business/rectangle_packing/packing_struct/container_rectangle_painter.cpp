/*
 * Draws a packing as an image, for looking at the result. The drawing measures the free points and
 * box corners first, so that the canvas holds every pixel it will touch, then paints the free
 * points and after them the box outlines, which win where both fall on one pixel. The first error
 * from sizing or painting ends the drawing and is handed to the caller.
 */
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/container_rectangle_painter.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "crossed_shared_zoviviroz/crossed_system_math/trait_color_convert.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

using crossed_system_vision::BufferedImage;

CrateVoid paint_pixel(BufferedImage& canvas, const MatrixUsize& point, std::uint32_t colour) {
  auto x = point.x();
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = point.y();
  if (!y) return std::unexpected(std::move(y.error()));
  std::optional<std::reference_wrapper<std::uint32_t>> pixel;
  // A null pointer leaves the optional empty, and that empty state is what becomes the draw error.
  if (std::uint32_t* found = canvas.index_xy_mut(*x, *y)) pixel = std::ref(*found);
  auto target = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(pixel, [&] {
    return crate_zoviviroz::private_export::location_text() + ": draw error: " + point.debug_string();
  });
  if (!target) return std::unexpected(std::move(target.error()));
  target->get() = colour;
  return {};
}

// Of 3 items the hues are 0, 0.3 and 0.6. The count must not be 0; both callers ask from inside a
// loop over the counted set.
std::uint32_t item_colour(std::size_t index, std::size_t count) {
  const double hue = static_cast<double>(index) * (0.9 / static_cast<double>(count));
  return crossed_shared_zoviviroz::crossed_system_math::TraitColorConvert::from_hsv(hue, 0.5, 0.5);
}

CrateResult<BufferedImage> ContainerRectangle::template_png() const {
  PointU64 extent;
  const auto cover = [&extent](const PointU64& point) {
    extent.x = std::max(extent.x, point.x);
    extent.y = std::max(extent.y, point.y);
  };
  for (const auto& available : available_point_set) cover(available.point());
  for (const auto& box : placed_box_set) cover(box.corner());
  // Coordinates are inclusive, hence the extra 1: a lone 3 x 2 box at (0, 0) has its corner at (2,
  // 1) and needs at least a 3 x 2 canvas.
  const PointU64 canvas_size = extent + PointU64{1, 1};
  auto canvas = BufferedImage::sized(canvas_size.x, canvas_size.y);
  if (!canvas) return canvas;

  std::size_t index = 0;
  for (const auto& available : available_point_set) {
    auto painted = paint_pixel(*canvas, available.matrix(), item_colour(index++, available_point_set.size()));
    if (!painted) return std::unexpected(std::move(painted.error()));
  }
  // Boxes restart the hue scale, so a box and a free point can share a colour.
  index = 0;
  for (const auto& box : placed_box_set) {
    auto drawn = box.draw_with_closure(item_colour(index++, placed_box_set.size()),
                                       [&](const MatrixUsize& point, std::uint32_t colour) {
                                         return paint_pixel(*canvas, point, colour);
                                       });
    if (!drawn) return std::unexpected(std::move(drawn.error()));
  }
  return canvas;
}

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
