#pragma once

#include <thread>
#include <utility>

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// Gives the calling thread an alternate signal stack for the rest of its life, unless it has one,
// so that a crash handler still runs after a stack overflow. Released when the thread ends.
void keep_alternate_signal_stack();

// Every thread the project starts goes through here: its body runs with an alternate signal
// stack. Throws std::system_error when the thread cannot be started, as std::thread does.
template <typename Body>
std::thread start_project_thread(Body&& body) {
  return std::thread([body = std::forward<Body>(body)]() mutable {
    keep_alternate_signal_stack();
    body();
  });
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
