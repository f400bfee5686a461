#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_waiter.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// The process's request to stop, raised once and for good; waiting tasks are woken.
class ProcessStopState final : public AsyncWaitHost {
 public:
  void request();
  [[nodiscard]] bool is_requested() const;
  void park(AsyncWaiterPtr waiter);
  void forget(const AsyncWaiter* waiter) override;

 private:
  mutable std::mutex m_mutex;
  bool m_requested = false;
  std::vector<AsyncWaiterPtr> m_waiters;
};

// The stop request that ends every endless task of the system. The final wait raises it before
// it collects the tasks, so loops that serve forever (accept loops, reconnect loops, timers) must
// end when it comes: race their waits against ProcessStop::wait(), or check is_requested().
struct ProcessStop {
  static void request();
  static bool is_requested();
  // Completes once the stop is requested (at once when it has been); true then, false when the
  // waiting task was cancelled.
  static asio::awaitable<bool> wait();
};

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
