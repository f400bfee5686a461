/*
 * Checks how options of the form --name=value are picked out of arguments, how unsigned numbers
 * are parsed, and what the process reports about itself, its threads and its environment. Most
 * option tests pass the arguments in directly. The real command line is fixed when a process
 * starts, so the last test launches the print_arguments scenario as a child with chosen arguments
 * and reads its output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_thread_name.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "support/process_probe.hpp"

using crossed_shared_zoviviroz::crossed_system_smooth::CrossedProcess;
using crossed_shared_zoviviroz::crossed_system_smooth::ProgramInput;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;

TEST(ProgramInput, OptionValuesByName) {
  // Blanks around a whole argument are dropped, U+3000 included, but those after the equals sign
  // belong to the value. The equals sign must follow the name directly, so --log-levels=x is no
  // match for log-level, and neither is a single dash.
  const std::vector<std::string> args = {"/bin/service",   "  --log-level=info  ", "--log-level= second",
                                         "--log-levelx=1", "-log-level=z",         "--log-levels=x",
                                         "ABCDEF",         "--flag=A",             "\u3000--flag=B\t",
                                         "--empty=",       "--LOG-LEVEL=upper"};
  struct Case {
    const char* name;
    std::vector<std::string> values;
  };
  // An option given without text yields one empty value, whereas an absent option yields no
  // values; case matters in names.
  const Case cases[] = {{"log-level", {"info", " second"}},
                        {"flag", {"A", "B"}},
                        {"empty", {""}},
                        {"log-levelx", {"1"}},
                        {"missing", {}},
                        {"LOG-LEVEL", {"upper"}}};
  for (const auto& c : cases) EXPECT_EQ(ProgramInput::filter_prefix_values(args, c.name), c.values) << c.name;
  EXPECT_EQ(*ProgramInput::first_prefix_value(args, "log-level"), "info");
}

TEST(ProgramInput, AbsentOptionNamesItself) {
  const auto missing = ProgramInput::first_prefix_value({"--other=1"}, "log-level");
  ASSERT_FALSE(missing);
  // The message holds two positions: first where the empty result was turned into an error, then
  // where the option was looked up.
  EXPECT_THAT(missing.error().to_string(),
              MatchesRegex(".*trait_option_result\\.cpp:[0-9]+: .* is empty at position: "
                           "zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_smooth/program_input\\.cpp:"
                           "[0-9]+: arg prefix not found: log-level"));
}

TEST(ProgramInput, UnsignedValues) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // 18446744073709551615 is 2^64 - 1, the largest value; one more is an error, not a wrap to 0. A
  // single leading plus and leading zeros are accepted, blanks are not trimmed, and an empty
  // optional marks text that must fail.
  const Case cases[] = {{"+42", 42},  {"0042", 42},   {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
                        {"-1", {}},   {" 42", {}},    {"4.2", {}},
                        {"", {}},     {"+", {}},      {"18446744073709551616", {}},
                        {"42 ", {}},  {"++1", {}},    {"0x10", {}}};
  for (const auto& c : cases) {
    const auto parsed = ProgramInput::parse_usize(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.value);
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_THAT(parsed.error().to_string(),
                  MatchesRegex(".*program_input\\.cpp:[0-9]+: usize parse error: .*, radix: 10"));
      // Searched as plain text because inputs such as ++1 hold characters with a meaning in a
      // regex.
      EXPECT_THAT(parsed.error().to_string(), HasSubstr(std::string("usize parse error: ") + c.text + ", radix: 10"));
    }
  }
}

TEST(CrossedProcess, Facts) {
  EXPECT_EQ(CrossedProcess::process_id(), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(CrossedProcess::atomic_u64_size(), 8u);
  struct Case {
    std::size_t count;
    std::size_t fixed;
  };
  constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
  // Rounds up to a multiple of 8: 9 becomes 16. For 2^64 - 1 the next multiple does not fit, so
  // the result is held at 2^64 - 8, the highest one that does.
  const Case cases[] = {{0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {1000001, 1000008}, {largest, largest - 7}};
  for (const auto& c : cases) EXPECT_EQ(CrossedProcess::size_bus_fixed(c.count), c.fixed) << c.count;
}

TEST(CrossedProcess, ThreadNamesAndIds) {
  EXPECT_EQ(CrossedProcess::thread_name(), "main");
  // On Linux the first thread's id equals the process id, so this test has to run on the main
  // thread.
  EXPECT_EQ(CrossedProcess::thread_id(), CrossedProcess::process_id());
  std::string unnamed;
  std::string runtime_named;
  std::uint64_t other_id = 0;
  std::thread([&] {
    unnamed = CrossedProcess::thread_name();
    other_id = CrossedProcess::thread_id();
    crossed_shared_zoviviroz::crossed_system_run_time::name_current_run_time_thread("run-abcd-time-12");
    runtime_named = CrossedProcess::thread_name();
  }).join();
  // Read only after the join, which makes the other thread's writes visible here.
  EXPECT_EQ(unnamed, "");
  EXPECT_EQ(runtime_named, "run-abcd-time-12");
  EXPECT_NE(other_id, 0u);
  EXPECT_NE(other_id, CrossedProcess::thread_id());
}

TEST(CrossedProcess, EnvironmentVariableFailures) {
  ::unsetenv("NIMBO_PROGRAM_INPUT_TEST");
  EXPECT_EQ(CrossedProcess::environment_variable("NIMBO_PROGRAM_INPUT_TEST").error(), "NotPresent");
  ::setenv("NIMBO_PROGRAM_INPUT_TEST", "a\xff", 1);
  // A byte that is not UTF-8 makes the lookup fail, and the error shows it as U+FFFD.
  EXPECT_EQ(CrossedProcess::environment_variable("NIMBO_PROGRAM_INPUT_TEST").error(), "NotUnicode(\"a\xef\xbf\xbd\")");
  ::setenv("NIMBO_PROGRAM_INPUT_TEST", " x ", 1);
  // Unlike an argument, a variable's value keeps its surrounding blanks.
  EXPECT_EQ(*CrossedProcess::environment_variable("NIMBO_PROGRAM_INPUT_TEST"), " x ");
  ::unsetenv("NIMBO_PROGRAM_INPUT_TEST");
}

// Prints results for the parent to compare. The level and flag lines must stay adjacent and in
// this order, since the parent matches them as one piece; a bad count is printed and still exits
// with 0.
NIMBO_PROBE_SCENARIO(print_arguments) {
  std::printf("args=%s\n", ProgramInput::input_arg_debug_string().c_str());
  const auto level = ProgramInput::filter_from_input_prefix("log-level");
  std::printf("level=[%s]\n", level ? level->c_str() : "absent");
  const auto flags = ProgramInput::filter_from_input_prefix_vec("flag");
  for (const auto& flag : *flags) std::printf("flag=[%s]\n", flag.c_str());
  const auto count = ProgramInput::filter_from_input_prefix_usize("count");
  std::printf("count=%s\n", count ? std::to_string(*count).c_str() : count.error().to_string().c_str());
  return 0;
}

TEST(ProgramInput, ReadsTheProcessArguments) {
  const auto result = nimbo_test::run_probe(
      "print_arguments", {.args = {"  --log-level=info  ", "--flag=A", "say \"hi\"", "--flag=B", "--count=x7", "bad\xff"}});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // The listing shows arguments untrimmed, with quotes escaped and the stray byte replaced,
  // although the option lookups below trim them.
  EXPECT_THAT(result.output,
              HasSubstr("args=[\"/proc/self/exe\", \"  --log-level=info  \", \"--flag=A\", \"say \\\"hi\\\"\", "
                        "\"--flag=B\", \"--count=x7\", \"bad\xef\xbf\xbd\"]\n"));
  EXPECT_THAT(result.output, HasSubstr("level=[info]\nflag=[A]\nflag=[B]\n"));
  EXPECT_THAT(result.output, HasSubstr("usize parse error: x7, radix: 10"));
}
