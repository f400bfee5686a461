/*
 * Checks log records from their text up to the files and console lines they end in. The first
 * tests call BaseLog::record_text directly; the rest start a probe, because set-up changes state
 * shared by a whole process and would spoil the test that expects none. A probe gets a temporary
 * root, logs, and prints what the test cannot know, such as line numbers and the file name. The
 * test then compares the log file below that root, and the console output, with patterns built by
 * record_pattern.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_10.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_center.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_time_into_string.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_log;
using crossed_shared_zoviviroz::crossed_system_const::ContextInputGlobal;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedProcess;
using nimbo_test::ProbeOptions;
using nimbo_test::printed;
using crossed_shared_zoviviroz::crossed_system_log::LogThread;
using nimbo_test::rooted_at;
using nimbo_test::run_probe;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

namespace fs = std::filesystem;

// Microseconds have six digits and the offset is fixed at +0800, so a record stamped in another
// zone fails to match.
const std::string time_pattern = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}\\+0800";

// The record text that a statement of `file` at `line` makes, with the time as a pattern.
std::string record_pattern(const std::string& file, const std::string& line, const std::string& proc,
                           const std::string& rank, const std::string& message) {
  // The braces of the header are escaped because the result is a regular expression. The arguments
  // go in unescaped, so callers escape dots and the like themselves. A record closes with two line
  // breaks after the message, which the file comparisons rely on.
  return "\\{\n    \"time\": \"" + time_pattern + "\",\n    \"file\": \"" + file + ":" + line +
         "\",\n    \"proc\": \"" + proc + "\",\n    \"rank\": \"" + rank + "\"\n\\}\n" + message + "\n\n";
}

// On the main thread the last part equals the process id, so process 41 gives "41-main-41".
std::string main_proc() {
  const std::string pid = std::to_string(CrossedProcess::process_id());
  return pid + "-main-" + pid;
}

std::string today() {
  return *crossed_shared_zoviviroz::crossed_system_trait::TraitTimeIntoString::to_time_string_short_data(
      crossed_shared_zoviviroz::crossed_system_smooth::CrossedTimeString::current_time_local_or_utc());
}

// The one log file below the log directory of the probe's tree, as a path.
std::string only_log_file(const std::string& root) {
  const std::string log_root = root + "/shared-file-system/crisp-data-root/log";
  const auto files = nimbo_test::files_below(log_root);
  // With no file or several, the result is a text such as "<2 log files>" instead of a path, which
  // shows the count where a path was expected.
  return files.size() == 1 ? log_root + "/" + files.front() : "<" + std::to_string(files.size()) + " log files>";
}

}  // namespace

TEST(BaseLogRecord, TextOfOneRecord) {
  // The path loses its "library-data-" start and has its quotes escaped, since it stands inside a
  // quoted value. The message follows the header as plain text, so its quotes and line break stay
  // as they are.
  const LogRecord record{LogLevel::Warn, "two\nlines \"quoted\"", "library-data-zoviviroz/src/x/say \"hi\".cpp", 42};
  const auto text = BaseLog::record_text(record);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, MatchesRegex(record_pattern("zoviviroz/src/x/say \\\\\"hi\\\\\"\\.cpp", "42", main_proc(), "WARN",
                                                 "two\nlines \"quoted\"")));
}

TEST(BaseLogRecord, FiltersBySourceAndLevel) {
  struct Case {
    std::optional<std::string_view> file;
    LogLevel level;
    bool written;
  };
  // Project sources pass at the levels tried, down to Trace. A path below src/common needs a dot
  // in its last name: "README" fails, and so does "common.d/x", whose dot is in a directory.
  // Library sources such as boost pass from Warn upwards, and a missing file is refused even at
  // Error.
  const Case cases[] = {
      {"service/src/main.cpp", LogLevel::Trace, true},
      {"library-data-frog/src/common/a.hpp", LogLevel::Debug, true},
      {"library-data-frog/src/common/README", LogLevel::Error, false},
      {"library-data-frog/src/common.d/x", LogLevel::Error, false},
      {std::nullopt, LogLevel::Error, false},
      {"/usr/include/boost/asio/impl.hpp", LogLevel::Warn, true},
      {"/usr/include/boost/asio/impl.hpp", LogLevel::Error, true},
      {"/usr/include/boost/asio/impl.hpp", LogLevel::Info, false},
      {"build/_deps/fetched/src/x.cpp", LogLevel::Info, false},
      {"/home/ci/build/_deps/fetched/src/x.cpp", LogLevel::Debug, false},
  };
  for (const auto& c : cases) {
    // A refused record shows as an empty optional, not as an empty text.
    EXPECT_EQ(BaseLog::record_text(LogRecord{c.level, "m", c.file, 1}).has_value(), c.written)
        << c.file.value_or("<none>") << " " << level_name(c.level);
  }
}

TEST(BaseLogRecord, LocationAndProcessParts) {
  const auto without_line = BaseLog::record_text(LogRecord{LogLevel::Info, "m", "service/a.cpp", std::nullopt});
  EXPECT_THAT(*without_line, HasSubstr("\"file\": \"service/a.cpp:0\""));
  std::string unnamed;
  // The record is made on a fresh thread that was given no name, so the middle part of the main
  // thread's form is absent and proc is the process id and a number.
  std::thread([&] { unnamed = *BaseLog::record_text(LogRecord{LogLevel::Error, "m", "service/a.cpp", 3}); }).join();
  EXPECT_THAT(unnamed, MatchesRegex("(.|\n)*\"proc\": \"" + std::to_string(CrossedProcess::process_id()) +
                                    "-[0-9]+\",\n(.|\n)*"));
  struct Case {
    LogLevel level;
    const char* rank;
  };
  for (const auto& c : {Case{LogLevel::Error, "ERROR"}, Case{LogLevel::Warn, "WARN"}, Case{LogLevel::Info, "INFO"},
                        Case{LogLevel::Debug, "DEBUG"}, Case{LogLevel::Trace, "TRACE"}}) {
    EXPECT_THAT(*BaseLog::record_text(LogRecord{c.level, "m", "a.cpp", 1}), HasSubstr(std::string("\"rank\": \"") + c.rank));
  }
}

TEST(BaseLogRecord, LevelAndFilterNames) {
  EXPECT_EQ(filter_name(LevelFilter::Off), "Off");
  EXPECT_EQ(filter_name(LevelFilter::Trace), "Trace");
  // Launch levels run from 1 for Off to 6 for Trace; the neighbours 0 and 7 yield no filter
  // instead of being clamped.
  EXPECT_EQ(filter_from_launch_level(1), LevelFilter::Off);
  EXPECT_EQ(filter_from_launch_level(6), LevelFilter::Trace);
  EXPECT_EQ(filter_from_launch_level(0), std::nullopt);
  EXPECT_EQ(filter_from_launch_level(7), std::nullopt);
}

// This runs in the test process itself, so it holds as long as no test here sets up logging
// outside a probe.
TEST(BaseLogFacade, NothingIsLoggedBeforeSetUp) {
  EXPECT_EQ(LogFacade::max_level(), LevelFilter::Off);
  EXPECT_EQ(LogFacade::logger(), nullptr);
  EXPECT_FALSE(LogFacade::enabled(LogLevel::Error));
}

// The start-up's order: the launch context, then the explicit set-up, then the error paths'
// check_log_init.
NIMBO_PROBE_SCENARIO(startup_logging) {
  // The context comes first because the log directory is derived from it; the test expects the
  // file below PROBE_ROOT.
  crossed_shared_zoviviroz::crossed_system_const::set_rooting_with_input_context(
      ContextInputGlobal::from_rooting_suffix_time_path(std::getenv("PROBE_ROOT"), std::string("suffix"), std::string("t")));
  // The first set-up wins. The Trace build after it must change nothing, which shows in the
  // missing debug record and in the single "log build result" record of the file.
  BaseLogBuilder().console_object().build_with_level_filter(LevelFilter::Info);
  BaseLogBuilder().build_with_level_filter(LevelFilter::Trace);
  BaseLogBuilder::check_log_init();
  // This text bypasses the record format: the file gets it bare, without a line break, while the
  // console gets one added.
  BaseLogBuilder::log_message_for_error("direct text");
  // __LINE__ + 1 has to name the logging statement, so nothing may be put between this line and
  // the next. The same goes for warn_line below.
  const auto info_line = __LINE__ + 1;
  NIMBO_LOG_INFO("hello {}", "world");
  NIMBO_LOG_DEBUG("not written {}", 1);
  const auto warn_line = __LINE__ + 1;
  NIMBO_LOG_WARN("two\nlines \"{}\"", "quoted");
  std::printf("info_line=[%u]\nwarn_line=[%u]\n", info_line, warn_line);
  std::printf("file_name=[%s]\n", BaseLogBuilder::file_log_path().c_str());
  return 0;
}

TEST(BaseLogSetUp, StartUpRecordsAreWrittenByteForByte) {
  nimbo_test::TempDirectory temp;
  // The probe is rooted at the "env" subdirectory while PROBE_ROOT names its parent. Finding the
  // log below the parent shows that the explicit context decides.
  auto options = rooted_at(temp.path() + "/env");
  options.env["PROBE_ROOT"] = temp.path();
  const auto result = run_probe("startup_logging", options);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const std::string pid_proc = "[0-9]+-main-[0-9]+";
  // The last directory joins the suffix and the time given to the context: "suffix" and "t" make
  // "suffix-t".
  const std::string log_directory = temp.path() + "/shared-file-system/crisp-data-root/log/suffix-t";
  const std::string file_name = printed(result.output, "file_name");
  EXPECT_THAT(file_name, MatchesRegex("exec-library-data-zoviviroz-tests-base_log_test\\.[0-9]+\\.log\\." + today() + "\\.txt"));
  const std::string text = nimbo_test::read_text_file(log_directory + "/" + file_name);
  const std::string cached = temp.path() + "/shared-file-system/crisp-data-root/data-cached";
  const std::string source = "zoviviroz/tests/base_log_test\\.cpp";
  // MatchesRegex must match the whole file, so an extra record, such as the debug one or a second
  // build report, fails the test. "direct text" is followed at once by the next record's brace,
  // since it brings no line break.
  EXPECT_THAT(text, MatchesRegex(
                        record_pattern("zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_log/base_log_builder\\.cpp",
                                       "[0-9]+", pid_proc, "INFO", "log build result: Ok\\(\\(\\)\\), level: Info, " + cached) +
                            "direct text" +
                            record_pattern(source, printed(result.output, "info_line"), pid_proc, "INFO",
                                           "hello world") +
                            record_pattern(source, printed(result.output, "warn_line"), pid_proc, "WARN",
                                           "two\nlines \"quoted\"")))
      << text;
  // The console got each record with one more line break, and the lazy set-up's report.
  EXPECT_THAT(result.output, HasSubstr("\"rank\": \"INFO\"\n}\nhello world\n\n\n"));
  // The report appears although logging is already set up: check_log_init still looks for the
  // option.
  EXPECT_THAT(result.output, HasSubstr("log-level not found, use default: Debug\n"));
  EXPECT_THAT(result.output, HasSubstr("direct text\n"));
}

NIMBO_PROBE_SCENARIO(lazy_logging) {
  // No explicit build comes before this call, so the level is taken from the probe's --log-level
  // argument.
  BaseLogBuilder::check_log_init();
  NIMBO_LOG_INFO("info record");
  NIMBO_LOG_DEBUG("debug record");
  NIMBO_LOG_TRACE("trace record");
  std::printf("level=[%s]\n", std::string(filter_name(LogFacade::max_level())).c_str());
  return 0;
}

TEST(BaseLogSetUp, LazySetUpTakesTheLevelOption) {
  struct Case {
    std::vector<std::string> args;
    const char* level;
    bool reports_missing;
  };
  // White space around the value is trimmed, but "INFO" and "off" are not accepted and fall back
  // to Debug. An empty value falls back too, without a report; the report belongs to the case
  // where the option is absent.
  const Case cases[] = {
      {{"--log-level=info"}, "Info", false},      {{"--log-level=  info\t"}, "Info", false},
      {{"--log-level=trace"}, "Trace", false},    {{"--log-level=INFO"}, "Debug", false},
      {{"--log-level=off"}, "Debug", false},      {{"--log-level="}, "Debug", false},
      {{}, "Debug", true},
  };
  for (const auto& c : cases) {
    nimbo_test::TempDirectory temp;
    const auto result = run_probe("lazy_logging", rooted_at(temp.path(), c.args));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(printed(result.output, "level"), c.level);
    EXPECT_EQ(result.output.find("log-level not found, use default: Debug\n") != std::string::npos, c.reports_missing);
    const std::string text = nimbo_test::read_text_file(only_log_file(temp.path()));
    EXPECT_THAT(text, HasSubstr("info record"));
    // Info hides the debug record, Debug shows it, and the trace record needs Trace. The expected
    // level name thus gives the expected content of the file.
    EXPECT_EQ(text.find("debug record") != std::string::npos, std::string(c.level) != "Info");
    EXPECT_EQ(text.find("trace record") != std::string::npos, std::string(c.level) == "Trace");
    // Console and file both get the records.
    EXPECT_THAT(result.output, HasSubstr("\ninfo record\n\n\n"));
  }
}

NIMBO_PROBE_SCENARIO(quiet_console) {
  crossed_shared_zoviviroz::crossed_system_const::set_rooting_with_input_context(
      ContextInputGlobal::from_rooting_suffix_time_path(std::getenv("PROBE_ROOT"), {}, {}));
  // Without console_object the records go to the file alone.
  BaseLogBuilder().build_with_level_filter(LevelFilter::Warn);
  NIMBO_LOG_INFO("info record");
  NIMBO_LOG_ERROR("error record");
  BaseLogBuilder::log_message_for_error("for error");
  return 0;
}

TEST(BaseLogSetUp, FileOnlySetUpPrintsNoRecords) {
  nimbo_test::TempDirectory temp;
  auto options = rooted_at(temp.path() + "/env");
  options.env["PROBE_ROOT"] = temp.path();
  const auto result = run_probe("quiet_console", options);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_THAT(result.output, Not(HasSubstr("error record")));
  // log_message_for_error prints to the console even though this set-up has no console output for
  // records.
  EXPECT_THAT(result.output, HasSubstr("for error\n"));
  const std::string text = nimbo_test::read_text_file(only_log_file(temp.path()));
  // The record's two closing line breaks are followed directly by the bare text.
  EXPECT_THAT(text, HasSubstr("\nerror record\n\nfor error"));
  EXPECT_THAT(text, Not(HasSubstr("info record")));
  // The build report is itself an Info record, so a Warn filter drops it.
  EXPECT_THAT(text, Not(HasSubstr("log build result")));
}

NIMBO_PROBE_SCENARIO(direct_before_set_up) {
  BaseLogBuilder::log_message_for_error("first");
  BaseLogBuilder::log_message_to_file("second");
  std::printf("level=[%s]\n", std::string(filter_name(LogFacade::max_level())).c_str());
  return 0;
}

TEST(BaseLogDirect, WritesWithoutAnySetUp) {
  nimbo_test::TempDirectory temp;
  const auto result = run_probe("direct_before_set_up", rooted_at(temp.path()));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // Writing directly does not set up logging as a side effect: the level is still Off afterwards.
  EXPECT_EQ(printed(result.output, "level"), "Off");
  EXPECT_THAT(result.output, HasSubstr("\nfirst\n"));
  // Neither call adds a separator in the file, so "first" and "second" run together.
  EXPECT_EQ(nimbo_test::read_text_file(only_log_file(temp.path())), "firstsecond");
}

NIMBO_PROBE_SCENARIO(log_directory_blocked) {
  const std::string log = crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path();
  // The directory may exist already, so it is removed to make room for a regular file of the same
  // name. Appending below that path then has to fail.
  std::filesystem::remove_all(log);
  nimbo_test::write_text_file(log, "a file where the directory should be");
  BaseLogBuilder::log_message_to_file("lost");
  // The report is a console line of the log thread; this line comes after it.
  LogThread::flush();
  std::printf("still running\n");
  return 0;
}

TEST(BaseLogDirect, UnwritableLogDirectoryIsReportedOnTheConsole) {
  nimbo_test::TempDirectory temp;
  const auto result = run_probe("log_directory_blocked", rooted_at(temp.path()));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // The append's located failure names the log file; then the process goes on.
  EXPECT_THAT(result.output, MatchesRegex("(.|\n)*zoviviroz/src/common/[^\n]*\\.cpp:[0-9]+: append_to_file_result error: "
                                          "[^\n]*/exec-library-data-zoviviroz-tests-base_log_test\\.[^\n]*\n(.|\n)*"
                                          "\nstill running\n(.|\n)*"));
}

