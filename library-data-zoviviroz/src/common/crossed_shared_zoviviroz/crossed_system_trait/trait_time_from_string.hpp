#pragma once

#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/offset_date_time.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait {

struct TraitTimeFromString {
  // A with-point or trim-point time text at its own offset, or whole Unix seconds at +00:00.
  static crossed_error_system::CrateResult<OffsetDateTime> from_time_string(std::string_view text);
};

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
