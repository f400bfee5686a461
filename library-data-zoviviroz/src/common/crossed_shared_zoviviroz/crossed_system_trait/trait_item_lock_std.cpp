/*
 * Implements a reader-writer lock as a reader count and a writer flag under one mutex, with one
 * condition variable for both sides. A failed lock is granted like any other, so TraitItemLockStd
 * asks failed() after taking a side.
 */
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_item_lock_std.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait {
namespace {

constexpr std::string_view failed_report = "poisoned lock: another thread failed inside";

}  // namespace

void RwLockState::lock_shared() {
  std::unique_lock guard(m_mutex);
  m_changed.wait(guard, [this] { return !m_writer; });
  ++m_readers;
}

void RwLockState::unlock_shared() {
  std::lock_guard guard(m_mutex);
  // Only writers wait on the reader count, so just the last reader to leave has to wake the
  // waiters.
  if (--m_readers == 0) m_changed.notify_all();
}

void RwLockState::lock() {
  std::unique_lock guard(m_mutex);
  m_changed.wait(guard, [this] { return !m_writer && m_readers == 0; });
  m_writer = true;
}

bool RwLockState::try_lock() {
  std::lock_guard guard(m_mutex);
  if (m_writer || m_readers != 0) return false;
  m_writer = true;
  return true;
}

void RwLockState::unlock() {
  std::lock_guard guard(m_mutex);
  m_writer = false;
  m_changed.notify_all();
}

// Wakes nobody, as no wait condition reads m_failed. WriteGuardStd calls this before unlock, so
// the next holder already sees the mark.
void RwLockState::mark_failed() noexcept {
  std::lock_guard guard(m_mutex);
  m_failed = true;
}

bool RwLockState::failed() const noexcept {
  std::lock_guard guard(m_mutex);
  return m_failed;
}

CrateError read_lock_failed_error(const std::string& value_type_name) {
  return CrateError::located(value_type_name + ": " + std::string(failed_report));
}

CrateError write_lock_failed_error(const std::string& value_type_name) {
  return CrateError::located(value_type_name + ": " + std::string(failed_report));
}

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
