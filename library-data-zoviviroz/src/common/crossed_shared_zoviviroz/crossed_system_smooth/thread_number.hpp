#pragma once

#include <cstdint>

namespace crossed_shared_zoviviroz::crossed_system_smooth {

// A positive number of the calling thread, never given to another thread of this deliverable
// (1 for the first thread that asks, then 2, 3, ...).
std::uint64_t current_thread_number();

}  // namespace crossed_shared_zoviviroz::crossed_system_smooth
