/*
 * Describes a box before it has a position: a size joined to the id by which the caller recognises
 * it again. Boxes are built from a matrix or an image, ordered while they wait, and turned into
 * placed boxes by origin_with.
 */
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/point_available.hpp"
#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

// A forward declaration is enough for the return type below, and an include would be circular,
// since the placed box's header includes this one.
class RectangleBoxPlaced;

// The caller's id of a box.
struct RectangleExtraInfo {
  std::uint64_t rectangle_indexed_id = 0;

  static RectangleExtraInfo from_id(std::uint64_t id) { return RectangleExtraInfo{id}; }
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const RectangleExtraInfo&, const RectangleExtraInfo&) = default;
};

// A box to place: its size (at least 1 x 1) and id. Ordered by width * width + height * height,
// then by id.
class RectangleBox {
 public:
  // The size is stored as given, so the caller keeps both sides at 1 or more; the corner is later
  // worked out as origin + size - 1.
  RectangleBox(PointU64 size, RectangleExtraInfo info) : m_size(size), m_info(info) {}
  static CrateResult<RectangleBox> from_size_indexed(std::uint64_t id, const MatrixUsize& size);
  static RectangleBox from_buffered_image_indexed(std::uint64_t id, const crossed_system_vision::BufferedImage& image);

  [[nodiscard]] const PointU64& size() const { return m_size; }
  [[nodiscard]] MatrixUsize size_matrix() const { return m_size.to_matrix(); }
  [[nodiscard]] const RectangleExtraInfo& info() const { return m_info; }
  // The search sorts by this, not by the operator below: 8 x 8 has the shorter longest side (8
  // against 10 for 1 x 10) but the larger square sum (128 against 101).
  [[nodiscard]] std::uint64_t max_edge_size() const { return std::max(m_size.x, m_size.y); }
  // The box with its origin at `origin`.
  CrateResult<RectangleBoxPlaced> origin_with(const MatrixUsize& origin) const;

  friend bool operator==(const RectangleBox&, const RectangleBox&) = default;
  friend std::strong_ordering operator<=>(const RectangleBox& a, const RectangleBox& b) {
    if (auto order = a.m_size.square_sum() <=> b.m_size.square_sum(); order != 0) return order;
    return a.m_info.rectangle_indexed_id <=> b.m_info.rectangle_indexed_id;
  }

 private:
  PointU64 m_size;
  RectangleExtraInfo m_info;
};

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
