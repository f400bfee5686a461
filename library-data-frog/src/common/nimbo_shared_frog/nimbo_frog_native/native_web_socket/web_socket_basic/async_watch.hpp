#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_waiter.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

namespace watch_detail {

namespace run_time = crossed_shared_zoviviroz::crossed_system_run_time;

template <typename T>
class WatchState final : public run_time::AsyncWaitHost {
 public:
  explicit WatchState(T initial) : m_value(std::move(initial)) {}

  void send(T value) {
    std::vector<run_time::AsyncWaiterPtr> woken;
    {
      std::lock_guard guard(m_mutex);
      m_value = std::move(value);
      ++m_version;
      woken.swap(m_waiters);
    }
    for (const auto& waiter : woken) waiter->wake(run_time::WaitStatus::ready);
  }

  std::pair<T, std::uint64_t> borrow() const {
    std::lock_guard guard(m_mutex);
    return {m_value, m_version};
  }

  // Parks until a version after `seen` exists (wakes at once when it does already).
  void park(run_time::AsyncWaiterPtr waiter, std::uint64_t seen) {
    {
      std::lock_guard guard(m_mutex);
      if (m_version == seen) {
        m_waiters.push_back(std::move(waiter));
        return;
      }
    }
    waiter->wake(run_time::WaitStatus::ready);
  }

  void forget(const run_time::AsyncWaiter* waiter) override {
    std::lock_guard guard(m_mutex);
    std::erase_if(m_waiters, [waiter](const run_time::AsyncWaiterPtr& parked) { return parked.get() == waiter; });
  }

 private:
  mutable std::mutex m_mutex;
  T m_value;
  std::uint64_t m_version = 0;
  std::vector<run_time::AsyncWaiterPtr> m_waiters;
};

}  // namespace watch_detail

// A watched value: one latest value that any thread may replace, and tasks that wait until it
// satisfies a condition. Copies share the value; waits honour the task's cancellation and always
// resume on the waiting task's own executor.
template <typename T>
class AsyncWatch {
 public:
  explicit AsyncWatch(T initial) : m_state(std::make_shared<watch_detail::WatchState<T>>(std::move(initial))) {}

  void send(T value) const { m_state->send(std::move(value)); }
  [[nodiscard]] T borrow() const { return m_state->borrow().first; }

  // The first value for which `accept` holds, the current one included; cancelled when the
  // waiting task is.
  template <typename Accept>
  boost::asio::awaitable<std::expected<T, crossed_shared_zoviviroz::crossed_system_run_time::WaitStatus>> wait_until(
      Accept accept) const {
    namespace run_time = crossed_shared_zoviviroz::crossed_system_run_time;
    auto state = m_state;
    while (true) {
      auto [value, version] = state->borrow();
      if (accept(value)) co_return std::move(value);
      std::weak_ptr<run_time::AsyncWaitHost> host = state;
      auto wait = run_time::park_until_woken(std::move(host), [state, seen = version](run_time::AsyncWaiterPtr waiter) {
        state->park(std::move(waiter), seen);
      });
      const run_time::WaitStatus status = co_await std::move(wait);
      if (status == run_time::WaitStatus::cancelled) co_return std::unexpected(status);
    }
  }

 private:
  std::shared_ptr<watch_detail::WatchState<T>> m_state;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
