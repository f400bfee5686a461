#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/exec_external_process.hpp"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_center.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/minidump_writer.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/crash_report_step.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/init_crash_handler.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedProcess;
using crossed_shared_zoviviroz::crossed_system_smooth::ProgramInput;
namespace crash_minidump = nimbo_shared_byte_dance::crash_minidump;

// Logs "time cost: <seconds> sec(s)" when the entry ends, whichever way.
class TimeMicroSec {
 public:
  TimeMicroSec() : m_start(crossed_shared_zoviviroz::crossed_system_const::elapsed_micro_sec()) {}
  TimeMicroSec(const TimeMicroSec&) = delete;
  TimeMicroSec& operator=(const TimeMicroSec&) = delete;
  ~TimeMicroSec() {
    const auto elapsed = crossed_shared_zoviviroz::crossed_system_const::elapsed_micro_sec() - m_start;
    NATIVE_LOG_INFO("time cost: {} sec(s)", static_cast<double>(elapsed) / 1000000.0);
  }

 private:
  unsigned __int128 m_start;
};

// Threads of the crashed process stopped through ptrace for as long as this lives.
class SeizedThreads {
 public:
  SeizedThreads() = default;
  SeizedThreads(const SeizedThreads&) = delete;
  SeizedThreads& operator=(const SeizedThreads&) = delete;
  ~SeizedThreads() {
    for (const pid_t tid : m_tids) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
  }
  CrateVoid seize(pid_t tid) {
    if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return located_error(fmt::format("ptrace attach error: {}", std::strerror(errno)));
    m_tids.push_back(tid);
    if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) return located_error(fmt::format("ptrace interrupt error: {}", std::strerror(errno)));
    int status = 0;
    if (waitpid(tid, &status, __WALL) != tid) return located_error(fmt::format("ptrace wait error: {}", std::strerror(errno)));
    return {};
  }

 private:
  std::vector<pid_t> m_tids;
};

CrateResult<std::vector<pid_t>> threads_of(pid_t pid) {
  std::vector<pid_t> tids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    pid_t tid = 0;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), tid).ec == std::errc{}) tids.push_back(tid);
  }
  if (error) return located_error(fmt::format("read_dir error: {}, /proc/{}/task", error.message(), pid));
  return tids;
}

// The crashing thread's snapshot, read from the crashed process at the address it passed on.
CrateResult<crash_minidump::CrashSnapshot> read_crash_snapshot(pid_t pid) {
  const auto variable = CrossedProcess::environment_variable(crash_context_address_variable);
  if (!variable) return located_error(fmt::format("{} error: {}", crash_context_address_variable, variable.error()));
  std::uint64_t address = 0;
  const std::string_view text = std::string_view(*variable).substr(variable->starts_with("0x") ? 2 : 0);
  if (std::from_chars(text.data(), text.data() + text.size(), address, 16).ec != std::errc{}) {
    return located_error(fmt::format("{} error: not an address: {}", crash_context_address_variable, *variable));
  }
  crash_minidump::CrashSnapshot snapshot;
  iovec local{&snapshot, sizeof snapshot};
  iovec remote{reinterpret_cast<void*>(address), sizeof snapshot};
  if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof snapshot)) {
    return located_error(fmt::format("crash context read error: {}", std::strerror(errno)));
  }
  return snapshot;
}

CrateResult<std::vector<crash_minidump::ThreadRegisters>> registers_of_threads(const ExternCrashStructMacos& record,
                                                                               const crash_minidump::CrashSnapshot& snapshot,
                                                                               SeizedThreads& seized) {
  const auto pid = static_cast<pid_t>(record.task);
  if (snapshot.tid != record.thread) return located_error(fmt::format("crash context names thread {}, not {}", snapshot.tid, record.thread));
  auto tids = threads_of(pid);
  if (!tids) return std::unexpected(std::move(tids.error()));
  std::vector<crash_minidump::ThreadRegisters> threads;
  threads.push_back({record.thread, crash_minidump::context_from_ucontext(snapshot.context, snapshot.has_fpregs ? &snapshot.fpregs : nullptr)});
  for (const pid_t tid : *tids) {
    if (static_cast<std::uint32_t>(tid) == record.thread || threads.size() >= crash_minidump::max_dump_threads) continue;
    if (auto stopped = seized.seize(tid); !stopped) return std::unexpected(std::move(stopped.error()));
    user_regs_struct regs{};
    user_fpregs_struct fpregs{};
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0 || ptrace(PTRACE_GETFPREGS, tid, nullptr, &fpregs) != 0) {
      return located_error(fmt::format("ptrace registers error: {}", std::strerror(errno)));
    }
    threads.push_back({static_cast<std::uint32_t>(tid), crash_minidump::context_from_registers(regs, fpregs)});
  }
  return threads;
}

