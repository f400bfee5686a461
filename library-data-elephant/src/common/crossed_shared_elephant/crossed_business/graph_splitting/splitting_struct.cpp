/*
 * Turns an image into its connected light regions and turns regions back into pixels. Each pixel's
 * grey value is normalised and cut to a 0/1 flag, a flood fill over the flags numbers the regions
 * and collects their points, and each run of points becomes a bounding-box corner with a mask. A
 * region can then become a packing element of its own or be painted onto an image at its origin.
 * The fill and the point-set route share one mask builder, so both must hand it bounds that cover
 * their points. A missing cell or malformed coordinate is returned as an error.
 */
#include "crossed_shared_elephant/crossed_business/graph_splitting/splitting_struct.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace crossed_shared_elephant::crossed_business::graph_splitting {

namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position;
using rectangle_packing::packing_export::RectangleIdMap;
using rectangle_packing::packing_export::RectanglePlace;

// Pixel words hold the colour channels in the upper three bytes and alpha in the lowest, so both
// constants are fully opaque.
constexpr std::uint32_t REGION_PAINT = 0xa8c023ffU;
constexpr std::uint32_t MASK_SET = 0xFFFFFFFFU;

// Integer mean of the three upper bytes, rounded down; the lowest byte is ignored. 0x0A1419FF
// gives (10 + 20 + 25) / 3 = 18.
std::uint32_t grey_of(std::uint32_t word) {
  return (((word >> 24) & 0xFFU) + ((word >> 16) & 0xFFU) + ((word >> 8) & 0xFFU)) / 3;
}

// The element at row y, column x when the whole row lies inside the elements.
template <typename Element>
std::optional<Element> element_at(const MatrixGeneric<Element>& matrix, std::uint64_t x, std::uint64_t y) {
  crossed_system_math::RowSpan span{};
  // The column test can't be left to the row span: an x past the last column would land on a pixel
  // of the next row.
  if (x >= matrix.size_column || !crossed_system_math::row_span_of(y, matrix.size_column, matrix.element_vec.size(), span)) {
    return std::nullopt;
  }
  return matrix.element_vec[span.first + x];
}

// As element_at, but yields a pointer into the matrix's own vector, null when the cell is missing.
// It must not be kept across a change of that vector's size.
template <typename Element>
Element* element_at_mut(MatrixGeneric<Element>& matrix, std::uint64_t x, std::uint64_t y) {
  crossed_system_math::RowSpan span{};
  if (x >= matrix.size_column || !crossed_system_math::row_span_of(y, matrix.size_column, matrix.element_vec.size(), span)) {
    return nullptr;
  }
  return &matrix.element_vec[span.first + x];
}

// The default argument is evaluated at the call site, so the error names the caller's position and
// not this helper's. Unwrapping an empty optional is what produces the error value.
CrateError missing_cell(std::string detail, std::source_location where = std::source_location::current()) {
  return value_unwrap_position(std::optional<std::uint64_t>{}, [&] {
           return CrateError::located(detail, where).to_string();
         }).error();
}

// Inclusive pixel bounds. The minima start at the largest value and the maxima at 0, so the first
// point sets all four; until a point has been added the values describe no rectangle.
struct Bounds {
  std::uint64_t min_x = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t min_y = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max_x = 0;
  std::uint64_t max_y = 0;
};

// A pixel of the flood fill: x in the low and y in the high half, so no division is needed to
// find either (images are far below 2^32 pixels a side).
std::uint64_t packed(std::uint64_t x, std::uint64_t y) { return y << 32 | x; }
// Undoes packed: the mask keeps the low 32 bits, which hold x, while the shift in packed_y drops
// them.
std::uint64_t packed_x(std::uint64_t point) { return point & 0xFFFFFFFFU; }
std::uint64_t packed_y(std::uint64_t point) { return point >> 32; }

