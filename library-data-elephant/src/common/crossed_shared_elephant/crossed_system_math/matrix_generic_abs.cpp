/*
 * Builds a new matrix of the same shape from the element-wise absolute values, leaving the input
 * untouched.
 */
#include "crossed_shared_elephant/crossed_system_math/matrix_generic_abs.hpp"

#include <limits>

namespace crossed_shared_elephant::crossed_system_math {

MatrixIsize abs(const MatrixIsize& matrix) {
  std::vector<std::int64_t> absolute;
  absolute.reserve(matrix.element_vec.size());
  for (const std::int64_t value : matrix.element_vec) {
    // Negating the smallest int64 would overflow, which is undefined, so it is tested before the
    // minus is applied; -5 becomes 5.
    absolute.push_back(value < 0 && value != std::numeric_limits<std::int64_t>::min() ? -value : value);
  }
  return MatrixIsize{matrix.size_row, matrix.size_column, std::move(absolute)};
}

}  // namespace crossed_shared_elephant::crossed_system_math
