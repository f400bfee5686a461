#include "crossed_shared_zoviviroz/crossed_system_run_time/project_thread.hpp"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace crossed_shared_zoviviroz::crossed_system_run_time {
namespace {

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
