/*
 * Keeps one process-wide flag that is raised and not lowered again; a thread that calls
 * give_way_to_crash after that stays there.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/crash_in_progress.hpp"

#include <unistd.h>

#include <atomic>

namespace crossed_shared_zoviviroz::crossed_system_run_time {
namespace {

std::atomic<bool> g_crash_in_progress{false};
// A signal handler that took a lock could deadlock with the very thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void mark_crash_in_progress() noexcept { g_crash_in_progress.store(true); }

bool crash_in_progress() noexcept { return g_crash_in_progress.load(); }

void give_way_to_crash() noexcept {
  if (!crash_in_progress()) return;
  while (true) pause();
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
