/*
 * Converts matrices into the compact points used by the packer, passing on the matrix's own error
 * when a coordinate cannot be read.
 */
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/point_available.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

// x is read first, so when neither coordinate can be read the caller gets the error for x.
CrateResult<PointU64> PointU64::from_matrix(const MatrixUsize& matrix) {
  auto x = matrix.x();
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = matrix.y();
  if (!y) return std::unexpected(std::move(y.error()));
  return PointU64{*x, *y};
}

std::string PointU64::debug_string() const { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// Adds no range check of its own; it fails just where PointU64::from_matrix does.
CrateResult<PointAvailable> PointAvailable::from_matrix_usize(const MatrixUsize& matrix) {
  auto point = PointU64::from_matrix(matrix);
  if (!point) return std::unexpected(std::move(point.error()));
  return PointAvailable(*point);
}

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
