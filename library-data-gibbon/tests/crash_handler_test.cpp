#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/project_thread.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/crash_state.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/minidump_reader.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/minidump_writer.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/symbol_provider.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_library.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/exec_external_process.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/extern_crash_struct.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/init_crash_handler.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/service_basic_export.hpp"
#include "nimbo_test/crashing_thread.hpp"
#include "nimbo_test/descriptors_exhausted.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "support/launch_text.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using business::parameter_launching::service_parameter::ServiceParameterRequest;
using crossed_shared_zoviviroz::crossed_system_smooth::ProgramInput;
using nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler::ExternCrashStructMacos;
using nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler::InitCrashHandler;
namespace fs = std::filesystem;
namespace crash_minidump = nimbo_shared_byte_dance::crash_minidump;

std::int32_t keep_parameter(void* target, const std::uint8_t* data, std::size_t length) {
  return static_cast<ServiceParameterRequest*>(target)->ParseFromArray(data, static_cast<int>(length)) ? 0 : -1006;
}

// The crash server's own second dump, confirmed as the crash server confirms it.
int write_the_second_dump() {
  ServiceParameterRequest kept;
  service_basic_export_10_05_initialize_with_arg(&kept, keep_parameter);
  auto record = ExternCrashStructMacos::from_text(ProgramInput::filter_from_input_prefix("context").value_or(""));
  if (!record) return 6;
  const auto dumped = nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler::TraitExternCrashStructFromContext::save_dump_to_disk(*record);
  const std::string line = std::string(dumped ? "second dump written" : "second dump failed") + "\n";
  [[maybe_unused]] const ssize_t written = write(3, line.data(), line.size());
  crossed_shared_zoviviroz::crossed_system_log::LogThread::flush();
  return 0;
}

// Stopped through ptrace, as the crash server stops a thread for its dump.
bool hold_thread(pid_t tid) {
  int status = 0;
  return ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0 && ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 &&
         waitpid(tid, &status, __WALL) == tid;
}

// Every thread of the crashed process but the crashing one held, as the crash server holds them.
bool hold_the_threads(const ExternCrashStructMacos& record) {
  for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/task", record.task))) {
    const auto tid = static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    if (static_cast<std::uint32_t>(tid) != record.thread && !hold_thread(tid)) return false;
  }
  return true;
}

// The log folder is a file system of the crashed process's own mount namespace, gone with it:
// the dumps there are copied out for the test, their paths listed in kept-dumps.txt.
void keep_the_dumps() {
  const fs::path root = std::getenv("CRISP_DATA_ROOT");
  std::vector<fs::path> dumps;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.starts_with("crash-") && name.ends_with(".dump.txt")) dumps.push_back(entry.path());
  }
  std::ofstream kept(root / "kept-dumps.txt");
  fs::create_directories(root / "kept");
  for (const auto& dump : dumps) {
    fs::copy_file(dump, root / "kept" / dump.filename());
    kept << dump.string() << "\n";
  }
}

// As the crash server, this program only reports how it was started, then ends as told.
int serve_as_stand_in() {
  std::vector<std::string> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // The listing's own descriptor is the only one opened here so far.
    if (fs::read_symlink(entry.path()).string().find("/proc/") == std::string::npos) fds.push_back(entry.path().filename());
  }
  const char* root = std::getenv("CRISP_DATA_ROOT");
  std::ofstream facts(std::string(root) + "/server-facts.txt");
  for (const auto& argument : ProgramInput::input_arg_string_vec()) facts << "arg " << argument << "\n";
  facts << "cwd " << fs::current_path().string() << "\n";
  for (const auto& fd : fds) facts << "fd " << fd << "\n";
  facts << "exe " << fs::read_symlink("/proc/self/exe").string() << "\n";
  facts << "pid " << getpid() << "\n";
  for (const char* name : {"NIMBO_CRASH_CONFIRM_FD", "NIMBO_CRASH_CONTEXT_ADDRESS"}) {
    facts << "env " << name << "=" << (std::getenv(name) != nullptr ? std::getenv(name) : "<unset>") << "\n";
  }
  facts.close();
  const std::string mode = std::getenv("NIMBO_TEST_SERVER") != nullptr ? std::getenv("NIMBO_TEST_SERVER") : "";
  if (mode == "silent") {
    // Never confirms: its output closed so the probe's reader is not held open.
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    // Lives until the crashed process has given up waiting and ended (bounded).
    const pid_t crashed = getppid();
    for (int second = 0; second < 45 && getppid() == crashed; ++second) sleep(1);
    return 0;
  }
  const auto record = ExternCrashStructMacos::from_text(ProgramInput::filter_from_input_prefix("context").value_or(""));
  if (mode == "hold the threads and hang") {
    // Hangs holding every thread, its confirmation pipe open; ends by itself long after the
    // crashed process's bound.
    if (!record || !hold_the_threads(*record)) return 7;
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    for (int second = 0; second < 90; ++second) sleep(1);
    return 0;
  }
  if (mode == "confirm and go on") {
    // Confirms, then goes on (as with the report) past the crashed process's end.
    const std::string line = "second dump written\n";
    [[maybe_unused]] const ssize_t written = write(3, line.data(), line.size());
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    const pid_t crashed = getppid();
    for (int second = 0; second < 45 && getppid() == crashed; ++second) sleep(1);
    return getppid() == crashed ? 6 : 5;
  }
  if (mode == "keep the dumps") {
    keep_the_dumps();
    const std::string line = "second dump failed\n";
    [[maybe_unused]] const ssize_t written = write(3, line.data(), line.size());
    return 0;
  }
  if (mode == "close and stay" || mode == "hold the handler thread") {
    // The handler thread stopped through ptrace: the crashed thread's wait must end by itself.
    if (mode == "hold the handler thread" && (!record || !hold_thread(static_cast<pid_t>(record->handler_thread)))) return 7;
    close(3);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    const pid_t crashed = getppid();
    for (int second = 0; second < 60 && getppid() == crashed; ++second) sleep(1);
    return 0;
  }
  for (const auto& [answer, line] : {std::pair<std::string, std::string>{"confirm", "second dump written\n"},
                                     {"confirm failed", "second dump failed\n"}, {"confirm otherwise", "all is well\n"}}) {
    if (mode != answer) continue;
    [[maybe_unused]] const ssize_t written = write(3, line.data(), line.size());
    return 0;
  }
  if (mode == "second dump") return write_the_second_dump();
  return std::atoi(mode.c_str());
}

