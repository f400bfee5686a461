#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/point_available.hpp"
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/rectangle_box.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

// Runs step(v) for v from first to last, both inclusive (none when last < first), up to the
// first failure.
template <typename Step>
CrateVoid for_each_inclusive(std::uint64_t first, std::uint64_t last, Step&& step) {
  if (last < first) return {};
  for (std::uint64_t value = first;; ++value) {
    if (auto done = step(value); !done) return done;
    if (value == last) return {};
  }
}

// A box put at a position: it covers every pixel from its origin to its corner, both inclusive.
class RectangleBoxPlaced {
 public:
  // corner = origin + size - (1, 1).
  static RectangleBoxPlaced at(PointU64 origin, const RectangleBox& box);
  static CrateResult<RectangleBoxPlaced> from_origin_box(const MatrixUsize& origin, const RectangleBox& box);

  [[nodiscard]] const PointU64& origin() const { return m_origin; }
  [[nodiscard]] const PointU64& corner() const { return m_corner; }
  [[nodiscard]] const PointU64& size() const { return m_size; }
  [[nodiscard]] const RectangleExtraInfo& info() const { return m_info; }
  // origin.x * origin.x + origin.y * origin.y, the first key of the placed-box order.
  [[nodiscard]] unsigned __int128 origin_square_sum() const { return m_origin_square_sum; }
  [[nodiscard]] MatrixUsize origin_coordinate() const { return m_origin.to_matrix(); }
  [[nodiscard]] MatrixUsize corner_coordinate() const { return m_corner.to_matrix(); }
  [[nodiscard]] MatrixUsize size_matrix() const { return m_size.to_matrix(); }
  [[nodiscard]] MatrixUsize right_bottom() const { return m_corner.to_matrix(); }

  // Whether the two boxes share a pixel; boxes that only touch do not.
  [[nodiscard]] bool crossed(const RectangleBoxPlaced& other) const;
  [[nodiscard]] bool contains(const PointU64& point) const;
  CrateResult<bool> contains_point(const MatrixUsize& point) const;
  // Whether the box covers the pixel left of the point or the pixel above it (a coordinate of
  // 0 tests the point's own column or row).
  [[nodiscard]] bool close_to(const PointU64& point) const;
  CrateResult<bool> closed_to_point(const MatrixUsize& point) const;

  // The free points the box offers: right of its top-right pixel, below its bottom-left pixel,
  // and the corners those make with the existing points.
  [[nodiscard]] PointAvailableSet available_point(const PointAvailableSet& existing) const;

  // Calls back with every outline pixel: the top and bottom rows, then the left and right
  // columns. The first failure ends the drawing.
  template <typename Callback>
  CrateVoid draw_with_closure(std::uint32_t colour, Callback&& callback) const {
    auto rows = for_each_inclusive(m_origin.x, m_corner.x, [&](std::uint64_t x) -> CrateVoid {
      if (auto drawn = callback(PointU64{x, m_origin.y}.to_matrix(), colour); !drawn) return drawn;
      return callback(PointU64{x, m_corner.y}.to_matrix(), colour);
    });
    if (!rows) return rows;
    return for_each_inclusive(m_origin.y, m_corner.y, [&](std::uint64_t y) -> CrateVoid {
      if (auto drawn = callback(PointU64{m_origin.x, y}.to_matrix(), colour); !drawn) return drawn;
      return callback(PointU64{m_corner.x, y}.to_matrix(), colour);
    });
  }

  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const RectangleBoxPlaced&, const RectangleBoxPlaced&) = default;

 private:
  RectangleBoxPlaced(PointU64 origin, PointU64 corner, PointU64 size, RectangleExtraInfo info)
      : m_origin(origin), m_corner(corner), m_size(size), m_info(info), m_origin_square_sum(origin.square_sum()) {}

  PointU64 m_origin;
  PointU64 m_corner;
  PointU64 m_size;
  RectangleExtraInfo m_info;
  unsigned __int128 m_origin_square_sum;
};

// The order of placed boxes: the origin's x * x + y * y, then the id. Corner and size take no
// part, so two boxes at one distance with one id are equivalent.
inline std::weak_ordering placed_box_order(const RectangleBoxPlaced& a, const RectangleBoxPlaced& b) {
  if (auto order = a.origin_square_sum() <=> b.origin_square_sum(); order != 0) return order;
  return a.info().rectangle_indexed_id <=> b.info().rectangle_indexed_id;
}

struct PlacedBoxLess {
  bool operator()(const RectangleBoxPlaced& a, const RectangleBoxPlaced& b) const { return placed_box_order(a, b) < 0; }
};

// The placed boxes of a packing in placed-box order; equivalent boxes are all kept.
using PlacedBoxSet = boost::container::flat_multiset<RectangleBoxPlaced, PlacedBoxLess>;

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
