/*
 * Holds matrix code that does not depend on the element type: builders for errors that quote the
 * sizes in conflict, and the bounds check that finds a row in a flat list of elements stored row
 * after row.
 */
#include "crossed_shared_elephant/crossed_system_math/matrix_generic.hpp"

#include <string>

namespace crossed_shared_elephant::crossed_system_math {

namespace matrix_generic_error {

CrateError size_different(std::uint64_t size_row, std::uint64_t size_column, std::uint64_t element_count) {
  return CrateError::located("size different: row: " + std::to_string(size_row) + ", column: " +
                             std::to_string(size_column) + ", element: " + std::to_string(element_count));
}

CrateError element_vec_empty(std::uint64_t size_row, std::uint64_t size_column) {
  return CrateError::located("element_vec empty: row: " + std::to_string(size_row) + ", column: " +
                             std::to_string(size_column) + ", element: 0");
}

CrateError size_row_different(std::uint64_t mine, std::uint64_t other) {
  return CrateError::located("size_row different: " + std::to_string(mine) + ", " + std::to_string(other));
}

CrateError size_column_different(std::uint64_t mine, std::uint64_t other) {
  return CrateError::located("size_column different: " + std::to_string(mine) + ", " + std::to_string(other));
}

CrateError element_vec_size_different(std::uint64_t mine, std::uint64_t other) {
  return CrateError::located("element_vec size different: " + std::to_string(mine) + ", " + std::to_string(other));
}

}  // namespace matrix_generic_error

// Row 2 with 3 columns in 9 elements starts at 6 and ends at 9, so the span is {6, 3}; row 3 would
// end at 12 and returns false, leaving span untouched.
bool row_span_of(std::uint64_t row, std::uint64_t size_column, std::uint64_t element_count, RowSpan& span) {
  std::uint64_t first = 0;
  std::uint64_t next_row = 0;
  std::uint64_t end = 0;
  // Each step is checked for overflow, since a wrapped end could be small enough to pass the
  // comparison with element_count.
  if (__builtin_mul_overflow(row, size_column, &first) || __builtin_add_overflow(row, 1, &next_row) ||
      __builtin_mul_overflow(next_row, size_column, &end) || end > element_count) {
    return false;
  }
  span = RowSpan{first, size_column};
  return true;
}

}  // namespace crossed_shared_elephant::crossed_system_math
