#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <future>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/console_line_queue.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"
#include "nimbo_test/console_capture.hpp"

using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_log::ConsoleLineQueue;
using crossed_shared_zoviviroz::crossed_system_log::LevelFilter;
using namespace std::chrono_literals;

TEST(ConsoleLine, EachTextBecomesOneLine) {
  struct Case {
    const char* text;
    const char* printed;
  };
  const Case cases[] = {{"", "\n"}, {"hello", "hello\n"}, {"ends\n", "ends\n\n"}};
  for (const auto& c : cases) {
    nimbo_test::capture_stdout();
    BaseLogBuilder::log_message_to_console(c.text);
    EXPECT_EQ(nimbo_test::captured_stdout(), c.printed);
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
  ConsoleLineQueue::flush();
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

// Standard output is a pipe that nobody reads until every record is logged: logging goes on,
// the lines past the buffer are counted, and the kept line still arrives.
NIMBO_PROBE_SCENARIO(console_reader_lags) {
  int ends[2];
  if (::pipe(ends) != 0) return 2;
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
  BaseLogBuilder().console_object().build_with_level_filter(LevelFilter::Info);
  const std::string filler(1000, 'x');
  auto logging = std::async(std::launch::async, [&] {
    for (int record = 0; record < 3000; ++record) NIMBO_LOG_INFO("record {} {}", record, filler);
    BaseLogBuilder::log_message_to_console_kept("the report line");
  });
  const bool logged = logging.wait_for(60s) == std::future_status::ready;
  std::string read;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(got));
  });
  if (logged) ConsoleLineQueue::flush();
  ::dup2(saved, STDOUT_FILENO);
  if (logged) reader.join(); else reader.detach();
  const std::regex note(R"((\d+) console lines dropped\n)");
  std::smatch found;
  const bool noted = std::regex_search(read, found, note);
  std::printf("logged=[%s]\nnoted=[%s]\ncounted=[%s]\nreport=[%s]\n", logged ? "yes" : "no", noted ? "yes" : "no",
              noted && std::stoull(found[1]) == ConsoleLineQueue::dropped_total() ? "yes" : "no",
              read.find("the report line\n") != std::string::npos ? "yes" : "no");
  std::fflush(stdout);
  if (!logged) ::_exit(0);
  return 0;
}

TEST(ConsoleLine, AReaderThatLagsCostsLinesNotTheLoggingThreads) {
  const nimbo_test::TempDirectory temp;
  const auto result = nimbo_test::run_probe("console_reader_lags", nimbo_test::rooted_at(temp.path()));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "logged"), "yes") << "logging waited for the reader";
  EXPECT_EQ(nimbo_test::printed(result.output, "noted"), "yes");
  EXPECT_EQ(nimbo_test::printed(result.output, "counted"), "yes") << "the note counts every dropped line";
  EXPECT_EQ(nimbo_test::printed(result.output, "report"), "yes") << "the kept line is never dropped";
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
