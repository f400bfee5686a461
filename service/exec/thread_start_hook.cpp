// Every thread of the service, a plugin's or a library's own too, starts with an alternate signal
// stack, so that a stack overflow or a wild stack pointer on it still reaches the crash handler.
// The service defines pthread_create itself and exports it: loaded modules and the standard
// library's std::thread bind to it, and it runs each start routine through a trampoline that
// installs the stack. Only this program has it; test programs that install the crash handler in
// process do not, and the install says so.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "crossed_shared_zoviviroz/crossed_system_run_time/project_thread.hpp"

using ThreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// A sanitizer's own pthread_create, when one is linked in: its bookkeeping of threads stays.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

namespace {

std::atomic<ThreadCreate> g_next_create{nullptr};

ThreadCreate resolve_next_create() {
  if (__interceptor_pthread_create != nullptr) return &__interceptor_pthread_create;
  return reinterpret_cast<ThreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
}

// Resolved once at start-up, before any plugin is loaded: dlsym takes the loader's lock, which a
// library whose constructor never returns holds for good, so a thread's first call must not.
__attribute__((constructor(101))) void resolve_at_start() {
  g_next_create.store(resolve_next_create());
  crossed_shared_zoviviroz::crossed_system_run_time::note_every_thread_gets_alternate_stack();
}

// Only a library constructor that runs before this program's own (no plugin is loaded yet)
// starts a thread before the constructor above.
ThreadCreate next_create() {
  ThreadCreate create = g_next_create.load();
  if (create == nullptr) {
    create = resolve_next_create();
    g_next_create.store(create);
  }
  return create;
}

struct StartRoutine {
  void* (*routine)(void*);
  void* argument;
};

void* start_with_alternate_stack(void* start) {
  const StartRoutine routine = *static_cast<StartRoutine*>(start);
  std::free(start);
  return crossed_shared_zoviviroz::crossed_system_run_time::run_with_alternate_signal_stack(routine.routine, routine.argument);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                                     void* (*routine)(void*), void* argument) noexcept {
  const ThreadCreate create = next_create();
  if (create == nullptr) return EAGAIN;
  auto* start = static_cast<StartRoutine*>(std::malloc(sizeof(StartRoutine)));
  // Without room for the trampoline's record the thread still starts, without its stack.
  if (start == nullptr) return create(thread, attributes, routine, argument);
  *start = {routine, argument};
  const int created = create(thread, attributes, start_with_alternate_stack, start);
  if (created != 0) std::free(start);
  return created;
}
