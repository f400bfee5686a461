#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/type_name.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait {

using crossed_error_system::CrateError;
using crossed_error_system::CrateResult;

// The error of an absent optional: "<type> is empty[ at position: <position>]".
CrateError option_empty_error(const std::string& type_name, const std::string& position);

// The optional's value, or a located error naming its type and the caller's position.
template <typename T, typename Producer>
CrateResult<T> value_unwrap_position(std::optional<T> value, Producer&& position) {
  if (value.has_value()) return std::move(*value);
  return std::unexpected(option_empty_error(full_type_name<std::optional<T>>(), std::forward<Producer>(position)()));
}

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
