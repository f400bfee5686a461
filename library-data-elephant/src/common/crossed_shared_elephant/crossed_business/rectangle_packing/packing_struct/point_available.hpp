#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include <boost/container/flat_set.hpp>

#include "crossed_shared_elephant/crossed_system_math/matrix_generic.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_system_math::MatrixUsize;

// A pixel position or a size, x (or the width) first. The packer keeps its points in this
// compact form and speaks matrices (2 x 1) at its surface.
struct PointU64 {
  std::uint64_t x = 0;
  std::uint64_t y = 0;

  // The matrix's x and y, or the error of reading them.
  static CrateResult<PointU64> from_matrix(const MatrixUsize& matrix);
  [[nodiscard]] MatrixUsize to_matrix() const { return MatrixUsize::from_xy(x, y); }
  // x * x + y * y, exact.
  [[nodiscard]] unsigned __int128 square_sum() const {
    return static_cast<unsigned __int128>(x) * x + static_cast<unsigned __int128>(y) * y;
  }
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const PointU64&, const PointU64&) = default;
};

// Sums wrap modulo 2^64.
inline PointU64 operator+(const PointU64& a, const PointU64& b) { return {a.x + b.x, a.y + b.y}; }

// A free point at which a further box's origin may be put. Ordered by x * x + y * y, then x,
// then y: (1, 2) before (2, 1), (2, 2) before (0, 3).
class PointAvailable {
 public:
  PointAvailable() = default;
  explicit PointAvailable(PointU64 point) : m_point(point) {}
  static CrateResult<PointAvailable> from_matrix_usize(const MatrixUsize& matrix);

  [[nodiscard]] const PointU64& point() const { return m_point; }
  [[nodiscard]] MatrixUsize matrix() const { return m_point.to_matrix(); }

  friend bool operator==(const PointAvailable&, const PointAvailable&) = default;
  friend std::strong_ordering operator<=>(const PointAvailable& a, const PointAvailable& b) {
    if (auto order = a.m_point.square_sum() <=> b.m_point.square_sum(); order != 0) return order;
    if (auto order = a.m_point.x <=> b.m_point.x; order != 0) return order;
    return a.m_point.y <=> b.m_point.y;
  }

 private:
  PointU64 m_point;
};

// Free points in point order, each once.
using PointAvailableSet = boost::container::flat_set<PointAvailable>;

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