CrateResult<std::vector<std::uint8_t>> write_dump_of(const ExternCrashStructMacos& record) {
  const auto pid = static_cast<pid_t>(record.task);
  auto snapshot = read_crash_snapshot(pid);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  SeizedThreads seized;
  auto threads = registers_of_threads(record, *snapshot, seized);
  if (!threads) return std::unexpected(std::move(threads.error()));
  auto input = record.exception ? crash_minidump::DumpInput::of_crash(pid, *threads, record.exception->kind,
                                                                      static_cast<std::uint32_t>(record.exception->code),
                                                                      record.exception->sub_code.value_or(threads->front().context.rip))
                                : crash_minidump::DumpInput{pid, record.thread, false, 0, 0, 0, *threads, 0};
  input.environment = snapshot->environment;
  void* arena = mmap(nullptr, crash_minidump::dump_arena_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (arena == MAP_FAILED) return located_error(fmt::format("dump buffer error: {}", std::strerror(errno)));
  const auto outcome = crash_minidump::write_minidump(input, {static_cast<std::uint8_t*>(arena), crash_minidump::dump_arena_size});
  std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(arena), static_cast<std::uint8_t*>(arena) + outcome.size);
  munmap(arena, crash_minidump::dump_arena_size);
  if (outcome.error != nullptr) return located_error(outcome.error);
  return bytes;
}

// Tells the crashed process that it may end: the confirmation pipe it passed on.
void confirm_to_crashed_process(const char* line) {
  const auto variable = CrossedProcess::environment_variable(crash_confirm_fd_variable);
  int fd = -1;
  if (!variable || std::from_chars(variable->data(), variable->data() + variable->size(), fd).ec != std::errc{} || fd < 3) return;
  const std::string text = std::string(line) + "\n";
  [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
  close(fd);
}

boost::asio::awaitable<CrateVoid> report_task() {
  auto reported = co_await crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep::time_out(
      send_crash_report(), std::chrono::seconds(crash_report_limit_seconds));
  if (!reported) NATIVE_LOG_ERROR("{}", reported.error().to_string());
  co_return reported;
}

// The crash server never outlives its deadline, whatever its tasks wait for.
void start_deadline() {
  crossed_shared_zoviviroz::crossed_system_run_time::ConstTaskCenter::set_final_wait_limit(
      std::chrono::seconds(crash_server_deadline_seconds));
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(crash_server_deadline_seconds));
    BaseLogBuilder::log_message_for_error(
        fmt::format("crash server deadline of {} sec(s) passed, tasks abandoned\n", crash_server_deadline_seconds));
    _exit(1);
  }).detach();
}

}  // namespace

CrateResult<std::vector<std::uint8_t>> TraitExternCrashStructFromContext::save_dump_to_dish_with_file_path(
    const ExternCrashStructMacos& record, const std::string& path) {
  auto bytes = write_dump_of(record);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto written = crossed_shared_zoviviroz::crossed_system_file::FileSystem::new_file_result(path, *bytes); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // Raw stack memory: readable by the owner only, as the crashed process's own dump.
  std::error_code ignored;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
  return bytes;
}

CrateResult<std::vector<std::uint8_t>> TraitExternCrashStructFromContext::save_dump_to_disk(const ExternCrashStructMacos& record) {
  const std::string path = crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path() + "/" + crash_dump_file_name();
  auto bytes = save_dump_to_dish_with_file_path(record, path);
  if (!bytes) return bytes;
  BaseLogBuilder::log_message_for_error("dump file save to: " + path + "\n");
  return bytes;
}

CrateVoid ExecExternalProcess::process_input_context() {
  const TimeMicroSec time_cost;
  start_deadline();
  auto context = ProgramInput::filter_from_input_prefix("context");
  if (!context) return std::unexpected(std::move(context.error()));
  auto record = ExternCrashStructMacos::from_text(*context);
  if (!record) return std::unexpected(std::move(record.error()));
  // A failed second dump still lets the report run: the crashed process wrote the first.
  auto dumped = TraitExternCrashStructFromContext::save_dump_to_disk(*record);
  if (!dumped) BaseLogBuilder::log_message_for_error("second dump error: " + dumped.error().to_string() + "\n");
  confirm_to_crashed_process(dumped ? second_dump_written : second_dump_failed);
  if (auto spawned = crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative::spawn_future_result(report_task()); !spawned) {
    BaseLogBuilder::log_message_for_error(spawned.error().to_string());
    return spawned;
  }
  return {};
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler
