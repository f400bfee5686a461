#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/type_name.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait {

using crossed_error_system::CrateError;
using crossed_error_system::CrateResult;

// The state of a blocking reader-writer lock. Readers are preferred: a reader never waits for a
// waiting writer, so a thread that already reads may take the read side again. A writer that
// leaves by an exception marks the lock failed; the mark stays for good.
class RwLockState {
 public:
  void lock_shared();
  void unlock_shared();
  void lock();
  // Takes the write side when nobody holds either side, without waiting.
  bool try_lock();
  void unlock();
  void mark_failed() noexcept;
  [[nodiscard]] bool failed() const noexcept;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_readers = 0;
  bool m_writer = false;
  bool m_failed = false;
};

template <typename T>
class RwLockStd;

// Shared access to the value of a locked RwLockStd; releases the read side when it goes.
template <typename T>
class ReadGuardStd {
 public:
  ReadGuardStd(const ReadGuardStd&) = delete;
  ReadGuardStd& operator=(const ReadGuardStd&) = delete;
  ReadGuardStd(ReadGuardStd&& other) noexcept : m_lock(std::exchange(other.m_lock, nullptr)) {}
  ReadGuardStd& operator=(ReadGuardStd&&) = delete;
  ~ReadGuardStd() {
    if (m_lock) m_lock->m_state.unlock_shared();
  }
  const T& operator*() const { return m_lock->m_value; }
  const T* operator->() const { return &m_lock->m_value; }

 private:
  friend struct TraitItemLockStd;
  explicit ReadGuardStd(const RwLockStd<T>* lock) : m_lock(lock) {}
  const RwLockStd<T>* m_lock;
};

// Exclusive access to the value of a locked RwLockStd; marks the lock failed when it is left
// by an exception thrown while it was held.
template <typename T>
class WriteGuardStd {
 public:
  WriteGuardStd(const WriteGuardStd&) = delete;
  WriteGuardStd& operator=(const WriteGuardStd&) = delete;
  WriteGuardStd(WriteGuardStd&& other) noexcept
      : m_lock(std::exchange(other.m_lock, nullptr)), m_exceptions(other.m_exceptions) {}
  WriteGuardStd& operator=(WriteGuardStd&&) = delete;
  ~WriteGuardStd() {
    if (!m_lock) return;
    if (std::uncaught_exceptions() > m_exceptions) m_lock->m_state.mark_failed();
    m_lock->m_state.unlock();
  }
  T& operator*() const { return m_lock->m_value; }
  T* operator->() const { return &m_lock->m_value; }

 private:
  friend struct TraitItemLockStd;
  explicit WriteGuardStd(RwLockStd<T>* lock) : m_lock(lock), m_exceptions(std::uncaught_exceptions()) {}
  RwLockStd<T>* m_lock;
  int m_exceptions;
};

// A value behind a blocking reader-writer lock with a failed mark. Reach it through
// TraitItemLockStd::read_lock_result / write_lock_result.
template <typename T>
class RwLockStd {
 public:
  RwLockStd() = default;
  explicit RwLockStd(T value) : m_value(std::move(value)) {}
  RwLockStd(const RwLockStd&) = delete;
  RwLockStd& operator=(const RwLockStd&) = delete;

  [[nodiscard]] bool is_failed() const noexcept { return m_state.failed(); }
  // Sets the failed mark as a writer that stopped abnormally would.
  void mark_failed() noexcept { m_state.mark_failed(); }

 private:
  friend class ReadGuardStd<T>;
  friend class WriteGuardStd<T>;
  friend struct TraitItemLockStd;
  mutable RwLockState m_state;
  T m_value{};
};

// The failed-lock errors; one location each for the read and the write side.
CrateError read_lock_failed_error(const std::string& value_type_name);
CrateError write_lock_failed_error(const std::string& value_type_name);

// The lock operations every blocking lock of the common libraries goes through.
struct TraitItemLockStd {
  template <typename T>
  static CrateResult<ReadGuardStd<T>> read_lock_result(const RwLockStd<T>& lock) {
    lock.m_state.lock_shared();
    if (lock.m_state.failed()) {
      lock.m_state.unlock_shared();
      return std::unexpected(read_lock_failed_error(full_type_name<T>()));
    }
    return ReadGuardStd<T>(&lock);
  }

  template <typename T>
  static CrateResult<WriteGuardStd<T>> write_lock_result(RwLockStd<T>& lock) {
    lock.m_state.lock();
    if (lock.m_state.failed()) {
      lock.m_state.unlock();
      return std::unexpected(write_lock_failed_error(full_type_name<T>()));
    }
    return WriteGuardStd<T>(&lock);
  }

  // The write side if it is free now; nothing when another thread holds either side.
  template <typename T>
  static CrateResult<std::optional<WriteGuardStd<T>>> try_write_lock_result(RwLockStd<T>& lock) {
    if (!lock.m_state.try_lock()) return std::optional<WriteGuardStd<T>>();
    if (lock.m_state.failed()) {
      lock.m_state.unlock();
      return std::unexpected(write_lock_failed_error(full_type_name<T>()));
    }
    return std::optional<WriteGuardStd<T>>(WriteGuardStd<T>(&lock));
  }
};

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
