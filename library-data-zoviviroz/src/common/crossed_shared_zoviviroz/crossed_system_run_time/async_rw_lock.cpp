/*
 * Keeps the reader count, the writer flag and the queue of a fair lock under one mutex. A caller
 * first tries, then parks; unlocking, parking and forgetting all end in grant_locked, which takes
 * the lock on behalf of the waiter at the head.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/async_rw_lock.hpp"

#include <algorithm>

namespace crossed_shared_zoviviroz::crossed_system_run_time::async_lock_detail {

bool AsyncRwLockCore::try_lock_shared() {
  std::lock_guard guard(m_mutex);
  // Readers also stand back for a queue, or a stream of them could hold off a parked writer for
  // ever.
  if (m_writer || !m_queue.empty()) return false;
  ++m_readers;
  return true;
}

bool AsyncRwLockCore::try_lock() {
  std::lock_guard guard(m_mutex);
  if (m_writer || m_readers != 0 || !m_queue.empty()) return false;
  m_writer = true;
  return true;
}

void AsyncRwLockCore::unlock_shared() {
  std::lock_guard guard(m_mutex);
  --m_readers;
  grant_locked();
}

void AsyncRwLockCore::unlock() {
  std::lock_guard guard(m_mutex);
  m_writer = false;
  grant_locked();
}

void AsyncRwLockCore::park(AsyncWaiterPtr waiter, bool exclusive) {
  std::lock_guard guard(m_mutex);
  m_queue.push_back(Queued{std::move(waiter), exclusive});
  // The lock may have come free since the failed try, with no later unlock to wake this waiter.
  grant_locked();
}

void AsyncRwLockCore::forget(const AsyncWaiter* waiter) {
  std::lock_guard guard(m_mutex);
  const auto found = std::find_if(m_queue.begin(), m_queue.end(), [waiter](const Queued& queued) { return queued.waiter.get() == waiter; });
  if (found == m_queue.end()) return;
  m_queue.erase(found);
  // A cancelled writer at the head may have held back the readers behind it.
  grant_locked();
}

std::size_t AsyncRwLockCore::waiting() {
  std::lock_guard guard(m_mutex);
  return m_queue.size();
}

void AsyncRwLockCore::grant_locked() {
  while (!m_queue.empty() && !m_writer) {
    Queued& head = m_queue.front();
    // With readers, reader, writer queued on a free lock, m_readers reaches 2 and the writer stops
    // here.
    if (head.exclusive && m_readers != 0) return;
    if (head.exclusive) {
      m_writer = true;
    } else {
      ++m_readers;
    }
    // Runs under the mutex, so wake must not run the task in place.
    const bool woken = head.waiter->wake(WaitStatus::ready);
    const bool exclusive = head.exclusive;
    m_queue.pop_front();
    if (woken) continue;
    // Cancelled meanwhile: the grant goes back.
    if (exclusive) {
      m_writer = false;
    } else {
      --m_readers;
    }
  }
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time::async_lock_detail
