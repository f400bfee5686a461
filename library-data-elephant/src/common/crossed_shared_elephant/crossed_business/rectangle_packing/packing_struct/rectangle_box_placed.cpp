/*
 * Holds the geometry of a placed box: its corner, overlap and neighbour tests, and the free points
 * it opens up. The tests work on inclusive pixel bounds, so origin and corner both belong to the
 * box. The matrix versions read the point first, then give the same answer as the plain ones, or
 * the read error.
 */
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/rectangle_box_placed.hpp"

#include <algorithm>
#include <array>
#include <vector>
#include <utility>

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

RectangleBoxPlaced RectangleBoxPlaced::at(PointU64 origin, const RectangleBox& box) {
  // Adding 2^64 - 1 to each coordinate subtracts 1 by wrapping: origin (2, 0) with size 3 x 2
  // gives (5, 2), then corner (4, 1).
  const PointU64 corner = origin + box.size() + PointU64{~std::uint64_t{0}, ~std::uint64_t{0}};
  return RectangleBoxPlaced(origin, corner, box.size(), box.info());
}

CrateResult<RectangleBoxPlaced> RectangleBoxPlaced::from_origin_box(const MatrixUsize& origin, const RectangleBox& box) {
  auto point = PointU64::from_matrix(origin);
  if (!point) return std::unexpected(std::move(point.error()));
  return at(*point, box);
}

bool RectangleBoxPlaced::crossed(const RectangleBoxPlaced& other) const {
  // Looks for a gap on either axis. The comparisons are strict because corners are inclusive: a
  // corner x of 2 and an origin x of 3 are separate, while 2 and 2 share a column.
  return !(m_corner.x < other.m_origin.x || m_corner.y < other.m_origin.y || other.m_corner.x < m_origin.x ||
           other.m_corner.y < m_origin.y);
}

bool RectangleBoxPlaced::contains(const PointU64& point) const {
  return m_origin.x <= point.x && m_origin.y <= point.y && point.x <= m_corner.x && point.y <= m_corner.y;
}

CrateResult<bool> RectangleBoxPlaced::contains_point(const MatrixUsize& point) const {
  auto read = PointU64::from_matrix(point);
  if (!read) return std::unexpected(std::move(read.error()));
  return contains(*read);
}

bool RectangleBoxPlaced::close_to(const PointU64& point) const {
  // Staying at 0 keeps the subtraction from wrapping to 2^64 - 1 at the canvas edge.
  const std::uint64_t left = point.x == 0 ? 0 : point.x - 1;
  const std::uint64_t above = point.y == 0 ? 0 : point.y - 1;
  return contains(PointU64{left, point.y}) || contains(PointU64{point.x, above});
}

CrateResult<bool> RectangleBoxPlaced::closed_to_point(const MatrixUsize& point) const {
  auto read = PointU64::from_matrix(point);
  if (!read) return std::unexpected(std::move(read.error()));
  return close_to(*read);
}

PointAvailableSet RectangleBoxPlaced::available_point(const PointAvailableSet& existing) const {
  const PointU64 right = m_origin + PointU64{m_size.x, 0};
  const PointU64 below = m_origin + PointU64{0, m_size.y};
  std::vector<PointAvailable> offered{PointAvailable(right), PointAvailable(below)};
  // Each existing point forms 4 pairs of at most 2 points, plus the 2 points above, so the vector
  // never has to grow.
  offered.reserve(2 + 8 * existing.size());
  for (const PointAvailable& available : existing) {
    const PointU64& e = available.point();
    // Each pair is tried in both orders, since the tests below only act when p has the smaller
    // coordinate. From (1, 1) and (4, 3) come (1, 3) and (4, 1); from (1, 3) and (4, 0) comes (1,
    // 0), twice. Equal coordinates give nothing.
    const std::array<std::pair<PointU64, PointU64>, 4> pairs{{{right, e}, {below, e}, {e, right}, {e, below}}};
    for (const auto& [p, q] : pairs) {
      if (p.x < q.x) offered.emplace_back(PointU64{p.x, q.y});
      if (p.y < q.y) offered.emplace_back(PointU64{q.x, p.y});
    }
  }
  // ordered_unique_range makes the set trust its input, so the points must be sorted and free of
  // repeats before it is built.
  std::ranges::sort(offered);
  const auto duplicates = std::ranges::unique(offered);
  offered.erase(duplicates.begin(), duplicates.end());
  return PointAvailableSet(boost::container::ordered_unique_range, offered.begin(), offered.end());
}

std::string RectangleBoxPlaced::debug_string() const {
  return "RectangleBoxPlaced { origin_coordinate: " + m_origin.debug_string() + ", corner_coordinate: " +
         m_corner.debug_string() + ", size: " + m_size.debug_string() + ", info: " + m_info.debug_string() + " }";
}

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
