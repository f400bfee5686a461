/*
 * Supplies the error and position texts for point access, outside the templates that use them.
 */
#include "crossed_shared_elephant/crossed_system_math/matrix_generic_self.hpp"

namespace crossed_shared_elephant::crossed_system_math::matrix_generic_self {

namespace pe = crate_zoviviroz::private_export;

CrateError column_size_not_one() { return CrateError::located("size_column != 1"); }

// Each accessor passes its own function from this group as the callback for a missing element.
std::string x_position() { return pe::location_text(); }
std::string x_mut_position() { return pe::location_text(); }
std::string y_position() { return pe::location_text(); }
std::string y_mut_position() { return pe::location_text(); }

}  // namespace crossed_shared_elephant::crossed_system_math::matrix_generic_self
