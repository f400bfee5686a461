#include "crossed_shared_zoviviroz/crossed_system_run_time/project_thread.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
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

// Switched off only while it is still the thread's: a stack installed since stays.
void release_alternate_stack(void* memory) {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory && (current.ss_flags & SS_DISABLE) == 0) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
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

std::atomic<bool> g_every_thread_gets_one{false};

// The thread's new stack, released through the key when the thread ends; nullptr when it has one
// already or none can be made.
void* keep_new_alternate_stack() {
  void* memory = make_alternate_stack();
  if (memory == nullptr) return nullptr;
  // Without a key the stack stays mapped after the thread: better than a crash left unhandled.
  if (const auto key = alternate_stack_key()) pthread_setspecific(*key, memory);
  return memory;
}

}  // namespace

void keep_alternate_signal_stack() { (void)keep_new_alternate_stack(); }

void* run_with_alternate_signal_stack(void* (*routine)(void*), void* argument) {
  void* memory = keep_new_alternate_stack();
  void* result = routine(argument);
  if (memory != nullptr) {
    if (const auto key = alternate_stack_key()) pthread_setspecific(*key, nullptr);
    release_alternate_stack(memory);
  }
  return result;
}

void note_every_thread_gets_alternate_stack() {
  (void)alternate_stack_key();
  g_every_thread_gets_one.store(true);
}

bool every_thread_gets_alternate_stack() { return g_every_thread_gets_one.load(); }

AlternateSignalStack::AlternateSignalStack() : m_memory(make_alternate_stack()) {}

AlternateSignalStack::~AlternateSignalStack() {
  if (m_memory != nullptr) release_alternate_stack(m_memory);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
