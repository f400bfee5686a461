/*
 * Builds boxes from a size matrix or from an image's dimensions, tags them with the caller's id,
 * and hands them on to RectangleBoxPlaced when they get a position.
 */
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/rectangle_box.hpp"

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/rectangle_box_placed.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

std::string RectangleExtraInfo::debug_string() const {
  return "RectangleExtraInfo { rectangle_indexed_id: " + std::to_string(rectangle_indexed_id) + " }";
}

CrateResult<RectangleBox> RectangleBox::from_size_indexed(std::uint64_t id, const MatrixUsize& size) {
  auto point = PointU64::from_matrix(size);
  if (!point) return std::unexpected(std::move(point.error()));
  return RectangleBox(*point, RectangleExtraInfo::from_id(id));
}

// Cannot fail, unlike the matrix form, because width and height are taken straight from the image.
// The pixels are not kept, so the id is the link back to the image.
RectangleBox RectangleBox::from_buffered_image_indexed(std::uint64_t id, const crossed_system_vision::BufferedImage& image) {
  return RectangleBox(PointU64{image.width(), image.height()}, RectangleExtraInfo::from_id(id));
}

CrateResult<RectangleBoxPlaced> RectangleBox::origin_with(const MatrixUsize& origin) const {
  return RectangleBoxPlaced::from_origin_box(origin, *this);
}

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
