#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_thread_name.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace crossed_shared_zoviviroz::crossed_system_run_time {
namespace {

// Linux takes 15 characters and the terminating zero.
constexpr std::size_t system_name_limit = 15;

thread_local std::string t_full_name;

constexpr std::size_t alternate_stack_size = 64 * 1024;

// The thread's alternate stack: switched off and unmapped when the thread ends.
struct AlternateStack {
  void* memory = nullptr;
  ~AlternateStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory, alternate_stack_size);
  }
};
thread_local AlternateStack t_alternate_stack;

}  // namespace

const std::string& current_run_time_thread_name() { return t_full_name; }

bool name_current_run_time_thread(std::string name) {
  t_full_name = std::move(name);
  const std::string system_name = t_full_name.substr(0, system_name_limit);
#if defined(__APPLE__)
  return pthread_setname_np(system_name.c_str()) == 0;
#else
  return pthread_setname_np(pthread_self(), system_name.c_str()) == 0;
#endif
}

void keep_alternate_signal_stack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  void* memory = mmap(nullptr, alternate_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = alternate_stack_size;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, alternate_stack_size);
    return;
  }
  t_alternate_stack.memory = memory;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