// Needs at least one point, with each point inside the bounds, since the mask index is not
// checked. Points (3,5), (4,5), (3,6) have bounds 3..4 by 5..6, so the mask is 2 by 2, indexes 0,
// 1 and 2 are set, and the flags read 1 1 / 1 0 with origin (3,5).
GraphSplittingRegion region_from_points(std::uint64_t id, const Bounds& bounds, std::span<const std::uint64_t> points) {
  const std::uint64_t width = bounds.max_x - bounds.min_x + 1;
  const std::uint64_t height = bounds.max_y - bounds.min_y + 1;
  FlagMatrix mask{height, width, std::vector<std::uint8_t>(width * height, 0)};
  for (const std::uint64_t point : points) {
    mask.element_vec[(packed_y(point) - bounds.min_y) * width + packed_x(point) - bounds.min_x] = 1;
  }
  return GraphSplittingRegion::from_element(id, MatrixUsize::from_xy(bounds.min_x, bounds.min_y), std::move(mask));
}

}  // namespace

// Needs two passes, because no pixel can be normalised before the darkest and lightest grey of the
// whole image are known.
CrateResult<GraphSplittingImageGrayed> GraphSplittingImageGrayed::from_img(const BufferedImage& image) {
  const auto& words = image.element_vec();
  std::vector<std::uint32_t> greys(words.size());
  // Starts above the highest possible grey of 255, so the first pixel replaces it.
  std::uint32_t min = 65535;
  std::uint32_t max = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    greys[i] = grey_of(words[i]);
    min = std::min(min, greys[i]);
    max = std::max(max, greys[i]);
  }
  std::vector<std::uint8_t> flags(words.size(), 0);
  // The threshold is relative to the image's own range. With greys from 40 to 240, grey 110 gives
  // 70 / 200 = 0.35 and is not flagged, while 111 gives 0.355 and is.
  const double low = static_cast<double>(min);
  const double range = static_cast<double>(max) - low;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // With max == min the quotient is NaN and compares false: no flag.
    flags[i] = (static_cast<double>(greys[i]) - low) / range > 0.35 ? 1 : 0;
  }
  auto matrix = FlagMatrix::from_element_vec(image.height(), image.width(), std::move(flags));
  if (!matrix) return std::unexpected(std::move(matrix.error()));
  return GraphSplittingImageGrayed{std::move(*matrix)};
}

// The list is built once, on the first call, and later calls share the same read-only vector.
std::shared_ptr<const std::vector<MatrixIsize>> GraphSplittingImageGrayed::direction_cell() {
  static const auto ONCE_CELL_DIRECTION = std::make_shared<const std::vector<MatrixIsize>>(std::vector<MatrixIsize>{
      MatrixIsize::from_xy(-1, 0), MatrixIsize::from_xy(0, -1), MatrixIsize::from_xy(1, 0), MatrixIsize::from_xy(0, 1)});
  return ONCE_CELL_DIRECTION;
}

// A point outside either matrix is an error rather than false, so a caller can tell a dark or
// visited pixel from a wrong coordinate.
CrateResult<bool> GraphSplittingImageGrayed::white_and_non_visited(const MatrixUsize& visit_matrix,
                                                                   const MatrixUsize& point) const {
  auto x = point.x();
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = point.y();
  if (!y) return std::unexpected(std::move(y.error()));
  const auto visit = element_at(visit_matrix, *x, *y);
  if (!visit) return std::unexpected(missing_cell(fmt::format("visit index xy empty: {}, {}", *x, *y)));
  const auto flag = element_at(gray_matrix, *x, *y);
  if (!flag) return std::unexpected(missing_cell(fmt::format("gray index xy empty: {}, {}", *x, *y)));
  return *visit == 0 && *flag != 0;
}

