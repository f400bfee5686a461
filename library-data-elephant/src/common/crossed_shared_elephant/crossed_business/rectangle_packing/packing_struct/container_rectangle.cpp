/*
 * Grows a partial packing box by box and ranks the results. Inserting a box tries it at every free
 * point and yields one new container for each point where it crosses no placed box, leaving the
 * source container unchanged. Each new container gets its free points filtered and extended, and
 * then its score, which is worked out from the placed boxes. The ordering builds on that score, so
 * the score must be renewed whenever the boxes change.
 */
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/container_rectangle.hpp"

#include <algorithm>
#include <cmath>

#include "crossed_shared_zoviviroz/crossed_system_math/saturating_cast.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

namespace {

using crossed_shared_zoviviroz::crossed_system_math::saturating_unsigned;

bool any_box_contains(const PlacedBoxSet& boxes, const PointU64& point) {
  return std::ranges::any_of(boxes, [&](const RectangleBoxPlaced& box) { return box.contains(point); });
}

bool any_box_close_to(const PlacedBoxSet& boxes, const PointU64& point) {
  return std::ranges::any_of(boxes, [&](const RectangleBoxPlaced& box) { return box.close_to(point); });
}

// A free point is worth keeping when no box covers it and at least one box is close to it. With no
// boxes nothing is close, so every point would be rejected.
bool keeps_point(const PlacedBoxSet& boxes, const PointAvailable& available) {
  return !any_box_contains(boxes, available.point()) && any_box_close_to(boxes, available.point());
}

}  // namespace

// The extent is one past the largest corner on each axis, taken separately: corners (9,4) and
// (5,12) give (10,13). Without boxes it is (1,1).
PointU64 ContainerRectangle::edge_xy() const {
  PointU64 edge;
  for (const auto& box : placed_box_set) {
    edge.x = std::max(edge.x, box.corner().x);
    edge.y = std::max(edge.y, box.corner().y);
  }
  return edge + PointU64{1, 1};
}

std::uint64_t ContainerRectangle::max_edge_size() const {
  const PointU64 edge = edge_xy();
  return std::max(edge.x, edge.y);
}

void ContainerRectangle::filtered_available_point_mut() {
  // The starting points of an empty container must survive, and the filter would remove them all.
  if (placed_box_set.empty()) return;
  PointAvailableSet kept;
  kept.reserve(available_point_set.size());
  for (const auto& available : available_point_set) {
    // The points are visited in set order, so hinting at the end makes each insert a plain append.
    if (keeps_point(placed_box_set, available)) kept.insert(kept.end(), available);
  }
  available_point_set = std::move(kept);
}

// The bound equals longer * shorter * sqrt(longer / shorter), so long sheets score worse than
// square ones of the same area. An extent of 100 by 25 gives 1000 * 5 = 5000; with 2000 of box
// area the rate is 250. Lower is better.
StateScore ContainerRectangle::computed_score() const {
  const PointU64 edge = edge_xy();
  const std::uint64_t longer = std::max(edge.x, edge.y);
  const std::uint64_t shorter = std::min(edge.x, edge.y);
  const std::uint64_t bound =
      saturating_unsigned(std::ceil(std::pow(static_cast<double>(longer), 1.5) * std::sqrt(static_cast<double>(shorter))));
  std::uint64_t area = 0;
  for (const auto& box : placed_box_set) area += box.size().x * box.size().y;
  // The floor of 1 avoids a division by zero when there are no boxes.
  const double rate = static_cast<double>(bound) / static_cast<double>(std::max<std::uint64_t>(area, 1)) * 100.0;
  return StateScore{saturating_unsigned(std::round(rate)), longer, shorter};
}

