#pragma once

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

using crossed_error_system::CrateResult;

// The runtime's lane: a context of its own served by one thread ("run-<prefix>-lane", a thread
// of the runtime), started on first use and ended with the runtime. For work whose steps hand
// over to each other all the time (the hub's connections): a step handed from one strand to
// another there runs next on the same thread, where on the workers it would wake another thread.
// Work on the lane must never block. The workers' executor when the lane's thread cannot start.
RunTime::Executor lane_executor(RunTime& runtime);

// The lane of the deliverable's runtime; the record's error when it has none.
CrateResult<RunTime::Executor> deliverable_lane_executor();

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
