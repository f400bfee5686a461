/*
 * Gives matrices a one-line printable summary. debug_string passes the type's name, the shape and
 * the stored element count to the non-template debug_text, and the stream operator writes the
 * result.
 */
#pragma once

#include <ostream>
#include <string>

#include "crossed_shared_elephant/crossed_system_math/matrix_generic.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"

namespace crossed_shared_elephant::crossed_system_math {

namespace matrix_generic_clone_debug {
std::string debug_text(const std::string& short_type_name, std::uint64_t size_row, std::uint64_t size_column,
                       std::uint64_t element_count);
}  // namespace matrix_generic_clone_debug

// The elements themselves are not printed.
template <typename TypeElement>
std::string MatrixGeneric<TypeElement>::debug_string() const {
  // The last argument is the vector's real length, not size_row * size_column, so a matrix filled
  // by hand with a mismatched shape shows the mismatch.
  return matrix_generic_clone_debug::debug_text(
      crossed_shared_zoviviroz::crossed_system_trait::last_type_name<MatrixGeneric>(), size_row, size_column,
      element_vec.size());
}

template <typename TypeElement>
std::ostream& operator<<(std::ostream& out, const MatrixGeneric<TypeElement>& matrix) {
  return out << matrix.debug_string();
}

}  // namespace crossed_shared_elephant::crossed_system_math
