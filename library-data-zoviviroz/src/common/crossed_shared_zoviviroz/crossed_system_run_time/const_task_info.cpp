/*
 * Makes task identities and prints them: the two named factories only choose a priority for
 * task_send_priority, which stamps a fresh id, and the stream operator writes what debug_text
 * returns.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_info.hpp"

#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

ConstTaskInfo ConstTaskInfo::task_send_priority(std::uint64_t priority) {
  return ConstTaskInfo{priority, crossed_system_smooth::CrossedTimeString::time_stamp_with_random_string() + "+send"};
}

ConstTaskInfo ConstTaskInfo::task_send_business() { return task_send_priority(business_priority); }

ConstTaskInfo ConstTaskInfo::task_send_basic() { return task_send_priority(basic_priority); }

std::string ConstTaskInfo::debug_text() const {
  // The id goes between the quotes unescaped: priority 2 with id x+send gives ConstTaskInfo {
  // m_priority: 2, m_task_id: "x+send" }.
  return "ConstTaskInfo { m_priority: " + std::to_string(m_priority) + ", m_task_id: \"" + m_task_id + "\" }";
}

std::ostream& operator<<(std::ostream& out, const ConstTaskInfo& info) { return out << info.debug_text(); }

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