// Each candidate filters its free points against the old boxes and the new one: what the old
// boxes say of every free point is worked out once, and of the offered points only the new ones
// are tested. The outcome is that of filtering the whole set before and after the offer.
std::vector<ContainerRectangle> ContainerRectangle::insert_rectangle_box(const RectangleBox& box) const {
  // What the old boxes say of one free point: whether one of them covers it, and whether one is
  // close to it. Entries are matched to the points by iteration order alone.
  struct Standing {
    bool covered;
    bool touched;
  };
  std::vector<Standing> standing;
  standing.reserve(available_point_set.size());
  for (const auto& available : available_point_set) {
    standing.push_back({any_box_contains(placed_box_set, available.point()), any_box_close_to(placed_box_set, available.point())});
  }

  std::vector<ContainerRectangle> candidates;
  for (const auto& free_point : available_point_set) {
    const RectangleBoxPlaced placed = RectangleBoxPlaced::at(free_point.point(), box);
    // A point where the box would cross a placed one gives no candidate, so the result is empty
    // when the box fits nowhere.
    if (std::ranges::any_of(placed_box_set, [&](const RectangleBoxPlaced& other) { return placed.crossed(other); })) {
      continue;
    }
    ContainerRectangle candidate;
    candidate.placed_box_set = placed_box_set;
    candidate.placed_box_set.insert(placed);
    candidate.available_point_set.clear();
    auto point_standing = standing.begin();
    for (const auto& available : available_point_set) {
      // The iterator must advance for every point, kept or not, or the later points would be
      // judged by another point's entry.
      const Standing& old = *point_standing++;
      // The same test as keeps_point over the old boxes plus the new one, but only the new box has
      // to be asked again.
      if (!old.covered && !placed.contains(available.point()) && (old.touched || placed.close_to(available.point()))) {
        candidate.available_point_set.insert(candidate.available_point_set.end(), available);
      }
    }
    std::vector<PointAvailable> fresh;
    for (const auto& offered : placed.available_point(candidate.available_point_set)) {
      if (!candidate.available_point_set.contains(offered) && keeps_point(candidate.placed_box_set, offered)) {
        fresh.push_back(offered);
      }
    }
    // The ordered_unique_range tag promises sorted input without duplicates and skips the sorting,
    // so fresh must keep the order in which the points were offered, and that order must be the
    // set's.
    candidate.available_point_set.insert(boost::container::ordered_unique_range, fresh.begin(), fresh.end());
    candidate.state_score = candidate.computed_score();
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// Divides the rate by the root of the box count, so that packings with more boxes rank ahead at
// the same rate: 250 with 4 boxes gives 125. One box counts as two, so 250 gives 177 for either.
std::uint64_t ContainerRectangle::rank_key() const {
  const double boxes = static_cast<double>(std::max<std::size_t>(placed_box_set.size(), 2));
  return saturating_unsigned(std::round(static_cast<double>(state_score.used_rectangle_rate_box) / std::sqrt(boxes)));
}

// Smaller sorts first. Later criteria only break ties, and the full comparison of boxes and points
// comes last because it costs the most; two containers are equivalent only when every step ties.
std::weak_ordering container_order(const ContainerRectangle& a, const ContainerRectangle& b) {
  if (auto order = a.rank_key() <=> b.rank_key(); order != 0) return order;
  if (auto order = a.state_score <=> b.state_score; order != 0) return order;
  // The operands are swapped on purpose, so the container with more boxes comes first.
  if (auto order = b.placed_box_set.size() <=> a.placed_box_set.size(); order != 0) return order;
  if (auto order = a.available_point_set.size() <=> b.available_point_set.size(); order != 0) return order;
  if (auto order = std::lexicographical_compare_three_way(a.placed_box_set.begin(), a.placed_box_set.end(),
                                                          b.placed_box_set.begin(), b.placed_box_set.end(),
                                                          placed_box_order);
      order != 0) {
    return order;
  }
  return std::lexicographical_compare_three_way(a.available_point_set.begin(), a.available_point_set.end(),
                                                b.available_point_set.begin(), b.available_point_set.end());
}

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
