/*
 * Formats a type name, a shape and an element count as one line of text, independent of the
 * element type.
 */
#include "crossed_shared_elephant/crossed_system_math/matrix_generic_clone_debug.hpp"

namespace crossed_shared_elephant::crossed_system_math::matrix_generic_clone_debug {

std::string debug_text(const std::string& short_type_name, std::uint64_t size_row, std::uint64_t size_column,
                       std::uint64_t element_count) {
  // A 2 x 1 point gives the name followed by " { size_row: 2, size_column: 1, size_element_vec: 2
  // }".
  return short_type_name + " { size_row: " + std::to_string(size_row) + ", size_column: " +
         std::to_string(size_column) + ", size_element_vec: " + std::to_string(element_count) + " }";
}

}  // namespace crossed_shared_elephant::crossed_system_math::matrix_generic_clone_debug
