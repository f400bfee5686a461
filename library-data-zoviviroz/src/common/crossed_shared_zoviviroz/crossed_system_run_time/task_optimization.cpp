/*
 * Supplies the untemplated parts of spawn_and_wait: the errors for a result nobody receives and
 * for one that never arrives, and the logging of a failed spawn.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/task_optimization.hpp"

#include <string>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time::spawn_wait_detail {

CrateError send_error() { return CrateError::located("spawn and wait send error"); }

CrateError receive_error(RecvError error) {
  return CrateError::located("receive error for spawn and wait: " + std::string(recv_error_text(error)));
}

// Only logs; the caller still hands the same error to the awaiting side.
void log_spawn_failure(const CrateError& error) {
  crossed_system_log::BaseLogBuilder::log_message_for_error(error.to_string());
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time::spawn_wait_detail
