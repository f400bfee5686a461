/*
 * Renders a score as one line of text, listing the fields in the order the defaulted comparison
 * ranks them; an unset field shows the largest 64-bit value.
 */
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/state_score.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

std::string StateScore::debug_string() const {
  return "StateScore { used_rectangle_rate_box: " + std::to_string(used_rectangle_rate_box) +
         ", max_edge_size: " + std::to_string(max_edge_size) + ", min_edge_size: " + std::to_string(min_edge_size) + " }";
}

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
