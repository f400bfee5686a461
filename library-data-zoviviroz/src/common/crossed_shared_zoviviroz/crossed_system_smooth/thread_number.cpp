/*
 * Numbers a thread on its first call and keeps the number in thread-local storage, so later calls
 * return the same one.
 */
#include "crossed_shared_zoviviroz/crossed_system_smooth/thread_number.hpp"

#include <atomic>

namespace crossed_shared_zoviviroz::crossed_system_smooth {

std::uint64_t current_thread_number() {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
  return number;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_smooth