// The sanitizers must not catch the write first: the crash handler is what the test checks.
__attribute__((noinline, no_sanitize("undefined", "address"))) void write_through_null() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

// Recursion without end: the crash arrives on a thread whose stack is used up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int overflow_the_stack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return overflow_the_stack(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

// Standard output becomes a pipe that is full and that nobody reads (its reader stays open).
void fill_standard_output() {
  int ends[2];
  if (pipe(ends) != 0) std::_Exit(96);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const char block[4096] = {};
  while (write(ends[1], block, sizeof block) > 0) {
  }
  while (write(ends[1], block, 1) > 0) {
  }
  fcntl(ends[1], F_SETFL, 0);
  dup2(ends[1], STDOUT_FILENO);
}

// Before the crash: the crash server's program or its folder goes away, or another program
// takes the program's place (as an update would).
void remove_before_crash(const std::string& what) {
  const fs::path program = fs::read_symlink("/proc/self/exe");
  if (what == "program") fs::remove(program);
  if (what == "program folder") fs::rename(program.parent_path(), program.parent_path().string() + "-gone");
  if (what == "program replaced") {
    const fs::path update = program.string() + ".update";
    std::ofstream(update) << "#!/bin/sh\necho ran > \"$CRISP_DATA_ROOT/new-program-ran\"\n";
    fs::permissions(update, fs::perms::owner_all);
    fs::rename(update, program);
  }
}

// A file-size limit a little above the log file's size, far below a dump's; SIGXFSZ left at its
// default or ignored.
void limit_file_size(const std::string& disposition) {
  crossed_shared_zoviviroz::crossed_system_log::LogThread::flush();
  const std::string log_file = crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path() + "/" +
                               crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::file_log_path();
  const rlim_t bytes = static_cast<rlim_t>(fs::file_size(log_file)) + 32 * 1024;
  std::printf("file_size_limit=[%llu]\n", static_cast<unsigned long long>(bytes));
  std::fflush(stdout);
  std::signal(SIGXFSZ, disposition == "ignored" ? SIG_IGN : SIG_DFL);
  const rlimit limit{bytes, bytes};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(99);
}

bool on_tmpfs(const std::string& folder) {
  struct statfs status {};
  return statfs(folder.c_str(), &status) == 0 && status.f_type == TMPFS_MAGIC;
}

