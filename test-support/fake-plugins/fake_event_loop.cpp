// Stand-in for the outside "plugin-event-loop"; FAKE_EVENT_LOOP_RC_24 is the code of 24.
// FAKE_EVENT_LOOP_THREAD makes entry 09 start a thread of the plugin's own that crashes, as a
// vendor engine's thread may:
//   "overflow": a plain pthread with a 64 KiB stack recurses without end;
//   "stack pointer zero": a plain pthread sets its stack pointer to 0 and faults;
//   "std::thread overflow": a std::thread recurses without end;
//   "terminate and fault": a plain pthread sends SIGTERM to the process and faults at once;
//   "fault": a plain pthread faults (a test stops the service meanwhile);
//   "fault at exit": a plain pthread faults once the process has begun to exit: an exit hook of
//       the plugin wakes it and returns once the thread waits in its fault's handler.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "fake_plugin_kit.hpp"

namespace {

using namespace std::chrono_literals;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int fake_thread_overflows(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return fake_thread_overflows(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

// The push faults with the stack pointer at 0: the fault's frame cannot go on the thread's stack.
__attribute__((noinline)) void fake_thread_loses_its_stack() { asm volatile("xor %%esp, %%esp\n\tpush %%rax" ::: "memory"); }

// The sanitizers must not catch the write first: the service's crash handler is what is tried.
__attribute__((noinline, no_sanitize("undefined", "address"))) void fake_thread_writes_through_null() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

void* overflow(void*) {
  fake_thread_overflows(0);
  return nullptr;
}

void* lose_the_stack(void*) {
  fake_thread_loses_its_stack();
  return nullptr;
}

void wait_for_a_byte(int descriptor) {
  char byte = 0;
  while (read(descriptor, &byte, 1) < 0 && errno == EINTR) {
  }
}

void* terminate_and_fault(void*) {
  kill(getpid(), SIGTERM);
  fake_thread_writes_through_null();
  return nullptr;
}

void* fault(void*) {
  fake_thread_writes_through_null();
  return nullptr;
}

int g_exit_wake[2] = {-1, -1};
std::atomic<pid_t> g_exit_faulting_tid{0};

void* fault_when_woken(void*) {
  g_exit_faulting_tid = gettid();
  wait_for_a_byte(g_exit_wake[0]);
  fake_thread_writes_through_null();
  return nullptr;
}

// Whether the thread waits in a handler of its fault: SIGSEGV blocked (as while its handler runs)
// and the thread asleep (the handler waits for the crash handler's thread).
bool waits_in_its_fault_handler(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  bool asleep = false;
  bool blocked = false;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:")) asleep = line.find("S (sleeping)") != std::string::npos;
    if (line.starts_with("SigBlk:")) blocked = ((std::stoull(line.substr(7), nullptr, 16) >> (SIGSEGV - 1)) & 1) != 0;
  }
  return asleep && blocked;
}

void wake_the_thread_at_exit() {
  [[maybe_unused]] const ssize_t written = write(g_exit_wake[1], "x", 1);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline &&
         (g_exit_faulting_tid == 0 || !waits_in_its_fault_handler(g_exit_faulting_tid))) {
    std::this_thread::sleep_for(1ms);
  }
}

void start_plain_thread(void* (*body)(void*), std::size_t stack_size = 0) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stack_size != 0) pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (pthread_create(&thread, &attributes, body, nullptr) == 0) pthread_detach(thread);
  pthread_attr_destroy(&attributes);
}

void start_crashing_thread(const std::string& kind) {
  fake_plugin_kit::trace("crashing thread: " + kind);
  if (kind == "overflow") start_plain_thread(overflow, 64 * 1024);
  if (kind == "stack pointer zero") start_plain_thread(lose_the_stack);
  if (kind == "std::thread overflow") std::thread([] { fake_thread_overflows(0); }).detach();
  if (kind == "terminate and fault") start_plain_thread(terminate_and_fault);
  if (kind == "fault") start_plain_thread(fault);
  if (kind == "fault at exit" && pipe2(g_exit_wake, O_CLOEXEC) == 0) {
    start_plain_thread(fault_when_woken);
    std::atexit(wake_the_thread_at_exit);
  }
}

}  // namespace

FAKE_ENTRY void plugin_c_event_loop_09_set_env_ref(void*) {
  fake_plugin_kit::trace(__func__);
  if (const auto kind = fake_plugin_kit::setting("FAKE_EVENT_LOOP_THREAD")) start_crashing_thread(*kind);
}
FAKE_ENTRY std::int32_t plugin_c_event_loop_24_hide_mac_icon() {
  fake_plugin_kit::trace(__func__);
  return fake_plugin_kit::configured_code("event_loop", "24");
}
