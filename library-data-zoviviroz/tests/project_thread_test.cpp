#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/project_thread.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_thread_name.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "support/constructor_held_load.hpp"

namespace {

using namespace std::chrono_literals;
using crossed_shared_zoviviroz::crossed_system_run_time::keep_alternate_signal_stack;
using crossed_shared_zoviviroz::crossed_system_run_time::name_current_run_time_thread;
using crossed_shared_zoviviroz::crossed_system_run_time::start_project_thread;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedProcess;

// A bound on waits that otherwise end at once; reaching it fails the test.
constexpr auto wait_limit = 20s;

// The two ways a thread gets its alternate signal stack: started by the project, or kept by a
// thread started elsewhere; each runs `work` once it has it.
struct Way {
  const char* name;
  std::function<std::thread(std::function<void()> work)> start;
};
const Way ways[] = {
    {"a project thread", [](std::function<void()> work) { return start_project_thread(std::move(work)); }},
    {"a thread that keeps one",
     [](std::function<void()> work) {
       return std::thread([work = std::move(work)] {
         keep_alternate_signal_stack();
         work();
       });
     }},
};

// A mark at the stack's lowest bytes, which signal handlers (running from its top) leave alone.
constexpr std::uint64_t stack_mark = 0x6a09e667f3bcc908;

// Whether the memory at `address` holds the mark, read so that a range unmapped meanwhile (or
// mapped again by someone else, fresh) fails instead of faulting.
bool holds_mark(void* address) {
  std::uint64_t value = 0;
  iovec local{&value, sizeof value};
  iovec remote{address, sizeof value};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof value) && value == stack_mark;
}

// Threads one after another, each on an alternate stack of its own that is gone once it ended
// (under AddressSanitizer the stack the sanitizer gives each thread).
TEST(ProjectThread, EachThreadRunsOnAnAlternateStackThatEndsWithIt) {
  for (const auto& way : ways) {
    for (int round = 0; round < 3; ++round) {
      stack_t seen{};
      bool marked = false;
      way.start([&] {
           ::sigaltstack(nullptr, &seen);
           if (seen.ss_sp == nullptr || (seen.ss_flags & SS_DISABLE) != 0) return;
           std::memcpy(seen.ss_sp, &stack_mark, sizeof stack_mark);
           marked = holds_mark(seen.ss_sp);
         }).join();
      EXPECT_EQ(seen.ss_flags & SS_DISABLE, 0) << way.name;
      ASSERT_TRUE(marked) << way.name;
      EXPECT_FALSE(holds_mark(seen.ss_sp)) << way.name << ": released with the thread";
    }
  }
}

// A thread starts, names itself and reads its name, as every log line does, while a library's
// constructor holds the loader on another thread.
TEST(ProjectThread, AThreadRunsAndNamesItselfWhileALibrarysConstructorHoldsTheLoader) {
  for (const auto& way : ways) {
    nimbo_test::ConstructorHeldLoad held(nimbo_test::built_held_constructor_module());
    ASSERT_TRUE(held.wait_entered(wait_limit)) << way.name;
    std::promise<std::string> ran;
    std::thread thread = way.start([&] {
      name_current_run_time_thread("run-held-time-0");
      ran.set_value(CrossedProcess::thread_name());
    });
    auto name = ran.get_future();
    const bool ran_while_held = name.wait_for(wait_limit) == std::future_status::ready;
    held.release();
    thread.join();
    EXPECT_TRUE(ran_while_held) << way.name;
    EXPECT_EQ(name.get(), "run-held-time-0") << way.name;
    EXPECT_TRUE(held.wait_loaded(wait_limit)) << way.name;
  }
}

}  // namespace