// The log folder is made again on a tmpfs of `size` mounted on its parent, in a mount namespace
// of this thread's own (the threads it starts from now on share it); the reason when it cannot.
std::string mount_log_file_system(const std::string& folder, const std::string& size) {
  const std::string parent = fs::path(folder).parent_path().string();
  if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::string("private /: ") + std::strerror(errno);
  if (mount("tmpfs", parent.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return std::string("tmpfs: ") + std::strerror(errno);
  fs::create_directories(folder);
  return on_tmpfs(folder) ? "" : "the log folder is not on the tmpfs";
}

// The log folder's tmpfs filled: a file grows until no block is left (never on another file
// system, and never past 64 MiB).
void fill_file_system_of(const std::string& folder) {
  crossed_shared_zoviviroz::crossed_system_log::LogThread::flush();
  if (!on_tmpfs(folder)) std::_Exit(92);
  const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::_Exit(93);
  static const char block[64 * 1024] = {};
  for (int count = 0; count < 1024 && write(fd, block, sizeof block) > 0; ++count) {
  }
  for (std::size_t count = 0; count < sizeof block && write(fd, block, 1) > 0; ++count) {
  }
  close(fd);
}

// After start-up the log folder is filled, removed, or replaced by a file.
void change_log_folder(const std::string& change, const std::string& folder) {
  if (change == "filled after start-up") fill_file_system_of(folder);
  if (change == "removed" || change == "replaced by a file") fs::remove_all(folder);
  if (change == "replaced by a file") std::ofstream(folder) << "not a folder\n";
}

NIMBO_PROBE_SCENARIO(crash_with_handler) {
  if (ProgramInput::filter_from_input_prefix("flag").value_or("") == "ProcessCrashServer") return serve_as_stand_in();
  ServiceParameterRequest kept;
  service_basic_export_10_05_initialize_with_arg(&kept, keep_parameter);
  const std::string log_folder = crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path();
  if (const char* size = std::getenv("NIMBO_TEST_LOG_TMPFS"); size != nullptr) {
    if (const std::string failed = mount_log_file_system(log_folder, size); !failed.empty()) {
      std::printf("log folder's tmpfs not mounted: %s\n", failed.c_str());
      return 94;
    }
  }
  const std::string change = std::getenv("NIMBO_TEST_LOG_FOLDER") != nullptr ? std::getenv("NIMBO_TEST_LOG_FOLDER") : "";
  if (change == "filled before start-up") fill_file_system_of(log_folder);
  service_basic_export_10_06_initialize_crash_handler();
  service_basic_export_10_06_initialize_crash_handler();
  // Its install's records in the log file before the crash.
  crossed_shared_zoviviroz::crossed_system_log::LogThread::flush();
  std::printf("handler_threads=[%d]\npid=[%d]\ntid=[%d]\nlog_folder=[%s]\n", InitCrashHandler::handler_threads_started(), getpid(), gettid(),
              log_folder.c_str());
  std::fflush(stdout);
  change_log_folder(change, log_folder);
  const char* crash = std::getenv("NIMBO_TEST_CRASH");
  if (const char* removed = std::getenv("NIMBO_TEST_REMOVE"); removed != nullptr) remove_before_crash(removed);
  if (const char* disposition = std::getenv("NIMBO_TEST_XFSZ"); disposition != nullptr) limit_file_size(disposition);
  // Every descriptor but a few taken, as by a process that leaks them; kept so until the crash.
  std::optional<nimbo_test::DescriptorsExhausted> exhausted;
  if (const char* left = std::getenv("NIMBO_TEST_FREE_DESCRIPTORS"); left != nullptr) {
    if (!exhausted.emplace().ready()) return 97;
    exhausted->release(std::atoi(left));
  }
  if (crash != nullptr && std::string(crash) == "overflow") return overflow_the_stack(0);
  if (crash != nullptr && std::string(crash) == "overflow on a project thread") {
    crossed_shared_zoviviroz::crossed_system_run_time::start_project_thread([] { overflow_the_stack(0); }).join();
  }
  if (crash != nullptr && std::string(crash) == "in a library constructor") {
    (void)nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool::PluginLibrary::once_cell_library(
        std::string("plugin-crash-on-load-") + NIMBO_TARGET_TRIPLE);
  }
  if (crash != nullptr && std::string(crash) == "with standard output full") fill_standard_output();
  if (crash != nullptr && std::string(crash) == "terminate") std::terminate();
  write_through_null();
  return 0;
}

// The crash scenario run from a copy of this program (and the library it loads) in the data root,
// which the scenario may then remove.
NIMBO_PROBE_SCENARIO(crash_from_a_copy) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path folder = fs::path(std::getenv("CRISP_DATA_ROOT")) / "copy";
  fs::create_directories(folder);
  for (const std::string& name : {self.filename().string(), std::string("libnimbo-proto.so")}) {
    std::error_code linked;
    fs::create_hard_link(self.parent_path() / name, folder / name, linked);
    if (linked) fs::copy_file(self.parent_path() / name, folder / name);
  }
  std::vector<std::string> args = {(folder / self.filename()).string()};
  for (const auto& argument : ProgramInput::input_arg_string_vec()) args.push_back(argument);
  std::vector<char*> argv;
  for (auto& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);
  setenv("NIMBO_PROBE_SCENARIO", "crash_with_handler", 1);
  execv(argv[0], argv.data());
  return 95;
}

struct CrashRun {
  nimbo_test::TempDirectory root;
  nimbo_test::ProbeResult result;
  std::vector<std::string> dumps;
  std::vector<std::string> server_facts;

  CrashRun(std::vector<std::string> flags, const std::string& server_mode, const std::string& crash = "null write",
           const std::string& removed = "", const std::map<std::string, std::string>& env = {}) {
    ServiceParameterRequest parameter;
    parameter.mutable_directory_config()->set_service_rooting_directory_path(root.path());
    parameter.mutable_log_level_zizud_info()->set_log_level_field(ServiceParameterRequest::LogLevelMessage::Info);
    std::vector<std::string> args = {gibbon_test::launch_text(parameter)};
    args.insert(args.end(), flags.begin(), flags.end());
    auto options = nimbo_test::rooted_at(root.path(), args);
    options.env["NIMBO_TEST_SERVER"] = server_mode;
    options.env["NIMBO_TEST_CRASH"] = crash;
    if (!removed.empty()) options.env["NIMBO_TEST_REMOVE"] = removed;
    for (const auto& [name, value] : env) options.env[name] = value;
    result = nimbo_test::run_probe(removed.empty() ? "crash_with_handler" : "crash_from_a_copy", options);
    for (const auto& file : nimbo_test::files_below(root.path())) {
      if (std::regex_search(file, std::regex("/log/[^/]+/crash-[^/]+\\.dump\\.txt$"))) dumps.push_back(root / file);
    }
    std::ifstream facts(root / "server-facts.txt");
    for (std::string line; std::getline(facts, line);) server_facts.push_back(line);
  }
  // The text of the crashed process's log files.
  std::string log_text() const {
    std::string text;
    for (const auto& file : nimbo_test::files_below(root.path())) {
      if (std::regex_search(file, std::regex("/log/[^/]+/exec-[^/]+$"))) text += nimbo_test::read_text_file(root / file);
    }
    return text;
  }
  std::string fact(const std::string& key, std::size_t index = 0) const {
    std::size_t seen = 0;
    for (const auto& line : server_facts) {
      if (line.starts_with(key + " ") && seen++ == index) return line.substr(key.size() + 1);
    }
    return "<absent>";
  }
};

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CrashHandlerTest, DisabledReportStillWritesTheDumpAndStartsNothing) {
  const CrashRun run({"--flag=DisableCrashReport"}, "0");
  const std::string& out = run.result.output;
  EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << out;
  EXPECT_EQ(nimbo_test::printed(out, "handler_threads"), "1");
  EXPECT_THAT(out, HasSubstr("crash info: handle process id: " + nimbo_test::printed(out, "pid") + "\n"));
  EXPECT_THAT(out, HasSubstr("dump file save to: "));
  EXPECT_THAT(out, ::testing::ContainsRegex("process_crash error: [^\n]*: disable crash report not send\n"));
  EXPECT_TRUE(run.server_facts.empty());
  ASSERT_EQ(run.dumps.size(), 1U) << out;
  EXPECT_THAT(fs::path(run.dumps[0]).filename().string(),
              ::testing::MatchesRegex("crash-[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}\\.[0-9]{6}-0800-[A-Za-z0-9]{4}\\.dump\\.txt"));
  // The lines reach the log file too, beside the dump.
  std::string log_text;
  for (const auto& entry : fs::directory_iterator(fs::path(run.dumps[0]).parent_path())) {
    if (entry.path().filename().string().starts_with("exec-")) log_text += nimbo_test::read_text_file(entry.path().string());
  }
  EXPECT_THAT(log_text, HasSubstr("crash info: handle process id: "));
  EXPECT_THAT(log_text, HasSubstr("disable crash report not send"));
  // Installed in a program without the service's thread-start hook, the handler says once that
  // other modules' threads go without an alternate signal stack.
  const std::string no_stack = "crash handler: threads other modules start get no alternate signal stack in this program";
  const auto said = log_text.find(no_stack);
  EXPECT_NE(said, std::string::npos) << log_text;
  EXPECT_EQ(log_text.find(no_stack, said + 1), std::string::npos) << log_text;

  const auto bytes = read_bytes(run.dumps[0]);
  auto file = nimbo_shared_byte_dance::crash_minidump::MinidumpFile::from_bytes(bytes);
  ASSERT_TRUE(file) << file.error().to_string();
  auto exception = file->exception();
  ASSERT_TRUE(exception);
  EXPECT_EQ(exception->signal, static_cast<std::uint32_t>(SIGSEGV));
  EXPECT_EQ(exception->signal_code, 1U);  // SEGV_MAPERR
  EXPECT_EQ(exception->address, 0U);
  EXPECT_EQ(std::to_string(exception->tid), nimbo_test::printed(out, "tid"));
}

