/*
 * Tests how a process settles its data root, its log directory and the paths below them, and what
 * reaches the log file when it ends in an uncaught exception. The context is settled once per
 * process, so the tests run their cases in child processes. A probe scenario prints its values as
 * "key=[value]" lines; the matching test starts it by name through run_probe with an environment
 * and options of its own, reads the values back with printed and searches the captured output for
 * messages. Directories made below the temporary root are then checked on disk by the parent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/context_global.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/back_trace_text.hpp"
#include "support/held_file_read.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_const;
using nimbo_test::ProbeOptions;
using nimbo_test::printed;
using nimbo_test::rooted_at;
using nimbo_test::run_probe;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

namespace fs = std::filesystem;

// The first getter here settles the context if nothing has done so before. Whatever a scenario
// wants to install with set_rooting_with_input_context therefore has to come before this call;
// launch_context installs once more after it and expects no change.
void print_tree() {
  const auto input = get_rooting_directory_context();
  std::printf("root=[%s]\nsuffix=[%s]\ntime=[%s]\n", input->m_rooting_directory_path.c_str(),
              input->m_log_directory_suffix_only.c_str(), input->m_log_directory_time_only.c_str());
  std::printf("work=[%s]\nlog=[%s]\n", get_work_root_directory_path().c_str(), get_log_directory_path().c_str());
}

// The value printed for `key` ("key=[value]").
int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  // The search resumes behind each match, so overlapping matches count once: "aa" is found one
  // time in "aaa". The part must not be empty, since an empty one matches without moving on and
  // the loop would never end.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace

// Nothing is installed beforehand, so the values come from the options and the environment the
// test passes in.
NIMBO_PROBE_SCENARIO(first_use_tree) {
  print_tree();
  std::printf("cached=[%s]\nresource=[%s]\n", get_work_root_cached_directory_path().c_str(),
              get_resource_root_directory_path().c_str());
  return 0;
}

TEST(ContextGlobal, FirstUseDecidesFromTheEnvironment) {
  nimbo_test::TempDirectory temp;
  // The root is given untidy on purpose: blanks around it, a backslash as separator and a doubled
  // one before "x". The child has to trim and convert it to end up with "/data/x" below the
  // temporary directory.
  const auto result = run_probe("first_use_tree", rooted_at("  " + temp.path() + "\\data\\\\x  "));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const std::string root = temp.path() + "/data/x";
  const std::string work = root + "/shared-file-system/crisp-data-root";
  EXPECT_EQ(printed(result.output, "root"), root);
  // The suffix stays empty while the time gets a generated default, so the log folder below is
  // named by the time alone, with no hyphen in front.
  EXPECT_EQ(printed(result.output, "suffix"), "");
  EXPECT_THAT(printed(result.output, "time"), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}-[A-Z0-9]{4}"));
  EXPECT_EQ(printed(result.output, "work"), work);
  EXPECT_EQ(printed(result.output, "log"), work + "/log/" + printed(result.output, "time"));
  EXPECT_EQ(printed(result.output, "cached"), work + "/data-cached");
  EXPECT_EQ(printed(result.output, "resource"), work + "/resource");
  EXPECT_TRUE(fs::is_directory(printed(result.output, "log")));
  EXPECT_TRUE(fs::is_directory(work + "/data-cached"));
  // The resource directory is only named, not made, unlike the log and data-cached directories,
  // which exist once their getters have run.
  EXPECT_FALSE(fs::exists(work + "/resource"));
  // One line for each of the three options that were not passed. A context decided twice in the
  // process would raise the count.
  EXPECT_EQ(count_of(result.output, ", using default\n"), 3) << result.output;
  for (const char* option : {"rooting-directory", "log-directory-suffix-only", "log-directory-time-only"}) {
    EXPECT_THAT(result.output, HasSubstr(std::string("arg prefix not found: ") + option + ", using default\n"));
  }
  // MatchesRegex has to match the whole output, hence the open patterns on both sides of the line
  // that is looked for.
  EXPECT_THAT(result.output, MatchesRegex("(.|\n)*proc: [0-9]+, thread id: [0-9]+, rooting directory first init:\n"
                                          "0: (.|\n)*"));
  const std::string context_line = "thread_id: ";
  // Compared as literal text because of its many braces and quotes. It pins the nesting and the
  // order of the fields, with the executable's path following the input context.
  EXPECT_THAT(result.output, HasSubstr(", context: {\n    \"m_rooting_input_context\": {\n        "
                                       "\"m_rooting_directory_path\": \"" + root + "\",\n        "
                                       "\"m_log_directory_suffix_only\": \"\",\n        "
                                       "\"m_log_directory_time_only\": \"" + printed(result.output, "time") + "\"\n    },\n"
                                       "    \"m_current_exec_path\": \""));
  EXPECT_THAT(result.output, MatchesRegex("(.|\n)*proc: [0-9]+, thread_id: [0-9]+, context: \\{(.|\n)*\\}, "
                                          "\\[\"/proc/self/exe\"\\]\n(.|\n)*"));
}

TEST(ContextGlobal, OptionsNameTheLogDirectory) {
  nimbo_test::TempDirectory temp;
  struct Case {
    std::vector<std::string> args;
    std::string log_name;
  };
  // Suffix and time are joined by a hyphen only if both are left after tidying: "abc" and "t1"
  // give "abc-t1", " abc " alone gives "abc". With neither, the name is "../log", which leads back
  // to the log directory itself. Separators inside a name turn into hyphens, so "a/b\c" becomes
  // "a-b-c", and a name that is just ".." counts as empty, so "/abs" with ".." gives "-abs".
  const Case cases[] = {
      {{"--log-directory-suffix-only=abc", "--log-directory-time-only=t1"}, "abc-t1"},
      {{"--log-directory-suffix-only= abc ", "--log-directory-time-only="}, "abc"},
      {{"--log-directory-suffix-only=", "--log-directory-time-only=t2"}, "t2"},
      {{"--log-directory-suffix-only=", "--log-directory-time-only="}, "../log"},
      // Names from outside stay one folder below "log".
      {{"--log-directory-suffix-only=../../escape", "--log-directory-time-only=t3"}, "..-..-escape-t3"},
      {{"--log-directory-suffix-only=..", "--log-directory-time-only=a/b\\c"}, "a-b-c"},
      {{"--log-directory-suffix-only=/abs", "--log-directory-time-only=.."}, "-abs"},
  };
  for (const auto& c : cases) {
    // The cases share one temporary root, yet each gets a new child, as a process that has settled
    // its context would not look at other options.
    const auto result = run_probe("first_use_tree", rooted_at(temp.path(), c.args));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string work = temp.path() + "/shared-file-system/crisp-data-root";
    // The path is compared as text and not normalised, so the case without names expects
    // "/log/../log" literally.
    EXPECT_EQ(printed(result.output, "log"), work + "/log/" + c.log_name);
    EXPECT_TRUE(fs::is_directory(work + "/log/" + c.log_name));
  }
}

TEST(ContextGlobal, BlankRootOptionCountsAsAbsent) {
  nimbo_test::TempDirectory temp;
  for (const char* option : {"--rooting-directory=", "--rooting-directory=   "}) {
    // The option is present but blank, so the root from rooted_at has to stand. The message
    // differs from that of a missing option, which tells the two apart in the output.
    const auto result = run_probe("first_use_tree", rooted_at(temp.path(), {option}));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(printed(result.output, "root"), temp.path());
    EXPECT_THAT(result.output, HasSubstr("rooting-directory error: blank value, using default\n"));
  }
}

NIMBO_PROBE_SCENARIO(launch_context) {
  // The test hands its roots to the child in environment variables; one that is unset arrives here
  // as null and is passed on as an absent root.
  const char* launch_root = std::getenv("PROBE_LAUNCH_ROOT");
  const char* second_root = std::getenv("PROBE_SECOND_ROOT");
  // Installed before any getter has run, so this context is the one used. The empty time counts as
  // given and not as missing: no time is generated and the log folder is plain "abc".
  set_rooting_with_input_context(
      ContextInputGlobal::from_rooting_suffix_time_path(launch_root ? std::optional<std::string>(launch_root) : std::nullopt,
                                                        std::string("abc"), std::string("")));
  if (second_root) {
    // A second installation before first use is ignored as well: the first one stays, and the test
    // expects no directory for this root.
    set_rooting_with_input_context(ContextInputGlobal::from_rooting_suffix_time_path(std::string(second_root), {}, {}));
  }
  print_tree();
  // Comes after the first use, so it must change nothing; the log path printed next has to equal
  // the one print_tree printed.
  set_rooting_with_input_context(ContextInputGlobal{"/never/used", "late", "late"});
  std::printf("after=[%s]\n", get_log_directory_path().c_str());
  return 0;
}

TEST(ContextGlobal, LaunchContextInstalledBeforeFirstUse) {
  nimbo_test::TempDirectory temp;
  const std::string launch = temp.path() + "/launch";
  // The environment names a root too, so the launch root has to win over it and not merely fill a
  // gap.
  auto options = rooted_at(temp.path() + "/env");
  options.env["PROBE_LAUNCH_ROOT"] = launch;
  options.env["PROBE_SECOND_ROOT"] = temp.path() + "/second";
  const auto result = run_probe("launch_context", options);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const std::string log = launch + "/shared-file-system/crisp-data-root/log/abc";
  EXPECT_EQ(printed(result.output, "root"), launch);
  EXPECT_EQ(printed(result.output, "log"), log);
  EXPECT_EQ(printed(result.output, "after"), log);
  // The braces are escaped because a bare brace is a repetition in a regular expression. The
  // launch path goes in as it is, so it must not contain characters that would change the pattern.
  EXPECT_THAT(result.output, MatchesRegex("(.|\n)*proc: [0-9]+, set_rooting_with_input_context: ContextInputGlobal \\{ "
                                          "m_rooting_directory_path: \"" + launch + "\", m_log_directory_suffix_only: "
                                          "\"abc\", m_log_directory_time_only: \"\" \\}\n(.|\n)*"));
  // Three installations are attempted, yet the context is initialised one time.
  EXPECT_EQ(count_of(result.output, "rooting directory first init"), 1);
  EXPECT_FALSE(fs::exists(temp.path() + "/second"));
}

TEST(ContextGlobal, OptionBeatsTheLaunchRootAndBlankLaunchRootIsIgnored) {
  nimbo_test::TempDirectory temp;
  struct Case {
    std::vector<std::string> args;
    std::string launch_root;
    std::string root;
    std::string log_name;
  };
  // The order of precedence is option, launch root, environment. In the first case the option
  // replaces only the root, and the suffix "abc" from the launch context still names the log
  // folder. In the second the launch root is all blanks and the environment's root takes over; its
  // empty log name means that the log path is not compared.
  const Case cases[] = {
      {{"--rooting-directory=" + temp.path() + "/option"}, temp.path() + "/launch", temp.path() + "/option", "abc"},
      {{}, "   ", temp.path() + "/env", ""},
  };
  for (const auto& c : cases) {
    auto options = rooted_at(temp.path() + "/env", c.args);
    options.env["PROBE_LAUNCH_ROOT"] = c.launch_root;
    const auto result = run_probe("launch_context", options);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(printed(result.output, "root"), c.root);
    if (!c.log_name.empty()) {
      EXPECT_EQ(printed(result.output, "log"), c.root + "/shared-file-system/crisp-data-root/log/" + c.log_name);
    }
  }
}

// Runs the decision on its own, without installing the result or asking for a directory, so only
// the chosen root and the messages about it matter.
NIMBO_PROBE_SCENARIO(decide_only) {
  const auto input = ContextInputGlobal::from_rooting_suffix_time_path(std::nullopt, std::nullopt, std::string("t"));
  std::printf("root=[%s]\n", input.m_rooting_directory_path.c_str());
  return 0;
}

TEST(ContextGlobal, RootFallsBackToHomeThenTheExecutable) {
  nimbo_test::TempDirectory temp;
  const std::string home = temp.path() + "\\home";
  // An entry of nullopt takes the variable out of the child's environment. HOME is then the next
  // choice, and its backslash is converted as in a root given directly.
  const auto to_home = run_probe("decide_only", {.env = {{"CRISP_DATA_ROOT", std::nullopt}, {"HOME", home}}});
  EXPECT_EQ(printed(to_home.output, "root"), temp.path() + "/home");
  EXPECT_THAT(to_home.output, MatchesRegex("(.|\n)*const_value_directory\\.cpp:[0-9]+: HOME|(.|\n)*context_global\\.cpp:[0-9]+: "
                                           "CRISP_DATA_ROOT error: NotPresent, use: " + temp.path() + "/home\n(.|\n)*"));

  const auto to_exe = run_probe("decide_only", {.env = {{"CRISP_DATA_ROOT", std::nullopt}, {"HOME", std::nullopt}}});
  // The child runs the same executable as this test, so the parent can read the expected directory
  // from its own link.
  const std::string exe_directory = fs::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(printed(to_exe.output, "root"), exe_directory);
  // With both variables missing, the message carries both errors, that of HOME nested behind that
  // of CRISP_DATA_ROOT, before the directory finally used.
  EXPECT_THAT(to_exe.output, MatchesRegex("(.|\n)*context_global\\.cpp:[0-9]+: CRISP_DATA_ROOT error: NotPresent: "
                                          ".*const_value_directory\\.cpp:[0-9]+: HOME error: NotPresent, use: " +
                                          exe_directory + "\n(.|\n)*"));

  // The byte 0xff cannot occur in UTF-8. The value is refused, and the message shows the byte as
  // the replacement character U+FFFD, which is ef bf bd in UTF-8.
  const auto not_unicode = run_probe("decide_only", {.env = {{"CRISP_DATA_ROOT", "bad\xff"}, {"HOME", home}}});
  EXPECT_THAT(not_unicode.output, HasSubstr("CRISP_DATA_ROOT error: NotUnicode(\"bad\xef\xbf\xbd\"), use: "));
}

NIMBO_PROBE_SCENARIO(process_paths) {
  std::printf("exe=[%s]\n", ConstValuePath::current_exe_path()->c_str());
  std::printf("exe_dir=[%s]\n", ConstValuePath::current_exe_directory()->c_str());
  std::printf("home=[%s]\n", ConstValuePath::user_directory()->c_str());
  // The two readings have to stay on either side of the sleep, as the test compares their
  // difference with its length.
  const auto first = elapsed_micro_sec();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto later = elapsed_micro_sec();
  std::printf("first=[%llu]\nlater=[%llu]\n", static_cast<unsigned long long>(first), static_cast<unsigned long long>(later));
  return 0;
}

TEST(ContextGlobal, ProcessPathsAndClock) {
  nimbo_test::TempDirectory temp;
  auto options = rooted_at(temp.path());
  // The home directory is expected back untouched, blanks and backslash included; only its use as
  // a root tidies it.
  options.env["HOME"] = "  a\\b  ";
  // Taken before the child starts, and the lifetime after it has ended, so the span covers the
  // child's whole life and bounds its first reading from above.
  const auto spawned = std::chrono::steady_clock::now();
  const auto result = run_probe("process_paths", options);
  const auto lifetime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - spawned);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const auto exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(printed(result.output, "exe"), exe.string());
  EXPECT_EQ(printed(result.output, "exe_dir"), exe.parent_path().string());
  EXPECT_EQ(printed(result.output, "home"), "  a\\b  ");
  // The clock starts inside the child's life and counts its sleep.
  const auto first = std::stoull(printed(result.output, "first"));
  const auto later = std::stoull(printed(result.output, "later"));
  EXPECT_LE(first, static_cast<unsigned long long>(lifetime.count()));
  // The sleep of 200 ms is 200000 microseconds and may last longer but not shorter, so a first
  // reading of 1500 needs a later one of at least 201500.
  EXPECT_GE(later, first + 200000u);
}

NIMBO_PROBE_SCENARIO(racing_first_use) {
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  // The vector has its full size before the threads start, and each thread writes only its own
  // slot, so no lock is needed. The index is captured by value because the loop goes on changing
  // it.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = get_log_directory_path(); });
  for (auto& thread : threads) thread.join();
  for (const auto& path : seen) std::printf("log=[%s]\n", path.c_str());
  return std::all_of(seen.begin(), seen.end(), [&](const std::string& path) { return path == seen.front(); }) ? 0 : 1;
}

TEST(ContextGlobal, RacingFirstUsesShareOneContext) {
  nimbo_test::TempDirectory temp;
  const auto result = run_probe("racing_first_use", rooted_at(temp.path()));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  std::vector<std::string> log_directories;
  for (const auto& entry : fs::directory_iterator(temp.path() + "/shared-file-system/crisp-data-root/log")) {
    log_directories.push_back(entry.path().string());
  }
  // A second context would have generated a time name of its own and left a second folder here,
  // even if the threads had all returned the same path.
  EXPECT_EQ(log_directories.size(), 1u);
}

NIMBO_PROBE_SCENARIO(uncaught_exception) {
  // Settles the log directory before the exception is thrown, so the back trace has a place to go.
  get_log_directory_path();
  // On a thread of its own, so that nothing catches it.
  std::thread([] { throw std::runtime_error("stopped on purpose"); }).join();
  return 0;
}

TEST(ContextGlobal, TerminateHookWritesTheBacktrace) {
  nimbo_test::TempDirectory temp;
  const auto result = run_probe("uncaught_exception", rooted_at(temp.path()));
  // The hook must add to the usual ending and not replace it: the process still fails, and the
  // runtime's own message with the exception's type and text still appears.
  EXPECT_NE(result.exit_code, 0);
  EXPECT_THAT(result.output, HasSubstr("terminate called after throwing an instance of 'std::runtime_error'\n"
                                       "  what():  stopped on purpose\n"));
  EXPECT_THAT(result.output, HasSubstr("back trace info:\n\n"));
  const auto log_root = temp.path() + "/shared-file-system/crisp-data-root/log";
  const auto files = nimbo_test::files_below(log_root);
  // The back trace is the only thing logged, so exactly one file is expected, and the pattern
  // below covers its whole content.
  ASSERT_EQ(files.size(), 1u);
  const std::string text = nimbo_test::read_text_file(log_root + "/" + files.front());
  EXPECT_THAT(text, MatchesRegex("back trace info:\n0: (.|\n)*\n"));
}

// The log thread's naming of a text for the log file stops inside the read of the program's file.
NIMBO_PROBE_SCENARIO(uncaught_exception_while_a_naming_is_held) {
  // Has to exist before the message is logged, so that it catches the log thread's read. Being
  // static, it is not destroyed when this function's frame goes.
  static nimbo_test::HeldFileRead held("/proc/self/exe");
  namespace logging = crossed_shared_zoviviroz::crossed_system_log;
  logging::BaseLogBuilder::log_message_to_file("held:\n" + logging::BackTraceText::deferred());
  // Waits until the log thread really is inside the read; throwing earlier would not test the held
  // state. Exit code 2 marks a wait that ran out, apart from the abort the test expects.
  if (!held.wait_entered(std::chrono::seconds(20))) return 2;
  std::thread([] { throw std::runtime_error("stopped while naming"); }).join();
  return 0;
}

TEST(ContextGlobal, TerminateHookAbortsWhileANamingIsHeld) {
  nimbo_test::TempDirectory temp;
  const auto result = run_probe("uncaught_exception_while_a_naming_is_held", rooted_at(temp.path()));
  // A process ended by a signal is reported as 128 plus its number, here 128 + 6 = 134. The hook
  // must reach the abort and not wait for the naming, which does not finish.
  EXPECT_EQ(result.exit_code, 128 + SIGABRT) << result.output;
  EXPECT_THAT(result.output, HasSubstr("back trace info:\n\n"));
  const auto log_root = temp.path() + "/shared-file-system/crisp-data-root/log";
  const auto files = nimbo_test::files_below(log_root);
  ASSERT_EQ(files.size(), 1u);
  const std::string text = nimbo_test::read_text_file(log_root + "/" + files.front());
  EXPECT_THAT(text, HasSubstr("back trace info:\n0: "));
  EXPECT_THAT(text, HasSubstr("held:\n0: 0x")) << "the held text is written unnamed";
}