// Scans for unvisited light pixels and flood-fills from each with an explicit stack, so a large
// region can't exhaust the call stack. In a 3 by 2 image with rows 1 1 0 and 0 0 1, the first two
// pixels form region 1 and the last forms region 2, because touching at a corner does not join
// them.
CrateResult<SearchRegionResult> GraphSplittingImageGrayed::search_region() const {
  const std::uint64_t rows = gray_matrix.size_row;
  const std::uint64_t columns = gray_matrix.size_column;
  SearchRegionResult result{{}, MatrixUsize{rows, columns, {}}};
  std::uint64_t count = 0;
  // Checked before the allocation: a wrapped product would size the visit matrix too small for the
  // indexes used below.
  if (__builtin_mul_overflow(rows, columns, &count)) {
    return std::unexpected(missing_cell(fmt::format("visit index xy empty: {}, {}", columns, rows)));
  }
  result.visit_matrix.element_vec.assign(count, 0);
  // Must come before the size check below, whose message divides by the column count.
  if (rows == 0 || columns == 0) return result;
  // The fill reads flags through a raw pointer without bounds checks, so all count cells must
  // exist before it starts.
  if (gray_matrix.element_vec.size() < count) {
    // Only a hand-made flag matrix can be short: the scan meets the first missing row.
    return std::unexpected(missing_cell(
        fmt::format("gray index xy empty: {}, {}", gray_matrix.element_vec.size() % columns,
                    gray_matrix.element_vec.size() / columns)));
  }

  // Coordinates are packed into 32 bits each; a larger x would spill into the half that holds y.
  if (rows > 0xFFFFFFFFU || columns > 0xFFFFFFFFU) {
    return std::unexpected(missing_cell(fmt::format("visit index xy empty: {}, {}", columns, rows)));
  }

  // Marking on push gives the ids and marks of marking on pop: a region's id is fixed at its seed
  // and its pixels are the same, so each pixel is pushed once.
  const std::uint8_t* flags = gray_matrix.element_vec.data();
  // Stays valid because the visit vector is not resized after the assign above.
  std::uint64_t* visit = result.visit_matrix.element_vec.data();
  std::vector<std::uint64_t> stack;
  // Holds the points of all regions back to back, in the order the fill pops them; each region
  // remembers only where its run begins.
  std::vector<std::uint64_t> points;
  points.reserve(count / 2);
  std::vector<std::pair<std::size_t, Bounds>> regions;  // first point, bounds
  std::uint64_t next_id = 1;
  // The seed index runs along with the two coordinates and equals seed_y * columns + seed_x, so it
  // must advance on skipped pixels too.
  for (std::uint64_t seed_y = 0, seed = 0; seed_y < rows; ++seed_y) {
    for (std::uint64_t seed_x = 0; seed_x < columns; ++seed_x, ++seed) {
      if (flags[seed] == 0 || visit[seed] != 0) continue;
      const std::uint64_t id = next_id++;
      Bounds bounds;
      const std::size_t first = points.size();
      visit[seed] = id;
      stack.push_back(packed(seed_x, seed_y));
      while (!stack.empty()) {
        const std::uint64_t point = stack.back();
        stack.pop_back();
        points.push_back(point);
        const std::uint64_t x = packed_x(point);
        const std::uint64_t y = packed_y(point);
        const std::uint64_t at = y * columns + x;
        bounds.min_x = std::min(bounds.min_x, x);
        bounds.max_x = std::max(bounds.max_x, x);
        bounds.min_y = std::min(bounds.min_y, y);
        bounds.max_y = std::max(bounds.max_y, y);
        // The caller must have checked that the neighbour lies inside the image; this only tests
        // its flag and mark.
        const auto visit_neighbour = [&](std::uint64_t neighbour, std::uint64_t nx, std::uint64_t ny) {
          if (flags[neighbour] != 0 && visit[neighbour] == 0) {
            visit[neighbour] = id;
            stack.push_back(packed(nx, ny));
          }
        };
        // The border tests also stop the fill from wrapping around: at x = 0 the index at - 1 is
        // the last pixel of the row above, which is no neighbour.
        if (x > 0) visit_neighbour(at - 1, x - 1, y);
        if (y > 0) visit_neighbour(at - columns, x, y - 1);
        if (x + 1 < columns) visit_neighbour(at + 1, x + 1, y);
        if (y + 1 < rows) visit_neighbour(at + columns, x, y + 1);
      }
      regions.emplace_back(first, bounds);
    }
  }
  result.region_vec.reserve(regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    // A run ends where the next one begins, and the last at the end of all points. With starts 0
    // and 2 and three points, the runs are [0, 2) and [2, 3).
    const std::size_t end = i + 1 < regions.size() ? regions[i + 1].first : points.size();
    const std::span<const std::uint64_t> region_points(points.data() + regions[i].first, end - regions[i].first);
    // Regions were recorded in the order their ids were given out, starting at 1, so i + 1 is the
    // same id that stands in the visit matrix.
    result.region_vec.push_back(region_from_points(i + 1, regions[i].second, region_points));
  }
  return result;
}

