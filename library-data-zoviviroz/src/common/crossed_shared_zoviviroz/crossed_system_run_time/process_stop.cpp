/*
 * Forwards each call to the shared event of the current task-centre handle, looked up afresh; a
 * repeated request changes nothing, and a wait after it ends at once.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_center_manager.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

void ProcessStop::request() { ArcConstTaskCenter::current().stop->set(); }

bool ProcessStop::is_requested() { return ArcConstTaskCenter::current().stop->is_set(); }

boost::asio::awaitable<bool> ProcessStop::wait() { return OnceEvent::wait(ArcConstTaskCenter::current().stop); }

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
