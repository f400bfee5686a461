#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// The identity of a recorded task: the priority of the centre that records it and its id.
struct ConstTaskInfo {
  static constexpr std::uint64_t business_priority = 1;
  static constexpr std::uint64_t basic_priority = 2;

  std::uint64_t m_priority = business_priority;
  // A time-stamped id followed by "+send".
  std::string m_task_id;

  // A fresh id with business priority (every spawn_future_result).
  static ConstTaskInfo task_send_business();
  // A fresh id with basic priority (the logger's queue writer).
  static ConstTaskInfo task_send_basic();
  // A fresh id with the given priority.
  static ConstTaskInfo task_send_priority(std::uint64_t priority);

  // ConstTaskInfo { m_priority: 1, m_task_id: "<id>" }
  [[nodiscard]] std::string debug_text() const;

  bool operator==(const ConstTaskInfo&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ConstTaskInfo& info);

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
