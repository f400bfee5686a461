#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_waiter.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// An event that happens once and for good; tasks and outside threads wait for it.
class OnceEvent final : public AsyncWaitHost {
 public:
  // Sets the event and wakes every waiter; false when it was set already.
  bool set();
  [[nodiscard]] bool is_set() const;

  // Suspends the calling task until the event is set: true then, false when the task was
  // cancelled meanwhile.
  static asio::awaitable<bool> wait(std::shared_ptr<OnceEvent> event);
  // Blocks the calling thread (never a runtime worker) until the event is set.
  void blocking_wait();

  void park(AsyncWaiterPtr waiter);
  void forget(const AsyncWaiter* waiter) override;

 private:
  mutable std::mutex m_mutex;
  bool m_set = false;
  std::vector<AsyncWaiterPtr> m_waiters;
};

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
