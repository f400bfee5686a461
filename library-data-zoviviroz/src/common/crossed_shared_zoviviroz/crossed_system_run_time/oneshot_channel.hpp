#pragma once

#include <condition_variable>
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
  closed,     // every sender went away without sending
  cancelled,  // the receiving task was cancelled; the channel stays usable
};

std::string_view recv_error_text(RecvError error);

namespace oneshot_detail {

// The state shared by one sender and one receiver.
template <typename T>
class OneshotState final : public AsyncWaitHost {
 public:
  // Stores the value; gives it back when the receiver is gone or a value was sent already.
  std::expected<void, T> send(T value) {
    AsyncWaiterPtr waiter;
    {
      std::lock_guard guard(m_mutex);
      if (!m_receiver_alive || m_sent) return std::unexpected(std::move(value));
      m_value.emplace(std::move(value));
      m_sent = true;
      waiter = std::move(m_waiter);
    }
    m_changed.notify_all();
    if (waiter) waiter->wake(WaitStatus::ready);
    return {};
  }

  void drop_sender() {
    AsyncWaiterPtr waiter;
    {
      std::lock_guard guard(m_mutex);
      m_sender_alive = false;
      waiter = std::move(m_waiter);
    }
    m_changed.notify_all();
    if (waiter) waiter->wake(WaitStatus::closed);
  }

  void drop_receiver() {
    std::lock_guard guard(m_mutex);
    m_receiver_alive = false;
    m_value.reset();
  }

  [[nodiscard]] bool receiver_alive() const {
    std::lock_guard guard(m_mutex);
    return m_receiver_alive;
  }

  // The value if it is there, closed when it can never come, nothing while it may still come.
  std::optional<std::expected<T, RecvError>> try_take() {
    std::lock_guard guard(m_mutex);
    return take_locked();
  }

  std::expected<T, RecvError> blocking_take() {
    std::unique_lock guard(m_mutex);
    m_changed.wait(guard, [this] { return m_value.has_value() || !m_sender_alive; });
    return *take_locked();
  }

  void park(AsyncWaiterPtr waiter) {
    {
      std::lock_guard guard(m_mutex);
      if (!m_value && m_sender_alive) {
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
    if (m_value) {
      std::expected<T, RecvError> taken(std::move(*m_value));
      m_value.reset();
      return taken;
    }
    if (!m_sender_alive || m_sent) return std::unexpected(RecvError::closed);
    return std::nullopt;
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<T> m_value;
  AsyncWaiterPtr m_waiter;
  bool m_sent = false;
  bool m_sender_alive = true;
  bool m_receiver_alive = true;
};

}  // namespace oneshot_detail

// The sending side of a one-shot channel: sends one value, from any thread, without blocking.
template <typename T>
class OneshotSender {
 public:
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      release();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Hands the value over; gives it back when the receiver is gone. Consumes the sender.
  std::expected<void, T> send(T value) && {
    auto state = std::move(m_state);
    if (!state) return std::unexpected(std::move(value));
    auto sent = state->send(std::move(value));
    state->drop_sender();
    return sent;
  }

  // Whether the receiver still exists.
  [[nodiscard]] bool is_receiver_alive() const { return m_state && m_state->receiver_alive(); }

 private:
  template <typename U>
  friend struct OneshotPair;
  explicit OneshotSender(std::shared_ptr<oneshot_detail::OneshotState<T>> state) : m_state(std::move(state)) {}
  void release() {
    if (auto state = std::move(m_state)) state->drop_sender();
  }
  std::shared_ptr<oneshot_detail::OneshotState<T>> m_state;
};

// The receiving side of a one-shot channel.
template <typename T>
class OneshotReceiver {
 public:
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  // Waits for the value; closed when the sender went away unsent. The task resumes on its own
  // executor. After a cancelled receive a later one may still get the value.
  asio::awaitable<std::expected<T, RecvError>> recv() {
    auto state = m_state;
    if (!state) co_return std::unexpected(RecvError::closed);
    if (auto ready = state->try_take()) co_return std::move(*ready);
    std::weak_ptr<AsyncWaitHost> host = state;
    auto wait = park_until_woken(std::move(host), [state](AsyncWaiterPtr waiter) { state->park(std::move(waiter)); });
    const WaitStatus status = co_await std::move(wait);
    if (status == WaitStatus::cancelled) co_return std::unexpected(RecvError::cancelled);
    co_return std::move(*state->try_take());
  }

  // The value if it has arrived, closed if it never will, nothing while it may still come.
  std::optional<std::expected<T, RecvError>> try_recv() {
    if (!m_state) return std::expected<T, RecvError>(std::unexpected(RecvError::closed));
    return m_state->try_take();
  }

  // Blocks the calling thread (never a runtime worker) until the value or the close.
  std::expected<T, RecvError> blocking_recv() {
    if (!m_state) return std::unexpected(RecvError::closed);
    return m_state->blocking_take();
  }

 private:
  template <typename U>
  friend struct OneshotPair;
  explicit OneshotReceiver(std::shared_ptr<oneshot_detail::OneshotState<T>> state) : m_state(std::move(state)) {}
  void release() {
    if (auto state = std::move(m_state)) state->drop_receiver();
  }
  std::shared_ptr<oneshot_detail::OneshotState<T>> m_state;
};

template <typename T>
struct OneshotPair {
  OneshotSender<T> sender;
  OneshotReceiver<T> receiver;

  static OneshotPair make() {
    auto state = std::make_shared<oneshot_detail::OneshotState<T>>();
    return OneshotPair{OneshotSender<T>(state), OneshotReceiver<T>(state)};
  }
};

// A new one-shot channel: one value from one sender to one receiver.
template <typename T>
OneshotPair<T> oneshot_channel() {
  return OneshotPair<T>::make();
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
