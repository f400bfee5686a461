#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/once_event.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_item_lock_std.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

class ConstTaskCenter;
using LockedTaskCenter = crossed_system_trait::RwLockStd<ConstTaskCenter>;

// The one set of task centres of the process, one per priority, created on first use.
struct ConstTaskCenterManager {
  std::map<std::uint64_t, std::shared_ptr<LockedTaskCenter>> m_center_map;
};

// The registry handle of the centres (key "ArcConstTaskCenter"): a plugin that adopted its host's
// env reference records into the host's centres, and sees the host's stop request.
struct ArcConstTaskCenter {
  static constexpr std::string_view short_type_name = "ArcConstTaskCenter";

  ArcConstTaskCenter();

  std::shared_ptr<crossed_system_trait::RwLockStd<ConstTaskCenterManager>> manager;
  // The process stop request (ProcessStop).
  std::shared_ptr<OnceEvent> stop;

  // The process's handle, from the registry of the current env reference.
  static ArcConstTaskCenter current();
};

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
