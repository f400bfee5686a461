/*
 * Collects events under one mutex and lets other threads wait for, copy or filter them. Results
 * are indexes or copies, so nothing handed out refers into the vector, which may reallocate on a
 * later add.
 */
#include "support/event_recorder.hpp"

#include <chrono>

namespace vezudu_test {

void EventRecorder::add(const Event& event) {
  {
    std::lock_guard guard(m_lock);
    m_events.push_back(event);
  }
  // Notifying after the lock is released lets a woken waiter take it at once.
  m_changed.notify_all();
}

std::optional<std::size_t> EventRecorder::wait_for(const std::function<bool(const Event&)>& wanted, std::size_t from) {
  std::unique_lock guard(m_lock);
  std::optional<std::size_t> found;
  // The predicate also runs before the first sleep, so an event already recorded counts. It runs
  // under the lock, so `wanted` must not call back into the recorder.
  m_changed.wait_for(guard, std::chrono::seconds(30), [&] {
    for (std::size_t at = from; at < m_events.size(); ++at) {
      if (wanted(m_events[at])) {
        found = at;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::size_t EventRecorder::size() {
  std::lock_guard guard(m_lock);
  return m_events.size();
}

EventRecorder::Event EventRecorder::at(std::size_t index) {
  std::lock_guard guard(m_lock);
  return m_events.at(index);
}

std::vector<EventRecorder::Event> EventRecorder::matching(const std::function<bool(const Event&)>& wanted) {
  std::lock_guard guard(m_lock);
  std::vector<Event> found;
  for (const auto& event : m_events) {
    if (wanted(event)) found.push_back(event);
  }
  return found;
}

}  // namespace vezudu_test
