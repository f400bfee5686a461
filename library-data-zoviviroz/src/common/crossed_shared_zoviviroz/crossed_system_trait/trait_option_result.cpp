/*
 * Builds the error that value_unwrap_position returns for an absent optional; an empty position
 * text leaves out the position part.
 */
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait {

CrateError option_empty_error(const std::string& type_name, const std::string& position) {
  std::string message = type_name + " is empty";
  if (!position.empty()) message += " at position: " + position;
  return CrateError::located(message);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