TEST(CrashHandlerTest, CrashServerIsThisExecutableWithTheCrashArguments) {
  const CrashRun run({}, "3");
  const std::string& out = run.result.output;
  EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << out;
  EXPECT_THAT(out, ::testing::ContainsRegex("process_crash error: [^\n]*: exit error: exit status: 3\n"));
  ASSERT_FALSE(run.server_facts.empty()) << out;
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(run.fact("arg", 0), "./" + fs::path(exe).filename().string());
  auto parameter = nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra::from_launch_text(run.fact("arg", 1));
  ASSERT_TRUE(parameter) << run.fact("arg", 1);
  EXPECT_EQ(parameter->directory_config().service_rooting_directory_path(), run.root.path());
  const std::string context = run.fact("arg", 2);
  ASSERT_TRUE(context.starts_with("--context=")) << context;
  auto record = ExternCrashStructMacos::from_text(context.substr(10));
  ASSERT_TRUE(record) << context;
  EXPECT_EQ(std::to_string(record->task), nimbo_test::printed(out, "pid"));
  EXPECT_EQ(std::to_string(record->thread), nimbo_test::printed(out, "tid"));
  EXPECT_NE(record->handler_thread, record->thread);
  ASSERT_TRUE(record->exception);
  EXPECT_EQ(record->exception->kind, static_cast<std::uint32_t>(SIGSEGV));
  EXPECT_EQ(record->exception->sub_code, 0U);
  EXPECT_EQ(run.fact("arg", 3), "--flag=ProcessCrashServer");
  EXPECT_THAT(run.fact("arg", 4), ::testing::StartsWith("--log-directory-suffix-only="));
  EXPECT_THAT(run.fact("arg", 5), ::testing::StartsWith("--log-directory-time-only="));
  EXPECT_EQ(run.fact("arg", 6), "<absent>");
  EXPECT_EQ(run.fact("cwd"), fs::path(exe).parent_path().string());
  std::vector<std::string> fds;
  for (std::size_t at = 0; run.fact("fd", at) != "<absent>"; ++at) fds.push_back(run.fact("fd", at));
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(run.fact("env"), "NIMBO_CRASH_CONFIRM_FD=3");
  EXPECT_THAT(run.fact("env", 1), ::testing::MatchesRegex("NIMBO_CRASH_CONTEXT_ADDRESS=0x[0-9a-f]+"));
}

TEST(CrashHandlerTest, ConfirmedSecondDumpEndsTheCrashedProcessByItsSignal) {
  const CrashRun run({}, "confirm");
  EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << run.result.output;
  EXPECT_THAT(run.result.output, Not(HasSubstr("process_crash error: ")));
  EXPECT_THAT(run.result.output, HasSubstr("dump file save to: "));
  EXPECT_FALSE(run.server_facts.empty());
}

// Each way of crashing ends the process by its own signal, with a dump that names it.
TEST(CrashHandlerTest, EveryCrashKindLeavesADumpAndEndsByItsSignal) {
  struct Case {
    const char* crash;
    int signal;
  };
  // A crash inside the loader (its lock held) and one with standard output full and unread each
  // end inside the bound too.
  for (const Case& c : {Case{"null write", SIGSEGV}, Case{"overflow", SIGSEGV}, Case{"terminate", SIGABRT},
                        Case{"overflow on a project thread", SIGSEGV}, Case{"in a library constructor", SIGSEGV},
                        Case{"with standard output full", SIGSEGV}}) {
    const CrashRun run({"--flag=DisableCrashReport"}, "0", c.crash);
    EXPECT_EQ(run.result.exit_code, 128 + c.signal) << c.crash << "\n" << run.result.output;
    ASSERT_EQ(run.dumps.size(), 1U) << c.crash;
    const auto bytes = read_bytes(run.dumps[0]);
    auto file = nimbo_shared_byte_dance::crash_minidump::MinidumpFile::from_bytes(bytes);
    ASSERT_TRUE(file) << c.crash;
    auto exception = file->exception();
    ASSERT_TRUE(exception) << c.crash;
    EXPECT_EQ(exception->signal, static_cast<std::uint32_t>(c.signal)) << c.crash;
    // The back trace is made without the loader: addresses with their file and offset.
    EXPECT_THAT(run.log_text(), ::testing::ContainsRegex("\n#0 0x[0-9a-f]+ /[^\n]+ \\+ 0x[0-9a-f]+\n"))
        << c.crash;
    EXPECT_THAT(run.log_text(), HasSubstr("dump file save to: ")) << c.crash;
  }
}

TEST(CrashHandlerTest, CrashInsideTheLoaderStillStartsTheCrashServer) {
  const CrashRun run({}, "confirm", "in a library constructor");
  EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << run.result.output;
  EXPECT_THAT(run.result.output, Not(HasSubstr("process_crash error: ")));
  EXPECT_EQ(run.dumps.size(), 1U) << run.result.output;
  EXPECT_FALSE(run.server_facts.empty());
}

// The crashed thread's wait for the handler thread is bounded: here the crash server holds the
// handler thread stopped.
TEST(CrashHandlerTest, HandlerThreadThatNeverEndsLeavesTheProcessToItsSignal) {
  const CrashRun run({}, "hold the handler thread");
  EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << run.result.output;
  const std::string said = "crash handler did not end in 40 s: the process ends by its signal\n";
  EXPECT_THAT(run.result.output, HasSubstr(said));
  EXPECT_THAT(run.log_text(), HasSubstr(said));
  EXPECT_EQ(run.dumps.size(), 1U) << run.result.output;
}

