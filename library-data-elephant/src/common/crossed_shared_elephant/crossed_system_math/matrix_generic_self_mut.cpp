/*
 * Builds the texts that name the row at which a paste stopped, in the target or in the source.
 */
#include "crossed_shared_elephant/crossed_system_math/matrix_generic_self_mut.hpp"

namespace crossed_shared_elephant::crossed_system_math::matrix_generic_self_mut {

namespace pe = crate_zoviviroz::private_export;

// The row counts from the target's top: pasting at y = 3, source row 2 is reported as 5.
std::string index_self_position(std::uint64_t row) {
  return pe::location_text() + ": index self error: " + std::to_string(row);
}

std::string index_other_position(std::uint64_t row) {
  return pe::location_text() + ": index other error: " + std::to_string(row);
}

}  // namespace crossed_shared_elephant::crossed_system_math::matrix_generic_self_mut
