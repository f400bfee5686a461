/*
 * Reads a one-column matrix as a point, with x in element 0 and y in element 1. Each accessor
 * first requires a single column, then does a bounds-checked lookup that gives an optional, and
 * value_unwrap_position turns that optional into a result carrying the accessor's position text.
 * The plain forms return copies, the _mut forms references into the matrix.
 */
#pragma once

#include <optional>
#include <string>

#include "crossed_shared_elephant/crossed_system_math/matrix_generic.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace crossed_shared_elephant::crossed_system_math {

namespace matrix_generic_self {
CrateError column_size_not_one();
// The position texts of the four element reads.
std::string x_position();
std::string x_mut_position();
std::string y_position();
std::string y_mut_position();

template <typename Element>
std::optional<Element> copy_at(const std::vector<Element>& elements, std::size_t index) {
  // The vector's operator[] does no bounds check, so the index must be tested first.
  if (index < elements.size()) return elements[index];
  return std::nullopt;
}

// The reference points into the vector itself: writes through it change the matrix, and it dangles
// once the vector reallocates or is destroyed.
template <typename Element>
std::optional<std::reference_wrapper<Element>> reference_at(std::vector<Element>& elements, std::size_t index) {
  if (index < elements.size()) return std::ref(elements[index]);
  return std::nullopt;
}
}  // namespace matrix_generic_self

// Only the column count and the element index are checked: a 1 x 1 matrix has an x but no y.
template <typename TypeElement>
CrateVoid MatrixGeneric<TypeElement>::check_column_size() const {
  // With one column, element i is row i. In a 2 x 3 matrix element 1 would be row 0, column 1, not
  // a y.
  if (size_column != 1) return std::unexpected(matrix_generic_self::column_size_not_one());
  return {};
}

template <typename TypeElement>
CrateResult<TypeElement> MatrixGeneric<TypeElement>::x() const {
  // The shape is tested before the element, so a default-constructed matrix, with 0 columns,
  // reports the column error and not a missing x.
  if (auto checked = check_column_size(); !checked) return std::unexpected(std::move(checked.error()));
  return crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      matrix_generic_self::copy_at(element_vec, 0), matrix_generic_self::x_position);
}

template <typename TypeElement>
CrateResult<TypeElement> MatrixGeneric<TypeElement>::y() const {
  if (auto checked = check_column_size(); !checked) return std::unexpected(std::move(checked.error()));
  return crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      matrix_generic_self::copy_at(element_vec, 1), matrix_generic_self::y_position);
}

template <typename TypeElement>
CrateResult<std::reference_wrapper<TypeElement>> MatrixGeneric<TypeElement>::x_mut() {
  if (auto checked = check_column_size(); !checked) return std::unexpected(std::move(checked.error()));
  return crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      matrix_generic_self::reference_at(element_vec, 0), matrix_generic_self::x_mut_position);
}

template <typename TypeElement>
CrateResult<std::reference_wrapper<TypeElement>> MatrixGeneric<TypeElement>::y_mut() {
  if (auto checked = check_column_size(); !checked) return std::unexpected(std::move(checked.error()));
  return crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      matrix_generic_self::reference_at(element_vec, 1), matrix_generic_self::y_mut_position);
}

}  // namespace crossed_shared_elephant::crossed_system_math
