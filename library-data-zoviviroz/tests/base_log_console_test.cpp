#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "support/process_probe.hpp"

using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;

TEST(ConsoleLine, EachTextBecomesOneLine) {
  struct Case {
    const char* text;
    const char* printed;
  };
  const Case cases[] = {{"", "\n"}, {"hello", "hello\n"}, {"ends\n", "ends\n\n"}};
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    BaseLogBuilder::log_message_to_console(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

// Standard output is a pipe whose reader has gone away, and SIGPIPE has its default action.
NIMBO_PROBE_SCENARIO(console_reader_gone) {
  std::signal(SIGPIPE, SIG_DFL);
  int ends[2];
  if (::pipe(ends) != 0) return 2;
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
  ::close(ends[0]);
  BaseLogBuilder::log_message_to_console("nobody reads this");
  ::dup2(saved, STDOUT_FILENO);
  sigset_t pending;
  sigpending(&pending);
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  std::printf("went_on=[yes]\npending=[%d]\nblocked=[%d]\n", sigismember(&pending, SIGPIPE),
              sigismember(&blocked, SIGPIPE));
  return 0;
}

TEST(ConsoleLine, ClosedReaderLosesTheLineAndTheProcessGoesOn) {
  const auto result = nimbo_test::run_probe("console_reader_gone");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "went_on"), "yes");
  EXPECT_EQ(nimbo_test::printed(result.output, "pending"), "0") << "the write's SIGPIPE is taken back";
  EXPECT_EQ(nimbo_test::printed(result.output, "blocked"), "0") << "the signal mask is restored";
}

// Not inlined, so that it is a frame of its own.
[[gnu::noinline]] std::string trace_from_named_frame() {
  std::string trace = BaseLogBuilder::back_trace_string();
  asm volatile("");
  return trace;
}

TEST(Backtrace, FramesNameTheirFunctionFileAndLine) {
  // The executable exports no symbols, so only its debug information can name this frame.
  const std::string trace = trace_from_named_frame();
  EXPECT_NE(trace.find("trace_from_named_frame"), std::string::npos) << trace;
  EXPECT_TRUE(std::regex_search(trace, std::regex(R"(base_log_console_test\.cpp:\d+)"))) << trace;
  // From a thread of its own too, before any logging set-up.
  std::string other;
  std::thread([&] { other = trace_from_named_frame(); }).join();
  EXPECT_NE(other.find("trace_from_named_frame"), std::string::npos) << other;
}

TEST(Backtrace, HasFramesAndNoUserMarkers) {
  const std::string trace = BaseLogBuilder::back_trace_string();
  EXPECT_GE(std::count(trace.begin(), trace.end(), '\n'), 3);
  EXPECT_EQ(trace.find("orvel-"), std::string::npos);
  EXPECT_EQ(trace.find("orvel_"), std::string::npos);
}
