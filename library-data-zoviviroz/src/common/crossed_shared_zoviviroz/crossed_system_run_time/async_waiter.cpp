#include "crossed_shared_zoviviroz/crossed_system_run_time/async_waiter.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

std::string_view wait_status_text(WaitStatus status) {
  switch (status) {
    case WaitStatus::ready:
      return "ready";
    case WaitStatus::closed:
      return "closed";
    case WaitStatus::cancelled:
      return "cancelled";
  }
  return "unknown";
}

bool BlockingWaiter::wake(WaitStatus status) {
  {
    std::lock_guard guard(m_mutex);
    if (m_status) return false;
    m_status = status;
  }
  m_woken.notify_all();
  return true;
}

WaitStatus BlockingWaiter::wait() {
  std::unique_lock guard(m_mutex);
  m_woken.wait(guard, [this] { return m_status.has_value(); });
  return *m_status;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
