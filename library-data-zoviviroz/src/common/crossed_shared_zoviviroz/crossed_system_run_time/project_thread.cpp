#include "crossed_shared_zoviviroz/crossed_system_run_time/project_thread.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstddef>
#include <optional>

namespace crossed_shared_zoviviroz::crossed_system_run_time {
namespace {

constexpr std::size_t alternate_stack_size = 64 * 1024;

// A new alternate stack, switched on; nullptr when the thread has one already or none can be made.
void* make_alternate_stack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return nullptr;
  void* memory = mmap(nullptr, alternate_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = alternate_stack_size;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, alternate_stack_size);
    return nullptr;
  }
  return memory;
}

void release_alternate_stack(void* memory) {
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(memory, alternate_stack_size);
}

// A thread-specific key rather than a thread_local with a destructor: glibc registers such a
// destructor under the loader's lock, which a library whose constructor never returns holds for
// good. None when the keys are used up.
std::optional<pthread_key_t> alternate_stack_key() {
  static const std::optional<pthread_key_t> key = []() -> std::optional<pthread_key_t> {
    pthread_key_t made{};
    if (pthread_key_create(&made, release_alternate_stack) != 0) return std::nullopt;
    return made;
  }();
  return key;
}

}  // namespace

void keep_alternate_signal_stack() {
  void* memory = make_alternate_stack();
  if (memory == nullptr) return;
  // Without a key the stack stays mapped after the thread: better than a crash left unhandled.
  if (const auto key = alternate_stack_key()) pthread_setspecific(*key, memory);
}

AlternateSignalStack::AlternateSignalStack() : m_memory(make_alternate_stack()) {}

AlternateSignalStack::~AlternateSignalStack() {
  if (m_memory != nullptr) release_alternate_stack(m_memory);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
