#pragma once

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// Once a crash signal is taken, the crash path owns the process's end: it writes its dumps and
// ends the process by the crash's signal within its own bound. The stop path, the end of the
// start-up and the exit hooks give way to it. A lock-free flag, set from the signal handler.
void mark_crash_in_progress() noexcept;
[[nodiscard]] bool crash_in_progress() noexcept;
// Blocks the calling thread for good while a crash is in progress; returns at once otherwise.
// Nothing waits on the crash path: its own bound ends the process.
void give_way_to_crash() noexcept;

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
