/*
 * Checks the start-up call that takes a launch text as bytes and hands the resulting parameter
 * back through a setter callback. The level mapping is tested in this process, but the start-up
 * cases each run the vezudu_start scenario in a process of their own, because the first text fixes
 * the parameter for a whole process. A test passes its texts through environment variables, the
 * scenario makes two calls and prints bracketed values, and the test reads those by key along with
 * the log file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/vezudu_export.hpp"
#include "support/launch_text.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"

namespace {

using nimbo_shared_gibbon::nimbo_gibbon_native::service_export::convert_to_log_level;
using nimbo_shared_gibbon::nimbo_gibbon_native::service_export::VezuduParameterRequest;
using crossed_shared_zoviviroz::crossed_system_log::LevelFilter;
using ::testing::HasSubstr;
using ::testing::Not;

// Works as the accepting callback: target is the pointer given to the start-up call and must be a
// VezuduParameterRequest. Bytes that do not parse as that message give -1006, everything else 0.
std::int32_t strict_setter(void* target, const std::uint8_t* data, std::size_t length) {
  return static_cast<VezuduParameterRequest*>(target)->ParseFromArray(data, static_cast<int>(length)) ? 0 : -1006;
}
// Leaves the target untouched, so a refused call's message keeps its defaults.
std::int32_t refusing_setter(void*, const std::uint8_t*, std::size_t) { return -1006; }

TEST(ConvertToLogLevelTest, LaunchLevelsMapOneToOneOthersToDebug) {
  // 9 and 0 lie outside the launch range 1 to 6 and exercise the fallback.
  const std::vector<std::pair<int, LevelFilter>> cases = {
      {1, LevelFilter::Off},   {2, LevelFilter::Error}, {3, LevelFilter::Warn},  {4, LevelFilter::Info},
      {5, LevelFilter::Debug}, {6, LevelFilter::Trace}, {9, LevelFilter::Debug}, {0, LevelFilter::Debug}};
  for (const auto& [level, filter] : cases) EXPECT_EQ(convert_to_log_level(level), filter) << level;
}

VezuduParameterRequest rooted(const std::string& root, int level) {
  VezuduParameterRequest parameter;
  parameter.mutable_vezudu_directory_config()->set_service_rooting_directory_path(root);
  parameter.mutable_log_level_vezudu_info()->set_log_level_field(
      static_cast<business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum>(level));
  // Differs from the value seen when no text is read (1), so a printed 0 shows that the text
  // really arrived.
  parameter.set_console_log_output(false);
  return parameter;
}

// Two calls of a Vezudu element's start-up with the texts given in VEZUDU_ARG and VEZUDU_ARG_2.
NIMBO_PROBE_SCENARIO(vezudu_start) {
  // An unset variable gives a null pointer, passed with length 0, which the call has to accept as
  // having no text.
  const char* first = std::getenv("VEZUDU_ARG");
  const char* second = std::getenv("VEZUDU_ARG_2");
  VezuduParameterRequest parameter;
  const std::int32_t one = vezudu_export_10_initialize_with_arg(reinterpret_cast<const std::uint8_t*>(first),
                                                                first != nullptr ? std::strlen(first) : 0, &parameter, strict_setter);
  // A separate message for the second call, so whatever root it holds was put there by that call's
  // setter.
  VezuduParameterRequest again;
  // VEZUDU_REFUSE affects this call only; the first one always gets the strict setter.
  const std::int32_t two = vezudu_export_10_initialize_with_arg(reinterpret_cast<const std::uint8_t*>(second),
                                                                second != nullptr ? std::strlen(second) : 0, &again,
                                                                std::getenv("VEZUDU_REFUSE") ? refusing_setter : strict_setter);
  std::printf("results=[%d %d]\n", one, two);
  std::printf("root=[%s]\n", again.vezudu_directory_config().service_rooting_directory_path().c_str());
  std::printf("console=[%d]\n", parameter.console_log_output());
  std::printf("log=[%s]\n", crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path().c_str());
  std::fflush(stdout);
  return 0;
}

// Returns the first matching file's text, in no particular directory order. A directory that
// cannot be opened sets the error and gives an empty string, so a check for present text then
// fails while a check for absent text would pass.
std::string log_file_in(const std::string& directory) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.path().filename().string().starts_with("exec-")) return nimbo_test::read_text_file(entry.path());
  }
  return {};
}

TEST(VezuduExportTest, FirstTextFixesTheParameterForTheProcess) {
  nimbo_test::TempDirectory home;
  auto options = nimbo_test::rooted_at(home / "env");
  options.env["VEZUDU_ARG"] = gibbon_test::launch_text(rooted(home / "first", 4));
  // Differs from the first text in both root and level: had it taken effect, the root would end in
  // "second" and the Trace level would let the Debug record into the log.
  options.env["VEZUDU_ARG_2"] = gibbon_test::launch_text(rooted(home / "second", 6));
  const auto result = nimbo_test::run_probe("vezudu_start", options);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "results"), "0 0");
  // The scenario prints the root from the second call's message, so the second setter was given
  // the parameter of the first text.
  EXPECT_EQ(nimbo_test::printed(result.output, "root"), home / "first");
  EXPECT_EQ(nimbo_test::printed(result.output, "console"), "0");
  const std::string log = log_file_in(nimbo_test::printed(result.output, "log"));
  EXPECT_THAT(log, HasSubstr("arg parameter request: "));
  EXPECT_THAT(log, HasSubstr("x86_64-unknown-linux-gnu"));
  // Info level: the io_dbg record is a Debug one.
  EXPECT_THAT(log, Not(HasSubstr("io_dbg: ")));
  // The context is offered again by the second call.
  std::size_t offers = 0;
  for (std::size_t at = result.output.find(", set_rooting_with_input_context: "); at != std::string::npos;
       at = result.output.find(", set_rooting_with_input_context: ", at + 1)) {
    ++offers;
  }
  EXPECT_EQ(offers, 2U);
}

// An unreadable text is reported in the output but does not fail the call: both results stay 0 and
// the parameter keeps an empty root with console output on.
TEST(VezuduExportTest, TextThatDoesNotReadLeavesTheDefaults) {
  nimbo_test::TempDirectory home;
  auto options = nimbo_test::rooted_at(home.path());
  options.env["VEZUDU_ARG"] = "not hexadecimal";
  const auto result = nimbo_test::run_probe("vezudu_start", options);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("from_str_radix error: "));
  EXPECT_EQ(nimbo_test::printed(result.output, "results"), "0 0");
  EXPECT_EQ(nimbo_test::printed(result.output, "console"), "1");
  EXPECT_EQ(nimbo_test::printed(result.output, "root"), "");
}

TEST(VezuduExportTest, RefusingSetterGivesMinusOneAndItsIoRecord) {
  nimbo_test::TempDirectory home;
  auto options = nimbo_test::rooted_at(home.path());
  options.env["VEZUDU_REFUSE"] = "1";
  // The io_dbg record checked below is written at Debug level, so the log has to admit that level.
  options.args = {"--log-level=debug"};
  const auto result = nimbo_test::run_probe("vezudu_start", options);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // The setter's own code does not reach the caller: -1006 becomes -1 in the result and is found
  // only in the log.
  EXPECT_EQ(nimbo_test::printed(result.output, "results"), "0 -1");
  const std::string log = log_file_in(nimbo_test::printed(result.output, "log"));
  EXPECT_THAT(log, HasSubstr(": set_result launch_parameter error: -1006"));
  EXPECT_THAT(log, HasSubstr("io_dbg: vezudu_export_10_initialize_with_arg: input: i_proto_url_slice: "));
  EXPECT_THAT(log, HasSubstr("output: -1"));
}

}  // namespace