TEST(CrashHandlerTest, CrashServerStartFailuresCarryTheirReason) {
  struct Case {
    const char* name;
    const char* removed;
    const char* server_mode;
    const char* text;
  };
  // The running image is started, whatever became of its file; its folder is still the working
  // directory.
  for (const Case& c : {Case{"program folder gone", "program folder", "0", "extern process error: No such file or directory"}}) {
    const CrashRun run({}, c.server_mode, "null write", c.removed);
    EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << c.name << "\n" << run.result.output;
    EXPECT_THAT(run.result.output, HasSubstr(std::string(": ") + c.text + "\n")) << c.name << "\n" << run.result.output;
    EXPECT_THAT(run.result.output, HasSubstr("process_crash error: ")) << c.name;
    EXPECT_EQ(run.dumps.size(), 1U) << c.name;
  }
}

// The crash server is the crashed process's own image: after its file is replaced (as by an
// update) or removed, the old image still runs as the crash server and confirms.
TEST(CrashHandlerTest, CrashServerIsTheRunningImageWhateverBecameOfItsFile) {
  for (const char* removed : {"program replaced", "program"}) {
    const CrashRun run({}, "confirm", "null write", removed);
    const std::string& out = run.result.output;
    EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << removed << "\n" << out;
    ASSERT_FALSE(run.server_facts.empty()) << removed << "\n" << out;
    EXPECT_THAT(run.fact("exe"), ::testing::EndsWith(" (deleted)")) << removed;
    EXPECT_FALSE(fs::exists(run.root / "new-program-ran")) << removed;
    EXPECT_THAT(out, Not(HasSubstr("process_crash error: "))) << removed << "\n" << out;
    EXPECT_THAT(run.log_text(), HasSubstr("crash server: second dump written\n")) << removed;
  }
}

// The crash server's answer is read and checked: the log says which answer came; no answer, or
// another line, is a failure of its own.
TEST(CrashHandlerTest, CrashServersAnswerIsReadAndChecked) {
  struct Case {
    const char* server_mode;
    const char* logged;  // by a server that answered
    const char* failure;  // else, after the location
  };
  for (const Case& c : {Case{"confirm", "crash server: second dump written\n", nullptr},
                        Case{"confirm failed", "crash server: second dump failed\n", nullptr},
                        Case{"0", nullptr, "crash server ended without confirming the second dump"},
                        Case{"close and stay", nullptr, "crash server closed its confirmation pipe without confirming and still runs"},
                        Case{"confirm otherwise", nullptr, "crash server's confirmation not understood: all is well"}}) {
    const CrashRun run({}, c.server_mode);
    const std::string& out = run.result.output;
    EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << c.server_mode << "\n" << out;
    EXPECT_FALSE(run.server_facts.empty()) << c.server_mode;
    EXPECT_EQ(run.dumps.size(), 1U) << c.server_mode;
    if (c.logged != nullptr) {
      EXPECT_THAT(run.log_text(), HasSubstr(c.logged)) << c.server_mode;
      EXPECT_THAT(out, HasSubstr(c.logged)) << c.server_mode;
      EXPECT_THAT(out, Not(HasSubstr("process_crash error: "))) << c.server_mode << "\n" << out;
    } else {
      EXPECT_THAT(run.log_text(), ::testing::ContainsRegex(std::string("process_crash error: [^\n]*: ") + c.failure + "\n"))
          << c.server_mode << "\n" << out;
      EXPECT_THAT(out, Not(HasSubstr("crash server: "))) << c.server_mode;
    }
  }
}

// The crashed thread's stack as a dump holds it: its memory holds SP, and the walk goes on from
// the context into this program's frames.
void expect_crashing_stack_walks(const std::string& dump, const std::string& name) {
  const auto bytes = read_bytes(dump);
  auto file = crash_minidump::MinidumpFile::from_bytes(bytes);
  ASSERT_TRUE(file) << name;
  const auto crashing = nimbo_test::crashing_thread_of(*file);
  ASSERT_TRUE(crashing) << name << ": " << crashing.error();
  // Copied out: the dump's records are packed.
  const std::uint64_t stack_start = crashing->thread.stack.start;
  const std::uint64_t stack_end = stack_start + crashing->thread.stack.memory.data_size;
  const std::uint64_t sp = crashing->context.rsp;
  EXPECT_LE(stack_start, sp) << name;
  EXPECT_GT(stack_end, sp) << name;

  crash_minidump::SymbolProvider symbols({});
  auto state = crash_minidump::process_dump(*file, symbols);
  ASSERT_TRUE(state && state->crashing_thread) << name;
  const auto& frames = state->threads[*state->crashing_thread].frames;
  ASSERT_GE(frames.size(), 3U) << name << "\n" << crash_minidump::brief_report(*state);
  EXPECT_EQ(frames[0].trust, crash_minidump::FrameTrust::context) << name;
  const std::string program = fs::read_symlink("/proc/self/exe").filename().string();
  for (std::size_t at = 1; at < 3; ++at) {
    EXPECT_NE(frames[at].trust, crash_minidump::FrameTrust::context) << name << " " << at;
    ASSERT_TRUE(frames[at].module) << name << " " << at;
    EXPECT_EQ(state->modules[*frames[at].module].file_name(), program) << name << " " << at;
    EXPECT_THAT(frames[at].function.value_or(""), HasSubstr("overflow_the_stack")) << name << " " << at;
  }
}

// After a stack overflow SP lies in the stack's guard (below the main thread's stack, in a
// thread's guard mapping): both dumps still hold the crashing thread's stack from SP on.
TEST(CrashHandlerTest, StackOverflowDumpsHoldTheCrashingStack) {
  for (const char* crash : {"overflow", "overflow on a project thread"}) {
    const CrashRun run({}, "second dump", crash);
    const std::string& out = run.result.output;
    EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << crash << "\n" << out;
    EXPECT_THAT(out, HasSubstr("crash server: second dump written\n")) << crash << "\n" << out;
    ASSERT_EQ(run.dumps.size(), 2U) << crash << "\n" << out;
    for (const auto& dump : run.dumps) expect_crashing_stack_walks(dump, std::string(crash) + ", " + fs::path(dump).filename().string());
  }
}

