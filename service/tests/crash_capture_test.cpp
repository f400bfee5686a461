/*
 * Starts the real service as child processes, lets it crash or runs it as a crash server, and
 * checks what remains: dumps, console text, the card at a loopback chat service and the uploaded
 * archive. The first call of forced_crash() makes one crash that several tests then read, while
 * DirectCrashServer gives the failure tests a run and a robot of their own. Dumps are examined
 * both by parsing them here and by running the reader program, which writes its text files beside
 * the dump. The shared crash folder is changed by the test that moves the service binary, so
 * nothing after that may rely on the binary's old place.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "nimbo_shared_byte_dance/crash_minidump/minidump_reader.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/symbol_provider.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "fake_open_api.hpp"
#include "support/child_process.hpp"
#include "support/crash_road.hpp"
#include "support/temp_directory.hpp"

namespace {

using namespace std::chrono_literals;
using service_test::ChildOptions;
using service_test::ChildProcess;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
namespace crash_minidump = nimbo_shared_byte_dance::crash_minidump;

// Bounds each single wait, not a whole test. It has to stay above the 60 s report limit that the
// last test waits to see in the output.
constexpr auto run_limit = 120s;

// exit_code stays -1 when the reader does not end within the limit, which matches neither of the
// codes the tests expect (0 and 1).
struct ReaderRun {
  int exit_code = -1;
  std::string output;
};

// Runs the reader to its end and only then takes the output, so the text checks see all that it
// printed.
ReaderRun run_reader(std::vector<std::string> args) {
  ChildProcess reader(service_test::bin_directory() + "/crash-dump-reader", ChildOptions{std::move(args), {}});
  ReaderRun run;
  run.exit_code = reader.wait_exit(run_limit).value_or(-1);
  run.output = reader.output();
  return run;
}

// One forced crash of a real service, shared by the tests: the service runs from a folder of
// its own so its file can be moved away afterwards. Its crash server reports to a loopback
// stand-in of the chat service.
struct ForcedCrash {
  // Declared first and so destroyed last: the robot and the results go before the folder that the
  // service ran in.
  nimbo_test::TempDirectory directory;
  nimbo_test::open_api_fake::FakeOpenApi robot{service_test::crash_robot_scenario()};
  std::string service_exit;
  // -1 also stands for a service that did not end in time; the test expects 128 + SIGILL, so that
  // case fails there.
  int service_code = -1;
  // An empty value compares unequal to 0, so a crash server that gave no exit code fails the test
  // like one with a bad code.
  std::optional<int> server_code;
  std::string output;
  std::vector<std::string> dumps;  // in order of writing

  // Does the whole run and blocks until both processes have ended, which can take up to two run
  // limits.
  ForcedCrash() {
    // The crash server outlives the service that started it. As a subreaper this process becomes
    // its parent at that moment; without this the orphan would go to another reaper and its exit
    // code could not be waited for here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    robot.start();
    const fs::path bin = fs::path(directory.path()) / "bin";
    fs::create_directories(bin);
    // Copies, not links: the reader test renames this service file later, and the build's own one
    // must stay in place for the other tests.
    for (const char* file : {"service", "libnimbo-proto.so"}) fs::copy_file(fs::path(service_test::bin_directory()) / file, bin / file);
    const std::string root = directory / "root";
    ChildProcess service((bin / "service").string(),
                         ChildOptions{{service_test::crash_launch_text(root), "--flag=LiveServiceMustCrash"},
                                      service_test::crash_robot_env(robot, directory.path())});
    // The order matters: the service ends first, then its crash server is reaped, and only then is
    // the output taken, since the lines of the crash server are looked for in the same text.
    service_code = service.wait_exit(run_limit).value_or(-1);
    server_code = service_test::reap_other_child(service.pid(), run_limit);
    output = service.output();
    dumps = service_test::saved_dumps(output);
  }
};

// The function-local static makes the crash once, in whichever test asks first, so any single test
// can also run alone. Later calls get the same object with its folder and robot still alive.
const ForcedCrash& forced_crash() {
  static const ForcedCrash crash;
  return crash;
}

TEST(CrashCaptureTest, ForcedCrashLeavesTwoDumpsAndBothProcessesEnd) {
  const auto& crash = forced_crash();
  // SIGILL is 4 on Linux, so the expected code is 132.
  EXPECT_EQ(crash.service_code, 128 + SIGILL) << crash.output;
  EXPECT_EQ(crash.server_code, 0) << crash.output;
  // Stops the test here on a wrong count, because the lines below index both dumps.
  ASSERT_EQ(crash.dumps.size(), 2U) << crash.output;
  // Both dumps land in the crashed service's log folder, so the report archives both.
  EXPECT_EQ(fs::path(crash.dumps[0]).parent_path(), fs::path(crash.dumps[1]).parent_path());
  EXPECT_THAT(crash.output, HasSubstr("crash info: handle process id: "));
  EXPECT_THAT(crash.output, Not(HasSubstr("process_crash error: ")));
  // The crashed service read its crash server's answer.
  EXPECT_THAT(crash.output, HasSubstr("crash server: second dump written\n"));
  // The class takes e and - as well, so a very short time printed as 1.5e-05 matches too.
  EXPECT_THAT(crash.output, ::testing::ContainsRegex("time cost: [0-9.e-]+ sec\\(s\\)"));
  // The crashed process's back trace lines carry no names (the loader may be locked); the crash
  // server names them from its dump.
  // (Under a sanitizer the innermost frame is its interceptor of `backtrace`.)
  EXPECT_THAT(crash.output, ::testing::ContainsRegex("\n#[01] 0x[0-9a-f]+ /[^\n]+/service \\+ 0x[0-9a-f]+\n"));
  EXPECT_THAT(crash.output, ::testing::ContainsRegex("crash back trace of process [0-9]+, named:\n(#0 [^\n]+\n)?#[01] 0x[0-9a-f]+ "
                                                     "service![^\n]*CrashBackTrace::capture"));
  // One card, to the crash chat only.
  const auto messages = crash.robot.messages();
  ASSERT_EQ(messages.size(), 1U) << crash.output;
  EXPECT_EQ(messages[0].chat_id, "oc_crash");
  EXPECT_THAT(messages[0].content, HasSubstr("New Crash Found: "));

  for (const auto& dump : crash.dumps) {
    std::ifstream in(dump, std::ios::binary);
    // The whole file is kept because it serves twice: parsed as a minidump, then searched as plain
    // bytes, which covers every stream and not just the stacks.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto file = crash_minidump::MinidumpFile::from_bytes(bytes);
    ASSERT_TRUE(file) << dump;
    auto exception = file->exception();
    ASSERT_TRUE(exception) << dump;
    EXPECT_EQ(exception->signal, static_cast<std::uint32_t>(SIGILL));
    EXPECT_TRUE(file->thread_list());
    // The environment's secret is in no captured stack of either dump.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("crash-test-secret"), std::string::npos) << dump;
  }
  // The crash server's dump holds every thread of the crashed service.
  EXPECT_GT(crash_minidump::MinidumpFile::from_bytes([&] {
              std::ifstream in(crash.dumps[1], std::ios::binary);
              return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), {}};
            }())->thread_list()->size(),
            1U);
}

// The entry names of a gzip-compressed tar archive.
std::vector<std::string> archive_names(const std::string& bytes) {
  std::vector<std::string> names;
  archive* reader = archive_read_new();
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);
  // libarchive reads straight from the caller's buffer, so bytes must live until the reader is
  // freed. If it cannot be opened the list stays empty; otherwise the loop runs until the end or
  // the first status other than ARCHIVE_OK and keeps the names read so far.
  if (archive_read_open_memory(reader, bytes.data(), bytes.size()) == ARCHIVE_OK) {
    // The reader owns the entry and reuses it for each header, which is why the names are copied
    // into strings.
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) names.emplace_back(archive_entry_pathname(entry));
  }
  archive_read_free(reader);
  return names;
}

// Follows the path a person would take: from the link in the card to the uploaded bytes, and from
// there to the entry names.
TEST(CrashCaptureTest, UploadedArchiveHoldsBothDumpsAndTheCrashedServicesLog) {
  const auto& crash = forced_crash();
  ASSERT_EQ(crash.dumps.size(), 2U);
  // Kept in a local because the match below holds iterators into the content string.
  const auto messages = crash.robot.messages();
  ASSERT_EQ(messages.size(), 1U);
  std::smatch link;
  ASSERT_TRUE(std::regex_search(messages[0].content, link, std::regex("/file/([A-Za-z0-9_-]+)"))) << messages[0].content;
  const auto uploaded = crash.robot.entry(link[1].str());
  ASSERT_TRUE(uploaded) << link[1].str();
  const auto names = archive_names(uploaded->bytes);
  // Compares the end of the name only, so folders in front of the file name in the archive do not
  // matter.
  const auto holds = [&](const std::string& suffix) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return name.ends_with(suffix); });
  };
  for (const auto& dump : crash.dumps) EXPECT_TRUE(holds(fs::path(dump).filename().string())) << dump;
  std::smatch crashed;
  ASSERT_TRUE(std::regex_search(crash.output, crashed, std::regex("crash info: handle process id: ([0-9]+)")));
  // The process id singles out the crashed service's log. For id 4321 the text is
  // "exec-service.4321.log.", and as more follows it in the name, it is searched for anywhere
  // instead of at the end.
  const std::string crashed_log = "exec-service." + crashed[1].str() + ".log.";
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return name.find(crashed_log) != std::string::npos;
  })) << crashed_log;
}

// A missing or empty file throws in parse. An object without these keys gives null, whose size is
// 0, and the caller's size check fails.
nlohmann::json crashing_frames(const std::string& json_path) {
  std::ifstream in(json_path);
  return nlohmann::json::parse(in)["crashing_thread"]["frames"];
}

TEST(CrashCaptureTest, ReaderNamesTheForcingFunctionFromTheModuleOrFromSymbolFiles) {
  const auto& crash = forced_crash();
  ASSERT_EQ(crash.dumps.size(), 2U);
  const std::string symbols = crash.directory / "symbols";
  // The symbols come from the build's own service, of which the crashed one was a copy, so they
  // fit the dumps.
  ASSERT_TRUE(crash_minidump::write_symbol_file(service_test::bin_directory() + "/service", symbols));
  struct Case {
    const char* name;
    bool move_binary;
    // The second case names a folder that does not exist before the real one, so the reader has to
    // go on to the next directory.
    std::vector<std::string> extra;
  };
  for (const Case& c : {Case{"module file", false, {}},
                        Case{"symbol files", true, {"--symbol-directory=/nonexistent", "--symbol-directory=" + symbols}}}) {
    // The move is not undone, so the module file case, which needs the binary at the path it
    // crashed from, has to stay first in the list.
    if (c.move_binary) fs::rename(crash.directory / "bin/service", crash.directory / "bin/service-moved");
    for (const auto& dump : crash.dumps) {
      std::vector<std::string> args = {"--dump-path=" + dump};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      const ReaderRun run = run_reader(args);
      EXPECT_EQ(run.exit_code, 0) << c.name << "\n" << run.output;
      EXPECT_THAT(run.output, HasSubstr("Crash reason:  SIGILL /ILL_ILLOPN")) << c.name;
      EXPECT_THAT(run.output, ::testing::ContainsRegex(" 0  service!service_basic_export_10_07_must_crash \\+ 0x[0-9a-f]+\n")) << c.name;
      EXPECT_THAT(run.output, HasSubstr("StackFrame { trust: Context, ")) << c.name;
      EXPECT_THAT(run.output, HasSubstr("Loaded modules:")) << c.name;
      EXPECT_THAT(run.output, HasSubstr("json file save to: " + dump + ".json.txt\n")) << c.name;
      EXPECT_TRUE(fs::exists(dump + ".brief.txt")) << c.name;
      const auto frames = crashing_frames(dump + ".json.txt");
      ASSERT_GE(frames.size(), 2U) << c.name;
      EXPECT_EQ(frames[0]["function"], "service_basic_export_10_07_must_crash") << c.name;
      bool startup = false;
      // dump() gives text for a null as well as for a string, so frames without a name do not
      // throw here.
      for (const auto& frame : frames) startup = startup || frame["function"].dump().find("launch_binary") != std::string::npos;
      EXPECT_TRUE(startup) << c.name << frames.dump();
    }
  }
}

// A copy of the first dump whose stream of `type` is renamed to an unknown type.
std::string dump_without(const std::string& dump, crash_minidump::StreamType type, const std::string& target) {
  std::ifstream in(dump, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  crash_minidump::MinidumpHeader header{};
  std::memcpy(&header, bytes.data(), sizeof header);
  for (std::uint32_t at = 0; at < header.stream_count; ++at) {
    // Directory entries follow one another from directory_rva. With 12-byte entries and a
    // directory at 32, entry 2 starts at 56.
    char* entry = bytes.data() + header.directory_rva + at * sizeof(crash_minidump::DirectoryEntry);
    std::uint32_t stream = 0;
    std::memcpy(&stream, entry, 4);
    if (stream == static_cast<std::uint32_t>(type)) {
      const std::uint32_t unknown = 0xFFFF;
      // Overwrites just the type number in the first four bytes. Sizes and offsets stay as they
      // were, so the rest of the dump still reads normally.
      std::memcpy(entry, &unknown, 4);
    }
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before its
  // path is returned.
  std::ofstream(target, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return target;
}

TEST(CrashCaptureTest, ReaderReportsMissingPartsAndBadInput) {
  const auto& crash = forced_crash();
  ASSERT_FALSE(crash.dumps.empty());
  const std::string not_a_dump = crash.directory / "not-a-dump.txt";
  std::ofstream(not_a_dump) << "plain text";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> printed;
    // Whether the reader is expected to leave this file; false means that it must not exist.
    bool brief;
    bool json;
  };
  const std::string no_misc = dump_without(crash.dumps[0], crash_minidump::StreamType::misc_info, crash.directory / "no-misc.dump.txt");
  const std::string no_exception =
      dump_without(crash.dumps[0], crash_minidump::StreamType::exception, crash.directory / "no-exception.dump.txt");
  // The table shows how far the reader gets: a missing misc stream is ignored, a missing exception
  // stream ends it after the brief file but before the JSON one, and unreadable input leaves
  // neither.
  const std::vector<Case> cases = {
      {"no misc stream", {"--dump-path=" + no_misc}, 0, {"misc_info error: stream not found", ", ignore\n"}, true, true},
      {"no exception stream", {"--dump-path=" + no_exception}, 1, {"No crash", "process_short_info error: "}, true, false},
      {"not a dump", {"--dump-path=" + not_a_dump}, 1,
       {"process_short_info error: ", "dump read error: ", ", file path: " + not_a_dump}, false, false},
      {"no dump path", {}, 1, {"process_short_info error: ", "arg prefix not found: "}, false, false},
  };
  for (const auto& c : cases) {
    const ReaderRun run = run_reader(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name << "\n" << run.output;
    for (const auto& text : c.printed) EXPECT_THAT(run.output, HasSubstr(text)) << c.name;
    if (c.args.empty()) continue;
    // Cuts off the 12 characters of the prefix: "--dump-path=/t/a" becomes "/t/a".
    const std::string path = c.args[0].substr(std::string_view("--dump-path=").size());
    EXPECT_EQ(fs::exists(path + ".brief.txt"), c.brief) << c.name;
    EXPECT_EQ(fs::exists(path + ".json.txt"), c.json) << c.name;
  }
}

}  // namespace

namespace {

// The service started as a crash server of a process that never crashed (a sleeping child): its
// second dump fails, as there is no crash context to read.
class DirectCrashServer {
 public:
  // The sleeper is started first, as its process id goes into the context. Its 300 s outlast the
  // two waits of up to 120 s that a test makes.
  explicit DirectCrashServer(const nimbo_test::open_api_fake::FakeOpenApi& robot)
      : m_sleeper("/bin/sleep", ChildOptions{{"300"}, {}}) {
    const auto pid = static_cast<std::uint32_t>(m_sleeper.pid());
    std::string context;
    for (const std::uint32_t field : {pid, pid, pid}) {
      // Each field is written lowest byte first, two hex digits a byte: process id 0x1234 becomes
      // "34120000". Three fields and the final "00" make 26 digits.
      context += fmt::format("{:02X}{:02X}{:02X}{:02X}", field & 0xFF, (field >> 8) & 0xFF, (field >> 16) & 0xFF, field >> 24);
    }
    context += "00";
    auto env = service_test::crash_robot_env(robot, m_directory.path());
    env["NIMBO_CRASH_CONTEXT_ADDRESS"] = std::nullopt;
    m_server = std::make_unique<ChildProcess>(
        service_test::bin_directory() + "/service",
        ChildOptions{{service_test::crash_launch_text(m_directory / "root"), "--context=" + context, "--flag=ProcessCrashServer"}, env});
  }
  ChildProcess& server() { return *m_server; }

 private:
  // Destruction runs backwards: the server goes first, then the process it was started for, then
  // the folder both relied on.
  nimbo_test::TempDirectory m_directory;
  ChildProcess m_sleeper;
  std::unique_ptr<ChildProcess> m_server;
};

TEST(CrashCaptureTest, FailedSecondDumpStillSendsTheCard) {
  // A robot of its own, so the count of one card is not mixed with that of the shared crash.
  nimbo_test::open_api_fake::FakeOpenApi robot{service_test::crash_robot_scenario()};
  robot.start();
  DirectCrashServer run(robot);
  EXPECT_EQ(run.server().wait_exit(run_limit), 0) << run.server().output();
  EXPECT_THAT(run.server().output(), HasSubstr("second dump error: "));
  EXPECT_THAT(run.server().output(), Not(HasSubstr("dump file save to: ")));
  EXPECT_EQ(robot.messages().size(), 1U) << run.server().output();
}

// A chat service that never answers: the report is dropped at its 60 s limit (the tasks it
// started run on, within the crash server's own deadline; the test stops the server then).
TEST(CrashCaptureTest, SilentChatServiceDropsTheReportAtItsLimit) {
  auto scenario = service_test::crash_robot_scenario();
  nimbo_test::open_api_fake::FaultRule stall;
  stall.action.kind = nimbo_test::open_api_fake::FaultAction::Kind::Stall;
  // The rule has to be in the scenario before the robot is built from it.
  scenario.faults.push_back(stall);
  nimbo_test::open_api_fake::FakeOpenApi robot{scenario};
  robot.start();
  DirectCrashServer run(robot);
  EXPECT_TRUE(run.server().wait_for_output("process_input_context finished", run_limit)) << run.server().output();
  EXPECT_TRUE(run.server().wait_for_output("CrossedAsyncSleep time out for 60 sec(s)", run_limit)) << run.server().output();
  EXPECT_TRUE(robot.messages().empty());
}

}  // namespace
