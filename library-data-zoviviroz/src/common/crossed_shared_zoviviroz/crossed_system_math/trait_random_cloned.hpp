#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/crate_random.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/saturating_cast.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace crossed_shared_zoviviroz::crossed_system_math {

// The located position text of a draw past the end:
// "index out of range: <index>/<length>, type: <short name>\n<backtrace>".
std::string random_cloned_position(std::size_t index, std::size_t length, const std::string& type_short_name);

struct TraitRandomCloned {
  // A copy of one element chosen at random; an empty sequence gives the empty-value error.
  template <typename T, TraitRandomGenerator G = CrateRandom>
  static crossed_error_system::CrateResult<T> random_cloned(const std::vector<T>& sequence, G&& generator = G{}) {
    const double draw = generator.random_f64();
    const auto index = saturating_unsigned<std::size_t>(std::floor(draw * static_cast<double>(sequence.size())));
    std::optional<T> picked;
    if (index < sequence.size()) picked = sequence[index];
    return crossed_system_trait::value_unwrap_position(std::move(picked), [&] {
      return random_cloned_position(index, sequence.size(), crossed_system_trait::last_type_name<T>());
    });
  }
};

}  // namespace crossed_shared_zoviviroz::crossed_system_math
