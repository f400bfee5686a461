#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_waiter.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// Why a receive gave no value.
enum class RecvError {
  closed,     // every sender went away and nothing is left to receive
  cancelled,  // the receiving task was cancelled; the channel stays usable
};

std::string_view recv_error_text(RecvError error);

namespace unbounded_detail {

// The queue shared by every sender and the one receiver.
template <typename T>
class UnboundedState final : public AsyncWaitHost {
 public:
  std::expected<void, T> push(T value) {
    AsyncWaiterPtr waiter;
    {
      std::lock_guard guard(m_mutex);
      if (!m_receiver_alive) return std::unexpected(std::move(value));
      m_queue.push_back(std::move(value));
      waiter = std::move(m_waiter);
    }
    m_changed.notify_one();
    if (waiter) waiter->wake(WaitStatus::ready);
    return {};
  }

  void add_sender() {
    std::lock_guard guard(m_mutex);
    ++m_senders;
  }

  void drop_sender() {
    AsyncWaiterPtr waiter;
    {
      std::lock_guard guard(m_mutex);
      if (--m_senders != 0) return;
      waiter = std::move(m_waiter);
    }
    m_changed.notify_all();
    if (waiter) waiter->wake(WaitStatus::closed);
  }

  // Stops taking values; the queued ones are dropped outside the lock.
  void drop_receiver() {
    std::deque<T> dropped;
    std::lock_guard guard(m_mutex);
    m_receiver_alive = false;
    dropped.swap(m_queue);
  }

  [[nodiscard]] bool receiver_alive() const {
    std::lock_guard guard(m_mutex);
    return m_receiver_alive;
  }

  [[nodiscard]] std::size_t queued() const {
    std::lock_guard guard(m_mutex);
    return m_queue.size();
  }

  std::optional<std::expected<T, RecvError>> try_take() {
    std::lock_guard guard(m_mutex);
    return take_locked();
  }

  template <typename Rep, typename Period>
  std::optional<std::expected<T, RecvError>> blocking_take_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock guard(m_mutex);
    m_changed.wait_for(guard, limit, [this] { return !m_queue.empty() || m_senders == 0; });
    return take_locked();
  }

  std::expected<T, RecvError> blocking_take() {
    std::unique_lock guard(m_mutex);
    m_changed.wait(guard, [this] { return !m_queue.empty() || m_senders == 0; });
    return *take_locked();
  }

  void park(AsyncWaiterPtr waiter) {
    {
      std::lock_guard guard(m_mutex);
      if (m_queue.empty() && m_senders != 0) {
        m_waiter = std::move(waiter);
        return;
      }
    }
    waiter->wake(WaitStatus::ready);
  }

  void forget(const AsyncWaiter* waiter) override {
    std::lock_guard guard(m_mutex);
    if (m_waiter.get() == waiter) m_waiter.reset();
  }

 private:
  std::optional<std::expected<T, RecvError>> take_locked() {
    if (!m_queue.empty()) {
      std::expected<T, RecvError> taken(std::move(m_queue.front()));
      m_queue.pop_front();
      return taken;
    }
    if (m_senders == 0) return std::unexpected(RecvError::closed);
    return std::nullopt;
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<T> m_queue;
  AsyncWaiterPtr m_waiter;
  std::size_t m_senders = 1;
  bool m_receiver_alive = true;
};

}  // namespace unbounded_detail

// A sending side of an unbounded channel. Copies are further senders; sending never blocks.
template <typename T>
class UnboundedSender {
 public:
  UnboundedSender(const UnboundedSender& other) : m_state(other.m_state) {
    if (m_state) m_state->add_sender();
  }
  UnboundedSender& operator=(const UnboundedSender& other) {
    if (this != &other) *this = UnboundedSender(other);
    return *this;
  }
  UnboundedSender(UnboundedSender&&) noexcept = default;
  UnboundedSender& operator=(UnboundedSender&& other) noexcept {
    if (this != &other) {
      release();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ~UnboundedSender() { release(); }

  // Queues the value; gives it back when the receiver is gone.
  std::expected<void, T> send(T value) const {
    if (!m_state) return std::unexpected(std::move(value));
    return m_state->push(std::move(value));
  }

  [[nodiscard]] bool is_receiver_alive() const { return m_state && m_state->receiver_alive(); }

 private:
  template <typename U>
  friend struct UnboundedPair;
  explicit UnboundedSender(std::shared_ptr<unbounded_detail::UnboundedState<T>> state) : m_state(std::move(state)) {}
  void release() {
    if (auto state = std::move(m_state)) state->drop_sender();
  }
  std::shared_ptr<unbounded_detail::UnboundedState<T>> m_state;
};

// The one receiving side of an unbounded channel; values arrive in the order they were sent.
template <typename T>
class UnboundedReceiver {
 public:
  UnboundedReceiver(const UnboundedReceiver&) = delete;
  UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
  UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
  UnboundedReceiver& operator=(UnboundedReceiver&& other) noexcept {
    if (this != &other) {
      release();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ~UnboundedReceiver() { release(); }

  // Waits for the next value; closed once every sender is gone and the queue is empty.
  asio::awaitable<std::expected<T, RecvError>> recv() {
    auto state = m_state;
    if (!state) co_return std::unexpected(RecvError::closed);
    while (true) {
      if (auto ready = state->try_take()) co_return std::move(*ready);
      std::weak_ptr<AsyncWaitHost> host = state;
      auto wait = park_until_woken(std::move(host), [state](AsyncWaiterPtr waiter) { state->park(std::move(waiter)); });
      const WaitStatus status = co_await std::move(wait);
      if (status == WaitStatus::cancelled) co_return std::unexpected(RecvError::cancelled);
    }
  }

  std::optional<std::expected<T, RecvError>> try_recv() {
    if (!m_state) return std::expected<T, RecvError>(std::unexpected(RecvError::closed));
    return m_state->try_take();
  }

  // Blocks the calling thread (never a runtime worker) until a value or the close.
  std::expected<T, RecvError> blocking_recv() {
    if (!m_state) return std::unexpected(RecvError::closed);
    return m_state->blocking_take();
  }

  // As blocking_recv, giving up after `limit` with nothing.
  template <typename Rep, typename Period>
  std::optional<std::expected<T, RecvError>> blocking_recv_for(std::chrono::duration<Rep, Period> limit) {
    if (!m_state) return std::expected<T, RecvError>(std::unexpected(RecvError::closed));
    return m_state->blocking_take_for(limit);
  }

  [[nodiscard]] std::size_t queued() const { return m_state ? m_state->queued() : 0; }

 private:
  template <typename U>
  friend struct UnboundedPair;
  explicit UnboundedReceiver(std::shared_ptr<unbounded_detail::UnboundedState<T>> state) : m_state(std::move(state)) {}
  void release() {
    if (auto state = std::move(m_state)) state->drop_receiver();
  }
  std::shared_ptr<unbounded_detail::UnboundedState<T>> m_state;
};

template <typename T>
struct UnboundedPair {
  UnboundedSender<T> sender;
  UnboundedReceiver<T> receiver;

  static UnboundedPair make() {
    auto state = std::make_shared<unbounded_detail::UnboundedState<T>>();
    return UnboundedPair{UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
  }
};

// A new unbounded channel with one sender (copy it for more) and one receiver.
template <typename T>
UnboundedPair<T> unbounded_channel() {
  return UnboundedPair<T>::make();
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