NIMBO_PROBE_SCENARIO(build_tool_file_name) {
  std::printf("file_name=[%s]\n", BaseLogBuilder::file_log_path().c_str());
  return 0;
}

TEST(BaseLogDirect, FileNameOfABuildToolRun) {
  nimbo_test::TempDirectory temp;
  auto options = rooted_at(temp.path());
  // With these build variables present, the file name starts with "build." and the target instead
  // of "exec-".
  options.env["CRISP_TARGET_ARCH"] = "x86_64";
  options.env["CRISP_TARGET_OS"] = "linux";
  options.env["CRISP_TARGET_ENV"] = "gnu";
  options.env["TARGET_BUILDING"] = "x86_64-unknown-linux-gnu";
  const auto same = run_probe("build_tool_file_name", options);
  EXPECT_THAT(printed(same.output, "file_name"),
              MatchesRegex("build\\.x86_64-unknown-linux-gnu\\.library-data-zoviviroz-tests-base_log_test\\.[0-9]+\\.log\\." +
                           today() + "\\.txt"));
  // An empty optional removes the variable instead of setting it to an empty text. The name then
  // carries "not-support-target" and the console reports the variable as not present.
  options.env["TARGET_BUILDING"] = std::nullopt;
  const auto missing = run_probe("build_tool_file_name", options);
  EXPECT_THAT(printed(missing.output, "file_name"), StartsWith("build.not-support-target.library-data-zoviviroz-tests"));
  EXPECT_THAT(missing.output, HasSubstr("NotPresent: TARGET_BUILDING\n"));
}

