#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_export/rectangle_opt_element.hpp"
#include "crossed_shared_elephant/crossed_system_math/matrix_generic.hpp"
#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"

namespace crossed_shared_elephant::crossed_business::graph_splitting {

using crossed_system_math::CrateResult;
using crossed_system_math::CrateVoid;
using crossed_system_math::MatrixGeneric;
using crossed_system_math::MatrixIsize;
using crossed_system_math::MatrixUsize;
using crossed_system_vision::BufferedImage;
using rectangle_packing::packing_export::RectangleOptElement;

// Flags are 0 or 1; a byte each keeps the flood fill fast.
using FlagMatrix = MatrixGeneric<std::uint8_t>;

struct GraphSplittingManager {
  BufferedImage src_buffered_image;

  static GraphSplittingManager from_img(BufferedImage image) { return {std::move(image)}; }
};

// One connected light region: the corner of its bounding box, the mask of its pixels and its id.
struct GraphSplittingRegion {
  MatrixUsize origin;
  FlagMatrix mask_matrix;
  std::uint64_t id = 0;

  static GraphSplittingRegion from_element(std::uint64_t id, MatrixUsize origin, FlagMatrix mask) {
    return {std::move(origin), std::move(mask), id};
  }
  // "id: 1, width: 2, height: 2, origin: (0, 0)"
  [[nodiscard]] CrateResult<std::string> to_debug_string() const;
  // The mask as an opaque white / transparent image, mapped under the id at (0, 0).
  [[nodiscard]] RectangleOptElement to_region_opt_element() const;
  // Paints the region's pixels 0xa8c023ff into the image, column by column; pixels painted before
  // a failure stay painted.
  CrateVoid set_src_buffered_image(BufferedImage& image) const;
};

// The pixels of one region.
struct GraphSplittingRegionPointSet {
  std::unordered_set<MatrixUsize> point_set;

  // The region of these points: bounding-box corner and mask.
  [[nodiscard]] CrateResult<GraphSplittingRegion> to_region(std::uint64_t id) const;
};

struct SearchRegionResult {
  std::vector<GraphSplittingRegion> region_vec;
  // 0 for pixels of no region, else the id of the pixel's region.
  MatrixUsize visit_matrix;
};

// The flags of an image's light pixels: grey normalised between the image's darkest and lightest
// pixel, above 0.35.
struct GraphSplittingImageGrayed {
  FlagMatrix gray_matrix;

  static CrateResult<GraphSplittingImageGrayed> from_img(const BufferedImage& image);
  // Left, up, right, down.
  static std::shared_ptr<const std::vector<MatrixIsize>> direction_cell();
  [[nodiscard]] CrateResult<bool> white_and_non_visited(const MatrixUsize& visit_matrix, const MatrixUsize& point) const;
  // The 4-connected regions of light pixels, ids from 1 in the order a row-by-row scan meets them;
  // the list is in id order.
  [[nodiscard]] CrateResult<SearchRegionResult> search_region() const;
};

}  // namespace crossed_shared_elephant::crossed_business::graph_splitting