// A process that has used up its descriptors still leaves both dumps and a confirmed crash
// server: the crash path opens nothing at the crash.
TEST(CrashHandlerTest, CrashWithNoDescriptorLeftIsStillCaptured) {
  // At once, the crash path used to open standard output's own description and three pipes, and
  // the crash server's child a copy of the confirmation's end.
  constexpr int once_needed = 1 + 3 * 2 + 1;
  for (const int left : {0, once_needed - 1, 2 * once_needed}) {
    const CrashRun run({}, "second dump", "null write", "", {{"NIMBO_TEST_FREE_DESCRIPTORS", std::to_string(left)}});
    const std::string& out = run.result.output;
    EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << left << "\n" << out;
    EXPECT_EQ(run.dumps.size(), 2U) << left << "\n" << out;
    EXPECT_THAT(run.log_text(), HasSubstr("crash server: second dump written\n")) << left << "\n" << out;
    EXPECT_THAT(out, Not(HasSubstr("process_crash error: "))) << left;
    std::vector<std::string> fds;
    for (std::size_t at = 0; run.fact("fd", at) != "<absent>"; ++at) fds.push_back(run.fact("fd", at));
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", "3"})) << left;
  }
}

// A file-size limit cuts the dump: the cut is said with the bytes written and the error, never
// as a saved dump, and the process is not ended by SIGXFSZ, whatever its disposition.
TEST(CrashHandlerTest, DumpCutByAFileSizeLimitIsReportedNotSaved) {
  for (const char* disposition : {"default", "ignored"}) {
    const CrashRun run({}, "second dump", "null write", "", {{"NIMBO_TEST_XFSZ", disposition}});
    const std::string& out = run.result.output;
    EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << disposition << "\n" << out;
    const std::string limit = nimbo_test::printed(out, "file_size_limit");
    std::smatch cut;
    ASSERT_TRUE(std::regex_search(out, cut, std::regex("new_file_result error: write failed after ([0-9]+) of ([0-9]+) bytes, "
                                                       "errno 27 \\(File too large\\), (/[^\n]+/crash-[^/\n]+\\.dump\\.txt)")))
        << disposition << "\n" << out;
    EXPECT_EQ(cut[1].str(), limit) << disposition;
    EXPECT_GT(std::stoull(cut[2].str()), std::stoull(limit)) << disposition;
    EXPECT_THAT(out, Not(HasSubstr("dump file save to: "))) << disposition;
    EXPECT_FALSE(fs::exists(cut[3].str())) << disposition;
    // The crash server still ran; its own dump met the same limit and was removed too.
    EXPECT_THAT(run.log_text(), HasSubstr("crash server: second dump failed\n")) << disposition << "\n" << out;
    EXPECT_THAT(run.dumps, IsEmpty()) << disposition;
  }
}

// While it lives, this test process reaps the orphans of the processes it starts: a crash
// server outliving its crashed process comes here, and its end can be read.
class OrphanReaper {
 public:
  OrphanReaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  OrphanReaper(const OrphanReaper&) = delete;
  OrphanReaper& operator=(const OrphanReaper&) = delete;
  ~OrphanReaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  // The exit code (128 + signal) of `pid`, waited for at most 100 s; -1 when it is not ours or
  // still runs.
  static int end_of(const std::string& pid) {
    const auto child = static_cast<pid_t>(std::atoi(pid.c_str()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (child > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t ended = waitpid(child, &status, WNOHANG);
      if (ended < 0) return -1;
      if (ended == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
};

// A crash server that hangs before it holds the threads (the 30 s confirmation wait ends), or
// holding every thread (only the crashing thread's 40 s wait is left): it is ended with SIGKILL,
// which also lets go of the threads, and the crashed process ends by its signal and is reaped,
// with its first dump.
TEST(CrashHandlerTest, HungCrashServerIsKilledAndTheCrashedProcessEndsByItsSignal) {
  struct Case {
    const char* server_mode;
    const char* wait_ended;  // logged before the kill
  };
  for (const Case& c : {Case{"silent", "crash server did not confirm the second dump in 30 s\n"},
                        Case{"hold the threads and hang", nullptr}}) {
    const OrphanReaper reaper;
    const CrashRun run({}, c.server_mode);
    const std::string& out = run.result.output;
    EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << c.server_mode << "\n" << out;
    const std::string server = run.fact("pid");
    EXPECT_EQ(OrphanReaper::end_of(server), 128 + SIGKILL) << c.server_mode;
    // The handler thread held, the crashing thread's wait ends the server, then says so.
    const std::string killed = "crash server " + server + " hung: ended by SIGKILL\n";
    const std::string first = c.wait_ended != nullptr ? c.wait_ended : killed;
    const std::string then = c.wait_ended != nullptr ? killed : "crash handler did not end in 40 s: the process ends by its signal\n";
    EXPECT_THAT(out, HasSubstr(first)) << c.server_mode << "\n" << out;
    EXPECT_THAT(out, HasSubstr(then)) << c.server_mode;
    EXPECT_LT(out.find(first), out.find(then)) << c.server_mode;
    EXPECT_EQ(run.dumps.size(), 1U) << c.server_mode;
    if (run.dumps.size() != 1) continue;
    const auto bytes = read_bytes(run.dumps[0]);
    auto file = crash_minidump::MinidumpFile::from_bytes(bytes);
    const auto exception = file ? file->exception() : decltype(file->exception())(std::unexpected(file.error()));
    EXPECT_TRUE(exception) << c.server_mode;
    if (exception) EXPECT_EQ(exception->signal, static_cast<std::uint32_t>(SIGSEGV)) << c.server_mode;
  }
}

// Once it has confirmed, the crash server is never ended: it outlives the crashed process.
TEST(CrashHandlerTest, ConfirmedCrashServerGoesOnPastTheCrashedProcess) {
  const OrphanReaper reaper;
  const CrashRun run({}, "confirm and go on");
  const std::string& out = run.result.output;
  EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << out;
  EXPECT_THAT(out, HasSubstr("crash server: second dump written\n"));
  EXPECT_THAT(out, Not(HasSubstr(" hung: ")));
  EXPECT_EQ(OrphanReaper::end_of(run.fact("pid")), 5) << out;
}

// The log folder on a small tmpfs of its own: filled after start-up the first dump still fits
// in the room taken at install; removed, it is made again for the dump; filled before start-up
// (no room taken, said at install) or replaced by a file, the dump is a logged failure.
TEST(CrashHandlerTest, FirstDumpSurvivesAFullOrRemovedLogFolder) {
  struct Case {
    const char* size;
    const char* change;
    bool saved;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"2m", "filled after start-up", true, {}},
      {"16m", "filled after start-up", true, {}},
      {"16m", "removed", true, {}},
      {"2m", "filled before start-up", false, {"crash dump room not reserved: No space left on device, ", "new_file_result error: write failed after 0 of "}},
      {"2m", "replaced by a file", false, {"new_file_result error: link failed, errno 20 (Not a directory), "}}};
  for (const Case& c : cases) {
    const std::string name = std::string(c.change) + " (" + c.size + ")";
    const CrashRun run({}, "keep the dumps", "null write", "", {{"NIMBO_TEST_LOG_TMPFS", c.size}, {"NIMBO_TEST_LOG_FOLDER", c.change}});
    const std::string& out = run.result.output;
    ASSERT_NE(run.result.exit_code, 94) << "the test needs a tmpfs mounted in a mount namespace of its own (root):\n" << out;
    EXPECT_EQ(run.result.exit_code, 128 + SIGSEGV) << name << "\n" << out;
    for (const auto& line : c.logged) EXPECT_THAT(out, HasSubstr(line)) << name << "\n" << out;
    std::vector<std::string> kept;
    std::ifstream list(run.root / "kept-dumps.txt");
    for (std::string line; std::getline(list, line);) kept.push_back(line);
    if (!c.saved) {
      EXPECT_THAT(kept, IsEmpty()) << name;
      EXPECT_THAT(out, Not(HasSubstr("dump file save to: "))) << name;
      continue;
    }
    EXPECT_EQ(kept.size(), 1U) << name << "\n" << out;
    if (kept.size() != 1) continue;
    EXPECT_EQ(fs::path(kept[0]).parent_path().string(), nimbo_test::printed(out, "log_folder")) << name;
    EXPECT_THAT(out, HasSubstr("dump file save to: " + kept[0] + "\n")) << name;
    const auto bytes = read_bytes(run.root / ("kept/" + fs::path(kept[0]).filename().string()));
    auto file = crash_minidump::MinidumpFile::from_bytes(bytes);
    const auto exception = file ? file->exception() : decltype(file->exception())(std::unexpected(file.error()));
    EXPECT_TRUE(exception) << name << ": " << exception.error().to_string();
    if (!exception) continue;
    EXPECT_EQ(exception->signal, static_cast<std::uint32_t>(SIGSEGV)) << name;
    EXPECT_EQ(std::to_string(exception->tid), nimbo_test::printed(out, "tid")) << name;
  }
}

}  // namespace

namespace {

using nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler::TraitExternCrashStructFromContext;

// The process the second dump is taken of: its main thread plays the crashed thread, the others
// are blocked (or come and go) while the dump is taken.
crash_minidump::CrashSnapshot g_target_snapshot;
std::atomic<int> g_target_blocked{0};
int g_never_written[2] = {-1, -1};

// Recursion at least `bytes` deep, then `at_the_bottom`.
__attribute__((noinline)) void deep_then(std::size_t bytes, void (*at_the_bottom)()) {
  volatile char frame[1024];
  frame[0] = 0;
  if (bytes > sizeof frame) {
    deep_then(bytes - sizeof frame, at_the_bottom);
  } else {
    at_the_bottom();
  }
  frame[0] = 1;
}

void block_for_ever() {
  g_target_blocked.fetch_add(1);
  char byte = 0;
  while (read(g_never_written[0], &byte, 1) != 0) {
  }
}

void* blocked_deep(void*) {
  deep_then(80 * 1024, block_for_ever);
  return nullptr;
}

void* blocked_idle(void*) {
  block_for_ever();
  return nullptr;
}

// Threads that start and end for as long as the process lives.
void* come_and_go(void*) {
  while (true) {
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) pthread_join(thread, nullptr);
  }
}

struct TargetFacts {
  std::uint64_t snapshot_address = 0;
  pid_t blocked_tid = 0;
};

int g_ready_write = -1;

void report_ready() {
  g_target_snapshot.tid = static_cast<std::uint32_t>(gettid());
  getcontext(&g_target_snapshot.context);
  g_target_snapshot.environment = reinterpret_cast<std::uint64_t>(environ);
  const TargetFacts facts{reinterpret_cast<std::uint64_t>(&g_target_snapshot), 0};
  [[maybe_unused]] const ssize_t written = write(g_ready_write, &facts, sizeof facts);
  pause();
}

[[noreturn]] void run_dump_target(const std::string& kind, int ready_write) {
  g_ready_write = ready_write;
  if (pipe(g_never_written) != 0) std::_Exit(90);
  const int deep = kind == "deep" ? 300 : 0;
  const int idle = kind == "many" ? 600 : kind == "ending" ? 20 : 0;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  for (int at = 0; at < deep + idle; ++at) {
    pthread_t thread{};
    if (pthread_create(&thread, &attributes, at < deep ? blocked_deep : blocked_idle, nullptr) != 0) std::_Exit(91);
  }
  if (kind == "ending") {
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, come_and_go, nullptr) != 0) std::_Exit(92);
  }
  while (g_target_blocked.load() < deep + idle) sched_yield();
  // The crashed thread is as deep as the others.
  deep_then(80 * 1024, report_ready);
  std::_Exit(93);
}

NIMBO_PROBE_SCENARIO(dump_target) {
  run_dump_target(std::getenv("NIMBO_TEST_TARGET"), std::atoi(std::getenv("NIMBO_TEST_READY_FD")));
}

// Another tracer's hold on one of the target's blocked threads: the dump cannot seize it.
pid_t hold_a_thread_of(pid_t target) {
  for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/task", target))) {
    const pid_t tid = std::stoi(entry.path().filename().string());
    if (tid == target) continue;
    const std::string stat = nimbo_test::read_text_file(entry.path().string() + "/stat");
    // Blocked in its read ("S"), not one of the threads that come and go.
    if (stat.find(") S ") == std::string::npos || ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) continue;
    return tid;
  }
  return 0;
}