NIMBO_PROBE_SCENARIO(writer_task_until_final_wait) {
  using namespace crossed_shared_zoviviroz::crossed_system_run_time;
  // Set-up leaves one live task at basic priority, the one that takes records from the queue.
  BaseLogBuilder::check_log_init();
  std::printf("basic_tasks=[%zu]\n", ConstTaskCenter::live_task_ids(ConstTaskInfo::basic_priority)->size());
  // The wait has to return without error even though that task was running when it began. If the
  // queue stayed open, the task would have no reason to end.
  const auto waited = base_wait_on_10();
  std::printf("waited=[%s]\n", waited ? "ok" : waited.error().to_string().c_str());
  // The queue is dropped here after the wait has returned; the count that follows must be 0.
  BaseLog::once_ref_atomic_drop_log_msg_queue();
  std::printf("after=[%zu]\n", ConstTaskCenter::live_task_ids(ConstTaskInfo::basic_priority)->size());
  return 0;
}

TEST(BaseLogWriterTask, LivesUntilTheFinalWaitClosesItsQueue) {
  nimbo_test::TempDirectory temp;
  const auto result = run_probe("writer_task_until_final_wait", rooted_at(temp.path()));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(printed(result.output, "basic_tasks"), "1");
  EXPECT_EQ(printed(result.output, "waited"), "ok");
  EXPECT_EQ(printed(result.output, "after"), "0");
}

