#pragma once

#include <string>

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// The full name of the calling thread when the runtime started it ("run-XXXX-time-N"), empty on
// other threads. The system thread name is cut to the platform's limit; this one is not (up to
// 127 bytes).
std::string current_run_time_thread_name();

// Names the calling thread: the full name is kept for current_run_time_thread_name, the system
// gets as much of it as it takes. False when the system refused the name.
bool name_current_run_time_thread(const std::string& name);

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