// The crash server's second dump of a target process (this process plays the crash server).
NIMBO_PROBE_SCENARIO(second_dump_of_a_target) {
  ServiceParameterRequest kept;
  service_basic_export_10_05_initialize_with_arg(&kept, keep_parameter);
  const std::string kind = std::getenv("NIMBO_TEST_TARGET");
  int ready[2];
  if (pipe(ready) != 0) return 80;
  // The target is this program again, started afresh (a fork of this threaded process could not
  // start threads under every sanitizer).
  std::vector<std::string> environment = {"NIMBO_PROBE_SCENARIO=dump_target", fmt::format("NIMBO_TEST_READY_FD={}", ready[1])};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("NIMBO_PROBE_SCENARIO=")) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {program.data(), nullptr};
  const pid_t target = fork();
  if (target == 0) {
    execve(program.c_str(), argv, envp.data());
    std::_Exit(79);
  }
  close(ready[1]);
  TargetFacts facts;
  if (read(ready[0], &facts, sizeof facts) != static_cast<ssize_t>(sizeof facts)) return 81;
  const pid_t held = kind == "ending" ? hold_a_thread_of(target) : 0;
  setenv(nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler::crash_context_address_variable,
         fmt::format("{:#x}", facts.snapshot_address).c_str(), 1);
  ExternCrashStructMacos record;
  record.task = static_cast<std::uint32_t>(target);
  record.thread = static_cast<std::uint32_t>(target);
  record.handler_thread = static_cast<std::uint32_t>(target);
  record.exception = nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler::InnerExceptionInfoMac{SIGSEGV, 1, 0};
  const std::string path = std::string(std::getenv("CRISP_DATA_ROOT")) + "/second.dump.txt";
  auto bytes = TraitExternCrashStructFromContext::save_dump_to_dish_with_file_path(record, path);
  kill(target, SIGKILL);
  // The held thread's end is this process's to reap too, before the target's.
  while (waitpid(-1, nullptr, __WALL) != target) {
  }
  // The log's lines first, so that the facts below are not cut by them.
  crossed_shared_zoviviroz::crossed_system_log::LogThread::flush();
  if (!bytes) {
    std::printf("dump_error=[%s]\n", bytes.error().to_string().c_str());
    return 0;
  }
  struct stat status {};
  stat(path.c_str(), &status);
  std::printf("target=[%d]\nheld=[%d]\nmode=[%o]\n", target, held, status.st_mode & 0777);
  auto file = crash_minidump::MinidumpFile::from_bytes(*bytes);
  auto threads = file ? file->thread_list() : std::unexpected(file.error());
  if (!threads) return 82;
  for (const auto& thread : *threads) std::printf("stack %u %u\n", thread.tid, thread.stack.memory.data_size);
  std::fflush(stdout);
  return 0;
}

struct TargetDump {
  nimbo_test::TempDirectory root;
  nimbo_test::ProbeResult result;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stacks;  // tid, captured bytes

  explicit TargetDump(const std::string& kind) {
    ServiceParameterRequest parameter;
    parameter.mutable_directory_config()->set_service_rooting_directory_path(root.path());
    auto options = nimbo_test::rooted_at(root.path(), {gibbon_test::launch_text(parameter)});
    options.env["NIMBO_TEST_TARGET"] = kind;
    result = nimbo_test::run_probe("second_dump_of_a_target", options);
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
      std::uint32_t tid = 0, size = 0;
      if (std::sscanf(line.c_str(), "stack %u %u", &tid, &size) == 2) stacks.emplace_back(tid, size);
    }
  }
};

constexpr std::uint32_t whole_stack = crash_minidump::stack_capture_limit + 128;

TEST(SecondDumpTest, StacksAreCutToFitTheCrashingThreadsFirstAndWhole) {
  const TargetDump dump("deep");
  const std::string& out = dump.result.output;
  EXPECT_EQ(nimbo_test::printed(out, "dump_error"), "<absent>") << out;
  ASSERT_EQ(dump.stacks.size(), 301U) << out;
  EXPECT_EQ(std::to_string(dump.stacks[0].first), nimbo_test::printed(out, "target"));
  EXPECT_EQ(dump.stacks[0].second, whole_stack);
  for (std::size_t at = 1; at < dump.stacks.size(); ++at) {
    EXPECT_GT(dump.stacks[at].second, 0U) << at;
    EXPECT_LT(dump.stacks[at].second, whole_stack) << at;
  }
  EXPECT_THAT(out, HasSubstr("second dump: 300 stack(s) cut to fit the dump\n"));
  // Created owner-only, like the crashed process's own dump.
  EXPECT_EQ(nimbo_test::printed(out, "mode"), "600");
}

TEST(SecondDumpTest, ThreadsThatEndOrCannotBeSeizedAreLeftOutAndCounted) {
  const TargetDump dump("ending");
  const std::string& out = dump.result.output;
  EXPECT_EQ(nimbo_test::printed(out, "dump_error"), "<absent>") << out;
  const std::string held = nimbo_test::printed(out, "held");
  ASSERT_NE(held, "0") << out;
  ASSERT_GE(dump.stacks.size(), 20U) << out;
  EXPECT_EQ(std::to_string(dump.stacks[0].first), nimbo_test::printed(out, "target"));
  for (const auto& [tid, size] : dump.stacks) EXPECT_NE(std::to_string(tid), held);
  EXPECT_THAT(out, ::testing::ContainsRegex("second dump: [1-9][0-9]* thread\\(s\\) left out: ended, or not stopped or read\n"));
}

TEST(SecondDumpTest, ThreadsPastTheLimitAreCounted) {
  const TargetDump dump("many");
  const std::string& out = dump.result.output;
  EXPECT_EQ(nimbo_test::printed(out, "dump_error"), "<absent>") << out;
  EXPECT_EQ(dump.stacks.size(), crash_minidump::max_dump_threads) << out;
  EXPECT_THAT(out, HasSubstr("second dump: 89 thread(s) left out past the 512 a dump holds\n"));
  EXPECT_THAT(out, Not(HasSubstr("left out: ended")));
}

}  // namespace