NIMBO_PROBE_SCENARIO(racing_check_log_init) {
  std::vector<std::thread> threads;
  std::atomic<int> lost = 0;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      BaseLogBuilder::check_log_init();
      // A caller that returned while another thread was still setting up would find no logger, or
      // one that is switched off. Such callers are counted, and the count becomes the exit code,
      // so 0 means that none came back early.
      if (LogFacade::logger() == nullptr || !LogFacade::enabled(LogLevel::Error)) ++lost;
      NIMBO_LOG_ERROR("racing record");
    });
  }
  for (auto& thread : threads) thread.join();
  return lost.load();
}

TEST(BaseLogSetUp, RacingCallersWaitForTheSetUp) {
  nimbo_test::TempDirectory temp;
  const auto result = run_probe("racing_check_log_init", rooted_at(temp.path()));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  const std::string text = nimbo_test::read_text_file(only_log_file(temp.path()));
  int records = 0;
  // The count must be exactly 8, one record for each thread, so both a lost record and one written
  // twice are noticed.
  for (auto at = text.find("\nracing record\n"); at != std::string::npos; at = text.find("\nracing record\n", at + 1)) ++records;
  EXPECT_EQ(records, 8);
}

namespace {
// A writer that fails on both the coroutine path and the direct one. The error carries the place
// where it was made, which is why the expected report names this source file.
class RefusingWriter final : public TraitBaseLogWriter<std::string> {
 public:
  boost::asio::awaitable<crossed_shared_zoviviroz::crossed_error_system::CrateVoid> generate_log_future(std::string) const override {
    co_return crossed_shared_zoviviroz::crossed_error_system::located_error("writer error: refused");
  }
  crossed_shared_zoviviroz::crossed_error_system::CrateVoid generate_log_closure(std::string) const override {
    return crossed_shared_zoviviroz::crossed_error_system::located_error("writer error: refused");
  }
};
}  // namespace

