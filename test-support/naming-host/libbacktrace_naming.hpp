#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_log/loaded_module_names.hpp"

namespace naming_host {

// The locations of the addresses as libbacktrace names them, in their order.
std::vector<crossed_shared_zoviviroz::crossed_system_log::CodeLocation> libbacktrace_locations(
    std::span<const std::uintptr_t> addresses);

}  // namespace naming_host
