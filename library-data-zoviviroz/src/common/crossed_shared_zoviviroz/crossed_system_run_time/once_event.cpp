/*
 * Implements a one-way flag with a list of parked waiters. Tasks and blocked threads both come in
 * through park, set empties the list and wakes it, and forget takes out a single waiter.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/once_event.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

bool OnceEvent::set() {
  std::vector<AsyncWaiterPtr> waiters;
  {
    std::lock_guard guard(m_mutex);
    if (m_set) return false;
    m_set = true;
    // Taken out under the lock but woken after it, so a wake that leads back into this event
    // cannot deadlock.
    waiters.swap(m_waiters);
  }
  for (const auto& waiter : waiters) waiter->wake(WaitStatus::ready);
  return true;
}

bool OnceEvent::is_set() const {
  std::lock_guard guard(m_mutex);
  return m_set;
}

asio::awaitable<bool> OnceEvent::wait(std::shared_ptr<OnceEvent> event) {
  // Only a shortcut: a set between this check and the parking is caught by park.
  if (event->is_set()) co_return true;
  std::weak_ptr<AsyncWaitHost> host = event;
  auto wait = park_until_woken(std::move(host), [event](AsyncWaiterPtr waiter) { event->park(std::move(waiter)); });
  const WaitStatus status = co_await std::move(wait);
  co_return status == WaitStatus::ready;
}

void OnceEvent::blocking_wait() {
  auto waiter = std::make_shared<BlockingWaiter>();
  park(waiter);
  waiter->wait();
}

void OnceEvent::park(AsyncWaiterPtr waiter) {
  {
    std::lock_guard guard(m_mutex);
    // Checked under the lock that set holds, so a waiter is either listed before the swap or woken
    // right here.
    if (!m_set) {
      m_waiters.push_back(std::move(waiter));
      return;
    }
  }
  waiter->wake(WaitStatus::ready);
}

void OnceEvent::forget(const AsyncWaiter* waiter) {
  std::lock_guard guard(m_mutex);
  // Finds nothing when set has already taken the waiter out.
  std::erase_if(m_waiters, [waiter](const AsyncWaiterPtr& parked) { return parked.get() == waiter; });
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
