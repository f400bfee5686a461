/*
 * Builds the error text for a random draw that found no element, with a backtrace taken at that
 * moment. An empty sequence draws index 0, so its text reads "index out of range: 0/0".
 */
#include "crossed_shared_zoviviroz/crossed_system_math/trait_random_cloned.hpp"

#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"

namespace crossed_shared_zoviviroz::crossed_system_math {

std::string random_cloned_position(std::size_t index, std::size_t length, const std::string& type_short_name) {
  return crate_zoviviroz::private_export::location_text() + ": index out of range: " + std::to_string(index) + "/" +
         std::to_string(length) + ", type: " + type_short_name + "\n" +
         crossed_system_log::BaseLogBuilder::back_trace_string();
}

}  // namespace crossed_shared_zoviviroz::crossed_system_math
