#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"

#include <algorithm>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_center_manager.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

void ProcessStopState::request() {
  std::vector<AsyncWaiterPtr> waiters;
  {
    std::lock_guard guard(m_mutex);
    m_requested = true;
    waiters.swap(m_waiters);
  }
  for (const auto& waiter : waiters) waiter->wake(WaitStatus::ready);
}

bool ProcessStopState::is_requested() const {
  std::lock_guard guard(m_mutex);
  return m_requested;
}

void ProcessStopState::park(AsyncWaiterPtr waiter) {
  {
    std::lock_guard guard(m_mutex);
    if (!m_requested) {
      m_waiters.push_back(std::move(waiter));
      return;
    }
  }
  waiter->wake(WaitStatus::ready);
}

void ProcessStopState::forget(const AsyncWaiter* waiter) {
  std::lock_guard guard(m_mutex);
  std::erase_if(m_waiters, [waiter](const AsyncWaiterPtr& parked) { return parked.get() == waiter; });
}

void ProcessStop::request() { ArcConstTaskCenter::current().stop->request(); }

bool ProcessStop::is_requested() { return ArcConstTaskCenter::current().stop->is_requested(); }

asio::awaitable<bool> ProcessStop::wait() {
  auto stop = ArcConstTaskCenter::current().stop;
  if (stop->is_requested()) co_return true;
  std::weak_ptr<AsyncWaitHost> host = stop;
  auto wait = park_until_woken(std::move(host), [stop](AsyncWaiterPtr waiter) { stop->park(std::move(waiter)); });
  const WaitStatus status = co_await std::move(wait);
  co_return status == WaitStatus::ready;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