NIMBO_PROBE_SCENARIO(failing_writer) {
  // The text passed on is a full record ending in "message" and two line breaks, 9 characters in
  // all. Starting 9 from the end and taking 7 gives "message".
  auto second = BaseLogWriter<std::string>::from_info_consumer_sync(std::make_shared<const std::function<void(std::string)>>(
      [](std::string text) { std::printf("second writer=[%s]\n", text.substr(text.size() - 9, 7).c_str()); }));
  // The refusing writer stands first, so output from the second one proves that the failure did
  // not stop the loop over the list.
  const BaseLog log(LogWriterList{std::make_shared<RefusingWriter>(),
                                  std::make_shared<BaseLogWriter<std::string>>(std::move(second))});
  log.log(LogRecord{LogLevel::Info, "message", "service/a.cpp", 1});
  return 0;
}

TEST(BaseLogWriterFailure, IsReportedAndTheNextWriterStillRuns) {
  nimbo_test::TempDirectory temp;
  const auto result = run_probe("failing_writer", rooted_at(temp.path()));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const std::string report_pattern = "generate_log_closure error: zoviviroz/tests/base_log_test\\.cpp:[0-9]+: writer error: refused";
  EXPECT_THAT(result.output, MatchesRegex("(.|\n)*" + report_pattern + "\n(.|\n)*"));
  EXPECT_THAT(result.output, HasSubstr("second writer=[message]\n"));
  // The second writer prints to the console and leaves the file alone, so the report is the file's
  // whole content. It has no line break there, while the console copy does.
  EXPECT_THAT(nimbo_test::read_text_file(only_log_file(temp.path())), MatchesRegex(report_pattern));
}
