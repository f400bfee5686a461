/*
 * Holds the non-template ends of the spawn and final-wait helpers: a task's error becomes one
 * error-log text, and the final wait forwards to ConstRunTimeNative.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_10.hpp"

#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_log.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

namespace spawn_detail {

void log_task_error(const CrateError& error) { log_error_text(error.to_string()); }

}  // namespace spawn_detail

CrateVoid base_wait_on_10() { return ConstRunTimeNative::wait_on_future(); }

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
