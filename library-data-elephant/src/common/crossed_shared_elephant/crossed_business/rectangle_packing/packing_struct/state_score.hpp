#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <string>

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

// The score of a packing, smaller being better field by field: how loosely the boxes fill the
// sheet (100 for a perfectly filled square), then the sheet's longer and shorter side.
struct StateScore {
  std::uint64_t used_rectangle_rate_box = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max_edge_size = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t min_edge_size = std::numeric_limits<std::uint64_t>::max();

  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const StateScore&, const StateScore&) = default;
  friend std::strong_ordering operator<=>(const StateScore&, const StateScore&) = default;
};

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
