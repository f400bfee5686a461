#pragma once

#include <thread>
#include <utility>

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// Gives the calling thread an alternate signal stack for the rest of its life, unless it has one,
// so that a crash handler still runs after a stack overflow. Released when the thread ends.
void keep_alternate_signal_stack();

// Runs a thread's start routine with an alternate signal stack, unless the thread has one (a
// sanitizer's): released when the routine returns, or through the same thread-specific key when
// the thread ends otherwise (pthread_exit, cancellation). The service's thread-start hook runs
// every thread's routine so, a plugin's or a library's own threads included.
void* run_with_alternate_signal_stack(void* (*routine)(void*), void* argument);

// Said once by a program whose thread-start hook gives every thread its stack (the key is made
// then, before any plugin is loaded); asked by the crash handler's install.
void note_every_thread_gets_alternate_stack();
bool every_thread_gets_alternate_stack();

// The calling thread's alternate signal stack while the object lives, unless the thread has one.
// No thread-local state: its first use would wait on the loader's lock (below).
class AlternateSignalStack {
 public:
  AlternateSignalStack();
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;
  ~AlternateSignalStack();

 private:
  void* m_memory = nullptr;
};

// Every thread the project starts goes through here: its body runs with an alternate signal
// stack. A thread starts and runs also while a library's constructor holds the loader's lock.
// Throws std::system_error when the thread cannot be started, as std::thread does.
template <typename Body>
std::thread start_project_thread(Body&& body) {
  return std::thread([body = std::forward<Body>(body)]() mutable {
    const AlternateSignalStack stack;
    body();
  });
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
