/*
 * Creates the shared manager of the task centres and the stop event; current() returns the
 * GlobalRefSync handle by value, and its copies point at the same two objects.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_center_manager.hpp"

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

ArcConstTaskCenter::ArcConstTaskCenter()
    : manager(std::make_shared<crossed_system_trait::RwLockStd<ConstTaskCenterManager>>()),
      stop(std::make_shared<OnceEvent>()) {}

ArcConstTaskCenter ArcConstTaskCenter::current() {
  return crossed_system_const::GlobalRefSync::get_ref_sync_or_default<ArcConstTaskCenter>();
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
