/*
 * Checks how log lines reach standard output and how stack traces get their function names. Simple
 * cases capture stdout around a call in the test process, while the scenarios that break or stall
 * stdout, or write a log file, run as separate probes started by run_probe. A probe reports
 * through key=[value] lines, which the test picks out by key, and through its exit code. Since a
 * log thread does the writing, code that redirects stdout or ends the process calls
 * LogThread::flush first, or the line could land elsewhere or be lost.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_log/back_trace_text.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"
#include "support/process_probe.hpp"
#include "support/run_time_support.hpp"
#include "support/temp_directory.hpp"
#include "nimbo_test/console_capture.hpp"

using crossed_shared_zoviviroz::crossed_system_log::BackTraceText;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_log::LogThread;
using crossed_shared_zoviviroz::crossed_system_log::LevelFilter;
using namespace std::chrono_literals;

TEST(ConsoleLine, EachTextBecomesOneLine) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // The line break is added without looking at the text: an empty text prints one, and "ends\n"
  // comes out with two.
  const Case cases[] = {{"", "\n"}, {"hello", "hello\n"}, {"ends\n", "ends\n\n"}};
  for (const auto& c : cases) {
    nimbo_test::capture_stdout();
    BaseLogBuilder::log_message_to_console(c.text);
    EXPECT_EQ(nimbo_test::captured_stdout(), c.printed);
  }
}

// Standard output is a pipe whose reader has gone away, and SIGPIPE has its default action.
NIMBO_PROBE_SCENARIO(console_reader_gone) {
  // A parent process may have left SIGPIPE ignored, and that setting is inherited. With the
  // default action a stray signal kills the probe, so reaching the end proves something.
  std::signal(SIGPIPE, SIG_DFL);
  int ends[2];
  if (::pipe(ends) != 0) return 2;
  // The original stdout is kept because the results below have to go to the test, not into the
  // broken pipe.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
  ::close(ends[0]);
  BaseLogBuilder::log_message_to_console("nobody reads this");
  // The write must have been tried before stdout is restored, or the line would go to the good
  // descriptor and no SIGPIPE would arise.
  LogThread::flush();
  ::dup2(saved, STDOUT_FILENO);
  sigset_t pending;
  sigpending(&pending);
  sigset_t blocked;
  // With a null new set the call changes nothing and just reads the current mask.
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
  // 3000 records of over 1000 bytes make about 3 MB, far more than a pipe holds, so the writing
  // stalls while nobody reads.
  const std::string filler(1000, 'x');
  auto logging = std::async(std::launch::async, [&] {
    for (int record = 0; record < 3000; ++record) NIMBO_LOG_INFO("record {} {}", record, filler);
    BaseLogBuilder::log_message_to_console_kept("the report line");
  });
  // The wait has a limit so that logging which blocks on the pipe is reported as logged=[no]
  // instead of hanging the probe.
  const bool logged = logging.wait_for(60s) == std::future_status::ready;
  std::string read;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(got));
  });
  // Order matters: the flush gets the kept line and the note into the pipe while the reader drains
  // it. Restoring stdout then closes the last write end, which makes read return 0 and lets the
  // join below finish.
  if (logged) LogThread::flush();
  ::dup2(saved, STDOUT_FILENO);
  if (logged) reader.join(); else reader.detach();
  const std::regex note(R"((\d+) console lines dropped\n)");
  std::smatch found;
  // The first note found must carry the whole count, since it is compared with the total of
  // LogThread::dropped_console_lines.
  const bool noted = std::regex_search(read, found, note);
  std::printf("logged=[%s]\nnoted=[%s]\ncounted=[%s]\nreport=[%s]\n", logged ? "yes" : "no", noted ? "yes" : "no",
              noted && std::stoull(found[1]) == LogThread::dropped_console_lines() ? "yes" : "no",
              read.find("the report line\n") != std::string::npos ? "yes" : "no");
  std::fflush(stdout);
  // Returning would run the destructor of the std::async future, which waits for the stuck logging
  // task. _exit skips that, and also skips flushing stdio, hence the fflush before it.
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

TEST(ConsoleLine, AForkedChildWritesItsOwnLines) {
  // The log thread of this process is running.
  nimbo_test::capture_stdout();
  BaseLogBuilder::log_message_to_console("parent line");
  EXPECT_EQ(nimbo_test::captured_stdout(), "parent line\n");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // fork copies just the calling thread, so the child starts without a running log thread and
  // still has to get its line out.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    BaseLogBuilder::log_message_to_console("child line");
    // _Exit runs no exit handlers, so the line must be written by now. Leaving this way also keeps
    // the child from going on with the test run.
    LogThread::flush();
    std::_Exit(0);
  }
  ::close(ends[1]);
  std::string read;
  char buffer[4096];
  // The loop ends when no write end is open any more: the parent has closed its own above, and the
  // child's go away when it exits.
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(got));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(read, "child line\n");
}

// Not inlined, so that it is a frame of its own.
[[gnu::noinline]] std::string trace_from_named_frame() {
  // The result is held in a local and followed by an empty asm statement so that the call is not
  // the last act of the function. As a tail call it could replace this frame, and the name would
  // be missing from the trace.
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

[[gnu::noinline]] std::string deferred_from_named_frame() {
  std::string trace = BaseLogBuilder::back_trace_deferred();
  asm volatile("");
  return trace;
}

TEST(Backtrace, ADeferredTraceIsNamedWhenTheLogThreadWritesIt) {
  // The deferred form holds a short placeholder instead of frames. The leading text takes 20
  // bytes, so the limit of 64 leaves at most 43 for it.
  const std::string text = "failure with trace:\n" + deferred_from_named_frame();
  EXPECT_EQ(text.find("deferred_from_named_frame"), std::string::npos) << "nothing is named on the calling thread";
  EXPECT_LT(text.size(), 64U);

  nimbo_test::capture_stdout();
  BaseLogBuilder::log_message_to_console(text);
  const std::string printed = nimbo_test::captured_stdout();
  // The first frame, numbered 0, stands exactly where the placeholder was, right after the text's
  // own line break.
  EXPECT_TRUE(printed.starts_with("failure with trace:\n0: ")) << printed;
  EXPECT_NE(printed.find("deferred_from_named_frame"), std::string::npos) << printed;
  EXPECT_TRUE(std::regex_search(printed, std::regex(R"(base_log_console_test\.cpp:\d+)"))) << printed;

  // A text that merely looks like a placeholder stays as it is.
  const std::string foreign = "\x1E" "back-trace:999999\x1F and \x1E" "other\x1F";
  // One text has the marker bytes and the word but the number 999999, the other has a different
  // word; both must come back byte for byte.
  EXPECT_EQ(BackTraceText::with_named(foreign), foreign);
}

NIMBO_PROBE_SCENARIO(deferred_trace_in_the_log_file) {
  BaseLogBuilder::log_message_to_file("before\n");
  // The trace sits between two plain texts, so the file shows that replacing the placeholder
  // leaves its neighbours whole.
  BaseLogBuilder::log_message_to_file("trace:\n" + deferred_from_named_frame());
  BaseLogBuilder::log_message_to_file("after\n");
  LogThread::flush();
  return 0;
}

TEST(Backtrace, ADeferredTraceReachesTheLogFileNamed) {
  const nimbo_test::TempDirectory temp;
  const auto result = nimbo_test::run_probe("deferred_trace_in_the_log_file", nimbo_test::rooted_at(temp.path()));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const std::string log = nimbo_test::log_text_below(temp.path());
  EXPECT_NE(log.find("before\n"), std::string::npos) << log;
  EXPECT_NE(log.find("trace:\n0: "), std::string::npos) << log;
  EXPECT_NE(log.find("deferred_from_named_frame"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1E'), std::string::npos) << "no placeholder is left";
}

TEST(Backtrace, HasFramesAndNoUserMarkers) {
  const std::string trace = BaseLogBuilder::back_trace_string();
  // Frames end in line breaks, so three of them mean at least three frames.
  EXPECT_GE(std::count(trace.begin(), trace.end(), '\n'), 3);
  EXPECT_EQ(trace.find("orvel-"), std::string::npos);
  EXPECT_EQ(trace.find("orvel_"), std::string::npos);
}
