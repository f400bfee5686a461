#pragma once

#include <compare>
#include <cstdint>
#include <vector>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/point_available.hpp"
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/rectangle_box.hpp"
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/rectangle_box_placed.hpp"
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/state_score.hpp"
#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

// One partial packing: the boxes placed so far, the free points where a further box's origin
// may go, and the packing's score. The default holds no box, the one free point (0, 0) and the
// default score. A plain value; copies are deep.
struct ContainerRectangle {
  PlacedBoxSet placed_box_set;
  PointAvailableSet available_point_set{PointAvailable()};
  StateScore state_score;

  // (1 + the largest corner x, 1 + the largest corner y); (1, 1) without boxes.
  [[nodiscard]] PointU64 edge_xy() const;
  [[nodiscard]] MatrixUsize edge_size() const { return edge_xy().to_matrix(); }
  [[nodiscard]] std::uint64_t max_edge_size() const;

  // Every packing made by putting the box at one free point where it overlaps no placed box,
  // with its free points brought up to date and its score computed; in free-point order.
  [[nodiscard]] std::vector<ContainerRectangle> insert_rectangle_box(const RectangleBox& box) const;
  // Keeps the free points that no box covers and that lie right of or below a box's pixel.
  void filtered_available_point_mut();

  // The packing drawn on a blank canvas that covers every box and free point: the points in
  // their colours, then every box's outline (container_rectangle_painter).
  [[nodiscard]] crossed_shared_zoviviroz::crossed_error_system::CrateResult<crossed_system_vision::BufferedImage>
  template_png() const;

  // The first key of the container order: the looseness scaled down by the box count.
  [[nodiscard]] std::uint64_t rank_key() const;

  friend bool operator==(const ContainerRectangle&, const ContainerRectangle&) = default;

 private:
  [[nodiscard]] StateScore computed_score() const;
};

// The ranking of packings, a total order: rank key, looseness, longer side, shorter side (all
// smaller first), more boxes first, fewer free points first, then the placed boxes and the free
// points element by element (a prefix first).
std::weak_ordering container_order(const ContainerRectangle& a, const ContainerRectangle& b);

struct ContainerLess {
  bool operator()(const ContainerRectangle& a, const ContainerRectangle& b) const { return container_order(a, b) < 0; }
};

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