// The set's iteration order has no influence on the result, since the mask is filled by position.
CrateResult<GraphSplittingRegion> GraphSplittingRegionPointSet::to_region(std::uint64_t id) const {
  Bounds bounds;
  // This pass also checks every point's coordinates, which is what lets the later loop read
  // elements 0 and 1 directly.
  for (const auto& point : point_set) {
    auto x = point.x();
    if (!x) return std::unexpected(std::move(x.error()));
    auto y = point.y();
    if (!y) return std::unexpected(std::move(y.error()));
    bounds.min_x = std::min(bounds.min_x, *x);
    bounds.max_x = std::max(bounds.max_x, *x);
    bounds.min_y = std::min(bounds.min_y, *y);
    bounds.max_y = std::max(bounds.max_y, *y);
  }
  // Bounds without a point would wrap around to a width and height of 2, so an empty set gets an
  // empty mask at (0, 0) here.
  if (point_set.empty()) return GraphSplittingRegion::from_element(id, MatrixUsize::from_xy(0, 0), FlagMatrix{});
  if (bounds.max_x > 0xFFFFFFFFU || bounds.max_y > 0xFFFFFFFFU) {
    return std::unexpected(missing_cell(fmt::format("mask index xy empty: {}, {}", bounds.max_x, bounds.max_y)));
  }
  std::vector<std::uint64_t> flat;
  flat.reserve(point_set.size());
  for (const auto& point : point_set) flat.push_back(packed(point.element_vec[0], point.element_vec[1]));
  return region_from_points(id, bounds, flat);
}

CrateResult<std::string> GraphSplittingRegion::to_debug_string() const {
  auto x = origin.x();
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = origin.y();
  if (!y) return std::unexpected(std::move(y.error()));
  return fmt::format("id: {}, width: {}, height: {}, origin: ({}, {})", id, mask_matrix.size_column,
                     mask_matrix.size_row, *x, *y);
}

// The region's origin is not carried over: the element is a picture on its own, and the id in the
// map is what links it back to the region after packing.
RectangleOptElement GraphSplittingRegion::to_region_opt_element() const {
  std::vector<std::uint32_t> words;
  words.reserve(mask_matrix.element_vec.size());
  for (const auto flag : mask_matrix.element_vec) words.push_back(flag != 0 ? MASK_SET : 0U);
  auto image = BufferedImage::from_matrix(
      MatrixGeneric<std::uint32_t>{mask_matrix.size_row, mask_matrix.size_column, std::move(words)});
  RectangleIdMap map;
  map.emplace(id, RectanglePlace{MatrixUsize::from_xy(0, 0),
                                 MatrixUsize::from_xy(mask_matrix.size_column, mask_matrix.size_row)});
  return RectangleOptElement::from_map_and_image(std::move(map), std::move(image));
}

// Mask cell (c, r) lands on image pixel origin + (c, r): with origin (3,5), cell (1,0) paints
// (4,5). An empty mask paints nothing and succeeds.
CrateVoid GraphSplittingRegion::set_src_buffered_image(BufferedImage& image) const {
  const std::uint64_t width = mask_matrix.size_column;
  const std::uint64_t height = mask_matrix.size_row;
  if (width == 0 || height == 0) return {};
  for (std::uint64_t c = 0; c < width; ++c) {
    for (std::uint64_t r = 0; r < height; ++r) {
      const auto flag = element_at(mask_matrix, c, r);
      if (!flag) return std::unexpected(missing_cell(fmt::format("mask index xy empty: {}, {}", c, r)));
      if (*flag == 0) continue;
      // The origin is read only for set flags, so a mask with no set flag succeeds whatever the
      // origin holds.
      auto x = origin.x();
      if (!x) return std::unexpected(std::move(x.error()));
      auto y = origin.y();
      if (!y) return std::unexpected(std::move(y.error()));
      std::uint32_t* pixel = element_at_mut(image.as_matrix_mut(), *x + c, *y + r);
      // A region reaching past the image is an error and is not clipped.
      if (pixel == nullptr) {
        return std::unexpected(missing_cell(fmt::format("image index xy empty: {}, {}", *x + c, *y + r)));
      }
      *pixel = REGION_PAINT;
    }
  }
  return {};
}

}  // namespace crossed_shared_elephant::crossed_business::graph_splitting
