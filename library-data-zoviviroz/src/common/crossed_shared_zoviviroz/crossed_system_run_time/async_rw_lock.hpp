#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_waiter.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// Why an asynchronous lock was not taken.
enum class LockError {
  cancelled,  // the waiting task was cancelled
};

namespace async_lock_detail {

// Grants of a fair reader-writer lock: waiters are served in arrival order, a run of readers at
// the head of the queue together. Non-template, so every value type shares one implementation.
class AsyncRwLockCore final : public AsyncWaitHost {
 public:
  bool try_lock_shared();
  bool try_lock();
  void unlock_shared();
  void unlock();
  // Queues the waiter (or grants at once); the grant is made before the waiter is woken.
  void park(AsyncWaiterPtr waiter, bool exclusive);
  void forget(const AsyncWaiter* waiter) override;
  std::size_t waiting();

 private:
  struct Queued {
    AsyncWaiterPtr waiter;
    bool exclusive;
  };
  // Grants to the head of the queue as far as the lock allows; call with the mutex held.
  void grant_locked();

  std::mutex m_mutex;
  std::deque<Queued> m_queue;
  std::size_t m_readers = 0;
  bool m_writer = false;
};

template <typename T>
struct AsyncRwLockState {
  template <typename... Args>
  explicit AsyncRwLockState(Args&&... args) : value(std::forward<Args>(args)...) {}
  AsyncRwLockCore core;
  T value;
};

}  // namespace async_lock_detail

template <typename T>
class AsyncRwLock;

// Shared access to the value of an AsyncRwLock; releases the read side when it goes.
template <typename T>
class AsyncReadGuard {
 public:
  AsyncReadGuard(const AsyncReadGuard&) = delete;
  AsyncReadGuard& operator=(const AsyncReadGuard&) = delete;
  AsyncReadGuard(AsyncReadGuard&&) noexcept = default;
  AsyncReadGuard& operator=(AsyncReadGuard&&) = delete;
  ~AsyncReadGuard() {
    if (m_state) m_state->core.unlock_shared();
  }
  const T& operator*() const { return m_state->value; }
  const T* operator->() const { return &m_state->value; }

 private:
  friend class AsyncRwLock<T>;
  explicit AsyncReadGuard(std::shared_ptr<async_lock_detail::AsyncRwLockState<T>> state) : m_state(std::move(state)) {}
  std::shared_ptr<async_lock_detail::AsyncRwLockState<T>> m_state;
};

// Exclusive access to the value of an AsyncRwLock; releases the lock when it goes.
template <typename T>
class AsyncWriteGuard {
 public:
  AsyncWriteGuard(const AsyncWriteGuard&) = delete;
  AsyncWriteGuard& operator=(const AsyncWriteGuard&) = delete;
  AsyncWriteGuard(AsyncWriteGuard&&) noexcept = default;
  AsyncWriteGuard& operator=(AsyncWriteGuard&&) = delete;
  ~AsyncWriteGuard() {
    if (m_state) m_state->core.unlock();
  }
  T& operator*() const { return m_state->value; }
  T* operator->() const { return &m_state->value; }

 private:
  friend class AsyncRwLock<T>;
  explicit AsyncWriteGuard(std::shared_ptr<async_lock_detail::AsyncRwLockState<T>> state) : m_state(std::move(state)) {}
  std::shared_ptr<async_lock_detail::AsyncRwLockState<T>> m_state;
};

// A value behind an asynchronous reader-writer lock: a waiting task suspends instead of blocking
// its thread, and resumes on its own executor. Waiters are served first come, first served, so
// neither readers nor writers starve. A guard may be held across suspension points; a guard
// outlives the lock object safely.
template <typename T>
class AsyncRwLock {
 public:
  template <typename... Args>
  explicit AsyncRwLock(Args&&... args)
      : m_state(std::make_shared<async_lock_detail::AsyncRwLockState<T>>(std::forward<Args>(args)...)) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  asio::awaitable<std::expected<AsyncReadGuard<T>, LockError>> read() const {
    auto state = m_state;
    if (state->core.try_lock_shared()) co_return AsyncReadGuard<T>(std::move(state));
    auto wait = park(state, false);
    const WaitStatus status = co_await std::move(wait);
    if (status == WaitStatus::cancelled) co_return std::unexpected(LockError::cancelled);
    co_return AsyncReadGuard<T>(std::move(state));
  }

  asio::awaitable<std::expected<AsyncWriteGuard<T>, LockError>> write() const {
    auto state = m_state;
    if (state->core.try_lock()) co_return AsyncWriteGuard<T>(std::move(state));
    auto wait = park(state, true);
    const WaitStatus status = co_await std::move(wait);
    if (status == WaitStatus::cancelled) co_return std::unexpected(LockError::cancelled);
    co_return AsyncWriteGuard<T>(std::move(state));
  }

  std::optional<AsyncReadGuard<T>> try_read() const {
    if (!m_state->core.try_lock_shared()) return std::nullopt;
    return AsyncReadGuard<T>(m_state);
  }

  std::optional<AsyncWriteGuard<T>> try_write() const {
    if (!m_state->core.try_lock()) return std::nullopt;
    return AsyncWriteGuard<T>(m_state);
  }

  // The same, blocking the calling thread; for threads outside the runtime only.
  AsyncReadGuard<T> blocking_read() const {
    if (!m_state->core.try_lock_shared()) block(false);
    return AsyncReadGuard<T>(m_state);
  }

  AsyncWriteGuard<T> blocking_write() const {
    if (!m_state->core.try_lock()) block(true);
    return AsyncWriteGuard<T>(m_state);
  }

  // How many tasks and threads wait for the lock now.
  std::size_t waiting() const { return m_state->core.waiting(); }

 private:
  using State = async_lock_detail::AsyncRwLockState<T>;

  static asio::awaitable<WaitStatus> park(const std::shared_ptr<State>& state, bool exclusive) {
    std::shared_ptr<AsyncWaitHost> host(state, &state->core);
    return park_until_woken(std::weak_ptr<AsyncWaitHost>(host), [host, exclusive](AsyncWaiterPtr waiter) {
      static_cast<async_lock_detail::AsyncRwLockCore&>(*host).park(std::move(waiter), exclusive);
    });
  }

  void block(bool exclusive) const {
    auto waiter = std::make_shared<BlockingWaiter>();
    m_state->core.park(waiter, exclusive);
    waiter->wait();
  }

  std::shared_ptr<State> m_state;
};

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
