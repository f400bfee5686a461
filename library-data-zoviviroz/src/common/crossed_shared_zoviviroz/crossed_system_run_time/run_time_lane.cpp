/*
 * Reaches the deliverable's runtime through its shared record and returns that runtime's lane
 * executor, or the error found on the way.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_lane.hpp"

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

CrateResult<RunTime::Executor> deliverable_lane_executor() {
  auto record = ref_base_run_time_10();
  // The guard lives until the return below is done, so lane_executor runs under the read lock.
  auto guard = crossed_system_trait::TraitItemLockStd::read_lock_result(record->slot());
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (const auto* error = std::get_if<CrateError>(&(*guard)->content)) return std::unexpected(*error);
  return lane_executor(*std::get<RunTimeBox>((*guard)->content));
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
