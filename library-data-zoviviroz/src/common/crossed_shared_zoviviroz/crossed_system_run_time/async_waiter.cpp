/*
 * Lists parked tasks by waiter address so that a runtime that is ending can abandon those of its
 * own context, and implements the waiter that blocks a thread. Tasks enter the list when they park
 * and leave it when woken, destroyed or abandoned. The list has its own mutex, apart from those of
 * the waiters.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/async_waiter.hpp"

#include <unordered_map>
#include <vector>

namespace crossed_shared_zoviviroz::crossed_system_run_time {
namespace {

struct Parked {
  const asio::execution_context* context;
  // Weak, so the list does not keep a parked task alive.
  std::weak_ptr<AsyncWaiter> waiter;
};

struct ParkedRegistry {
  std::mutex mutex;
  std::unordered_map<const AsyncWaiter*, Parked> parked;
};

// Never destroyed: parked tasks may still come and go while static objects are destroyed.
ParkedRegistry& parked_registry() {
  static ParkedRegistry* const registry = new ParkedRegistry;
  return *registry;
}

}  // namespace

namespace waiter_detail {

void register_parked(const asio::execution_context* context, std::weak_ptr<AsyncWaiter> waiter) {
  auto& registry = parked_registry();
  // Read before the move below empties the weak pointer.
  const AsyncWaiter* key = waiter.lock().get();
  std::lock_guard guard(registry.mutex);
  registry.parked.insert_or_assign(key, Parked{context, std::move(waiter)});
}

void unregister_parked(const AsyncWaiter* waiter) {
  auto& registry = parked_registry();
  std::lock_guard guard(registry.mutex);
  registry.parked.erase(waiter);
}

}  // namespace waiter_detail

void abandon_parked_waiters(const asio::execution_context& context) {
  // Filled under the mutex but abandoned after its release: destroying a task can destroy other
  // waiters, whose unregister_parked call would deadlock.
  std::vector<std::shared_ptr<AsyncWaiter>> abandoned;
  {
    auto& registry = parked_registry();
    std::lock_guard guard(registry.mutex);
    for (auto entry = registry.parked.begin(); entry != registry.parked.end();) {
      if (entry->second.context != &context) {
        ++entry;
        continue;
      }
      if (auto waiter = entry->second.waiter.lock()) abandoned.push_back(std::move(waiter));
      entry = registry.parked.erase(entry);
    }
  }
  // Destroying a task may wake others parked on the same context: they are abandoned in turn.
  for (const auto& waiter : abandoned) waiter->abandon();
  // Ends with the first pass that finds no live waiter.
  if (!abandoned.empty()) abandon_parked_waiters(context);
}

std::string_view wait_status_text(WaitStatus status) {
  switch (status) {
    case WaitStatus::ready:
      return "ready";
    case WaitStatus::closed:
      return "closed";
    case WaitStatus::cancelled:
      return "cancelled";
  }
  return "unknown";
}

bool BlockingWaiter::wake(WaitStatus status) {
  {
    std::lock_guard guard(m_mutex);
    // The first wake wins; false lets a lock take back its grant.
    if (m_status) return false;
    m_status = status;
  }
  m_woken.notify_all();
  return true;
}

WaitStatus BlockingWaiter::wait() {
  std::unique_lock guard(m_mutex);
  // The predicate handles spurious wakeups and a wake that came before this call, as when parking
  // grants at once.
  m_woken.wait(guard, [this] { return m_status.has_value(); });
  return *m_status;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
