#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "nimbo_shared_byte_dance/crash_minidump/crash_state.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/minidump_reader.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/symbol_provider.hpp"
#include "fake_open_api.hpp"
#include "nimbo_test/crashing_thread.hpp"
#include "support/child_process.hpp"
#include "support/crash_road.hpp"
#include "support/temp_directory.hpp"

// Crashes on threads the service did not start (a plugin's own), and crashes that meet the
// service's end: each is captured by the real service and its real crash server.
namespace {

using namespace std::chrono_literals;
using service_test::ChildOptions;
using service_test::ChildProcess;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
namespace crash_minidump = nimbo_shared_byte_dance::crash_minidump;

constexpr auto run_limit = 120s;

const std::string event_loop_plugin = "libplugin-event-loop-" NIMBO_TARGET_TRIPLE NIMBO_PLUGIN_SUFFIX;

// The service beside the stand-ins of the plugins it registers, in a folder of its own.
std::string service_with_stand_ins() {
  std::vector<std::string> files = {"service", "libnimbo-proto.so", event_loop_plugin};
  for (const char* name : {"plugin-zizud-live", "plugin-tencent-live", "plugin-export-face"}) {
    files.push_back(std::string("lib") + name + "-" NIMBO_TARGET_TRIPLE NIMBO_PLUGIN_SUFFIX);
  }
  return service_test::isolated_directory("thread-crash", files) + "/service";
}

// A service whose event-loop stand-in starts a thread of its own that crashes as `kind` says;
// SIGTERM is sent once the output holds `stop_once_printed`, if given.
struct ThreadCrashRun {
  nimbo_test::TempDirectory directory;
  nimbo_test::open_api_fake::FakeOpenApi robot{service_test::crash_robot_scenario()};
  int service_code = -1;
  std::optional<int> server_code;
  std::string output;
  std::vector<std::string> dumps;

  explicit ThreadCrashRun(const std::string& kind, const char* stop_once_printed = nullptr) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    robot.start();
    auto env = service_test::crash_robot_env(robot, directory.path());
    env["FAKE_EVENT_LOOP_THREAD"] = kind;
    ChildProcess service(service_with_stand_ins(), ChildOptions{{service_test::crash_launch_text(directory / "root")}, env});
    if (stop_once_printed != nullptr && service.wait_for_output(stop_once_printed, run_limit)) ::kill(service.pid(), SIGTERM);
    service_code = service.wait_exit(run_limit).value_or(-1);
    output = service.output();
    dumps = service_test::saved_dumps(output);
    // A crash server started ends on its own.
    if (output.find("crash info: handle process id: ") != std::string::npos) {
      server_code = service_test::reap_other_child(service.pid(), run_limit);
    }
  }
};

// Ended by the crash's signal, with both dumps and the crash server's confirmation.
void expect_captured(const ThreadCrashRun& run, const std::string& name) {
  EXPECT_EQ(run.service_code, 128 + SIGSEGV) << name << "\n" << run.output;
  EXPECT_EQ(run.server_code, 0) << name;
  EXPECT_EQ(run.dumps.size(), 2U) << name << "\n" << run.output;
  EXPECT_THAT(run.output, HasSubstr("crash server: second dump written\n")) << name;
  EXPECT_THAT(run.output, Not(HasSubstr("process_crash error: "))) << name;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct PluginThreadCase {
  const char* kind;
  const char* function;  // the crashing function, in the plugin
  bool stack_readable;
};

// The dump holds the crashing thread: its context, whose instruction names the plugin's function,
// and its stack from SP on (after an overflow, SP is in the stack's guard), or, for a stack
// pointer of 0, no stack at all.
void expect_crashing_thread_held(const std::string& dump, const PluginThreadCase& c) {
  const std::string name = std::string(c.kind) + ", " + fs::path(dump).filename().string();
  const auto bytes = read_bytes(dump);
  auto file = crash_minidump::MinidumpFile::from_bytes(bytes);
  ASSERT_TRUE(file) << name;
  const auto crashing = nimbo_test::crashing_thread_of(*file);
  ASSERT_TRUE(crashing) << name << ": " << crashing.error();
  EXPECT_EQ(crashing->exception.signal, static_cast<std::uint32_t>(SIGSEGV)) << name;
  // Copied out: the dump's records are packed.
  const std::uint64_t stack_start = crashing->thread.stack.start;
  const std::uint64_t stack_size = crashing->thread.stack.memory.data_size;
  const std::uint64_t sp = crashing->context.rsp;
  if (c.stack_readable) {
    EXPECT_LE(stack_start, sp) << name;
    EXPECT_GT(stack_start + stack_size, sp) << name;
  } else {
    EXPECT_EQ(sp, 0U) << name;
    EXPECT_EQ(stack_size, 0U) << name;
  }

  crash_minidump::SymbolProvider symbols({});
  auto state = crash_minidump::process_dump(*file, symbols);
  ASSERT_TRUE(state && state->crashing_thread) << name;
  const auto& frames = state->threads[*state->crashing_thread].frames;
  ASSERT_FALSE(frames.empty()) << name;
  const std::size_t named = c.stack_readable ? 3 : 1;
  ASSERT_GE(frames.size(), named) << name << "\n" << crash_minidump::brief_report(*state);
  EXPECT_EQ(frames[0].trust, crash_minidump::FrameTrust::context) << name;
  for (std::size_t at = 0; at < named; ++at) {
    ASSERT_TRUE(frames[at].module) << name << " " << at;
    EXPECT_EQ(state->modules[*frames[at].module].file_name(), event_loop_plugin) << name << " " << at;
    EXPECT_THAT(frames[at].function.value_or(""), HasSubstr(c.function)) << name << " " << at;
  }
}

// A plugin's own thread, started with pthread_create or std::thread as the plugin pleases, gets an
// alternate signal stack from the service: its stack used up, or its stack pointer wild, the
// crash still reaches the crash handler.
TEST(PluginThreadCrashTest, APluginsOwnThreadWithoutAStackLeftIsCaptured) {
  for (const PluginThreadCase& c : {PluginThreadCase{"overflow", "fake_thread_overflows", true},
                                    PluginThreadCase{"std::thread overflow", "fake_thread_overflows", true},
                                    PluginThreadCase{"stack pointer zero", "fake_thread_loses_its_stack", false}}) {
    const ThreadCrashRun run(c.kind);
    expect_captured(run, c.kind);
    EXPECT_THAT(run.output, Not(HasSubstr("get no alternate signal stack"))) << c.kind;
    for (const auto& dump : run.dumps) expect_crashing_thread_held(dump, c);
  }
}

// A stop that meets a crash on another thread gives way to it: the process ends by the crash,
// after both dumps, never with the stop's status 0 first.
TEST(PluginThreadCrashTest, ACrashOwnsTheEndOfAStopThatMeetsIt) {
  struct Case {
    const char* name;
    const char* kind;
    const char* stop_once_printed;
    bool stop_said_to_give_way;
  };
  for (const Case& c : {Case{"a plugin's thread sends SIGTERM and faults at once", "terminate and fault", nullptr, false},
                        Case{"SIGTERM while the crash is handled", "fault", "crash info: handle process id: ", true},
                        Case{"a crash on a thread while main returns", "fault at exit", "service launched: ", false}}) {
    const ThreadCrashRun run(c.kind, c.stop_once_printed);
    expect_captured(run, c.name);
    if (c.stop_said_to_give_way) {
      EXPECT_THAT(run.output, HasSubstr("termination signal during a crash: the crash path ends the process within its own bound, "
                                        "not the stop's 6000 ms"))
          << c.name;
    }
  }
}

}  // namespace
