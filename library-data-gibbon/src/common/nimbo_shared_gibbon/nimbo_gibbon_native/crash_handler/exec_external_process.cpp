/*
 * Runs the crash server: it dumps another, crashed process and then starts the crash report. The
 * context argument names the process, its crashing thread and the exception, while environment
 * variables give the address of that thread's snapshot and the descriptor for the confirmation.
 * The steps depend on their order: the other threads are stopped, registers are collected, the
 * dump is written and saved, and then the crashed process is told that it may end. Until that
 * message it has to stay alive, because its registers and memory are read directly. A failed dump
 * is logged and does not hold back the report.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/exec_external_process.hpp"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "crossed_shared_zoviviroz/crossed_system_run_time/project_thread.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/minidump_writer.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/crash_back_trace.hpp"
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
  // Not copyable, since the destructor of a copy would log the time a second time.
  TimeMicroSec(const TimeMicroSec&) = delete;
  TimeMicroSec& operator=(const TimeMicroSec&) = delete;
  ~TimeMicroSec() {
    const auto elapsed = crossed_shared_zoviviroz::crossed_system_const::elapsed_micro_sec() - m_start;
    NATIVE_LOG_INFO("time cost: {} sec(s)", static_cast<double>(elapsed) / 1000000.0);
  }

 private:
  unsigned __int128 m_start;
};

// How long the threads of the crashed process may take to stop, all together.
constexpr auto thread_stop_limit = std::chrono::seconds(5);

// Threads of the crashed process stopped through ptrace for as long as this lives.
class SeizedThreads {
 public:
  SeizedThreads() = default;
  SeizedThreads(const SeizedThreads&) = delete;
  SeizedThreads& operator=(const SeizedThreads&) = delete;
  ~SeizedThreads() {
    for (const pid_t tid : m_tids) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
  }
  // Seized and asked to stop; false when the thread has ended or cannot be traced.
  bool seize(pid_t tid) {
    // Seizing attaches without stopping the thread, so the separate interrupt below is what makes
    // it stop.
    if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return false;
    // Recorded before the interrupt, so the destructor's detach request also covers a thread that
    // was seized but could not be interrupted.
    m_tids.push_back(tid);
    return ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0;
  }
  // False when the thread ended instead, or had not stopped by the deadline.
  static bool stopped(pid_t tid, std::chrono::steady_clock::time_point deadline) {
    while (true) {
      int status = 0;
      // WNOHANG keeps a thread that does not stop from blocking past the deadline, and __WALL
      // makes the wait cover threads made by clone as well as ordinary children.
      const pid_t got = waitpid(tid, &status, __WALL | WNOHANG);
      // A thread that ended is reported here too, but with an exit status, which WIFSTOPPED turns
      // into false.
      if (got == tid) return WIFSTOPPED(status);
      if (got < 0 && errno != EINTR) return false;
      // Checked after the poll, so a thread that has already stopped is still accepted when the
      // threads before it used up the shared time.
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::vector<pid_t> m_tids;
};

// The threads a dump holds, and those it leaves out.
struct DumpedThreads {
  // The crashing thread comes first; write_dump_of takes the instruction pointer of the front
  // entry as that of the crash.
  std::vector<crash_minidump::ThreadRegisters> threads;
  std::size_t unreadable = 0;  // ended, or could not be traced or read
  std::size_t past_limit = 0;  // beyond max_dump_threads
};

CrateResult<std::vector<pid_t>> threads_of(pid_t pid) {
  std::vector<pid_t> tids;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty loop, and the error is
  // returned after it.
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    pid_t tid = 0;
    const std::string name = entry.path().filename().string();
    // Entry names are thread ids in decimal; a name that does not start with a number is skipped.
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
  // std::from_chars does not accept a "0x" prefix in base 16, so it is cut off first: "0x7f10" is
  // parsed as "7f10" and gives the address 0x7f10.
  const std::string_view text = std::string_view(*variable).substr(variable->starts_with("0x") ? 2 : 0);
  if (std::from_chars(text.data(), text.data() + text.size(), address, 16).ec != std::errc{}) {
    return located_error(fmt::format("{} error: not an address: {}", crash_context_address_variable, *variable));
  }
  crash_minidump::CrashSnapshot snapshot;
  iovec local{&snapshot, sizeof snapshot};
  iovec remote{reinterpret_cast<void*>(address), sizeof snapshot};
  // The struct is copied byte for byte between two processes, so both must agree on the layout of
  // CrashSnapshot. A partial copy counts as a failure, because the rest of the snapshot would hold
  // no data from the crash.
  if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof snapshot)) {
    return located_error(fmt::format("crash context read error: {}", std::strerror(errno)));
  }
  return snapshot;
}

// The crashing thread's fault context, then every other thread that can be stopped and read.
CrateResult<DumpedThreads> registers_of_threads(const ExternCrashStructMacos& record, const crash_minidump::CrashSnapshot& snapshot,
                                                SeizedThreads& seized) {
  const auto pid = static_cast<pid_t>(record.task);
  // The address and the record arrive separately; comparing the thread ids makes sure that both
  // speak of the same crash before the registers are used.
  if (snapshot.tid != record.thread) return located_error(fmt::format("crash context names thread {}, not {}", snapshot.tid, record.thread));
  auto tids = threads_of(pid);
  if (!tids) return std::unexpected(std::move(tids.error()));
  DumpedThreads dumped;
  // These registers come from the saved signal context, not from ptrace, so the dump shows the
  // thread where the fault happened. This also makes it the first entry, before any other thread
  // is added.
  dumped.threads.push_back({record.thread, crash_minidump::context_from_ucontext(snapshot.context, snapshot.has_fpregs ? &snapshot.fpregs : nullptr)});
  std::vector<pid_t> asked;
  for (const pid_t tid : *tids) {
    if (static_cast<std::uint32_t>(tid) == record.thread) continue;
    // The added one stands for the crashing thread, which is already in the list. If the limit
    // were 4, three other threads could be asked and the rest would be counted as past the limit.
    // A thread that could not be seized takes up no place.
    if (asked.size() + 1 >= crash_minidump::max_dump_threads) {
      ++dumped.past_limit;
    } else if (seized.seize(tid)) {
      asked.push_back(tid);
    } else {
      ++dumped.unreadable;
    }
  }
  // All threads were asked to stop before the first wait, so they stop side by side and share one
  // limit; a limit per thread would let the total grow with their number.
  const auto deadline = std::chrono::steady_clock::now() + thread_stop_limit;
  for (const pid_t tid : asked) {
    user_regs_struct regs{};
    user_fpregs_struct fpregs{};
    // The order matters: ptrace can read the registers of a thread only while it is stopped, so
    // the short circuit skips both reads when the stop failed.
    if (!SeizedThreads::stopped(tid, deadline) || ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0 ||
        ptrace(PTRACE_GETFPREGS, tid, nullptr, &fpregs) != 0) {
      ++dumped.unreadable;
      continue;
    }
    dumped.threads.push_back({static_cast<std::uint32_t>(tid), crash_minidump::context_from_registers(regs, fpregs)});
  }
  return dumped;
}

// Says what the dump lacks, so that a missing thread or a short stack in it is not taken for the
// state of the crashed process. Counts of zero log nothing.
void log_left_out(const DumpedThreads& dumped, std::size_t stacks_cut) {
  if (dumped.unreadable != 0) {
    BaseLogBuilder::log_message_for_error(
        fmt::format("second dump: {} thread(s) left out: ended, or not stopped or read\n", dumped.unreadable));
  }
  if (dumped.past_limit != 0) {
    BaseLogBuilder::log_message_for_error(fmt::format("second dump: {} thread(s) left out past the {} a dump holds\n",
                                                      dumped.past_limit, crash_minidump::max_dump_threads));
  }
  if (stacks_cut != 0) BaseLogBuilder::log_message_for_error(fmt::format("second dump: {} stack(s) cut to fit the dump\n", stacks_cut));
}

// The crash lines' back trace, named from the dump: the crashed process made it without names.
void log_named_back_trace(pid_t pid, const crash_minidump::CrashSnapshot& snapshot, std::span<const std::uint8_t> dump) {
  // The count was read from the other process's memory, so it is limited to the array's length
  // before a span is built on it.
  const std::size_t size = std::min<std::size_t>(snapshot.back_trace_size, std::size(snapshot.back_trace));
  if (size == 0) return;
  BaseLogBuilder::log_message_for_error(fmt::format("crash back trace of process {}, named:\n{}", pid,
                                                    CrashBackTrace::named_lines({snapshot.back_trace, size}, dump)));
}

CrateResult<std::vector<std::uint8_t>> write_dump_of(const ExternCrashStructMacos& record) {
  const auto pid = static_cast<pid_t>(record.task);
  auto snapshot = read_crash_snapshot(pid);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // Lives until this function returns, which keeps the threads stopped while their stacks are
  // written; a narrower scope would let them run on and drift away from the registers already
  // read.
  SeizedThreads seized;
  auto dumped = registers_of_threads(record, *snapshot, seized);
  if (!dumped) return std::unexpected(std::move(dumped.error()));
  const auto& threads = dumped->threads;
  // The record's code is cut to its low 32 bits. An exception without a sub code gets the crashing
  // thread's instruction pointer as its address: with rip at 0x401000, the dump names 0x401000. A
  // record without an exception gives an input with only the process, the thread and the
  // registers.
  auto input = record.exception ? crash_minidump::DumpInput::of_crash(pid, threads, record.exception->kind,
                                                                      static_cast<std::uint32_t>(record.exception->code),
                                                                      record.exception->sub_code.value_or(threads.front().context.rip))
                                : crash_minidump::DumpInput{pid, record.thread, false, 0, 0, 0, threads, 0, nullptr};
  input.environment = snapshot->environment;
  void* arena = mmap(nullptr, crash_minidump::dump_arena_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (arena == MAP_FAILED) return located_error(fmt::format("dump buffer error: {}", std::strerror(errno)));
  const auto outcome = crash_minidump::write_minidump(input, {static_cast<std::uint8_t*>(arena), crash_minidump::dump_arena_size});
  // The bytes are copied out before the arena is unmapped, and the outcome's error is looked at
  // after that, so a failed write releases the arena as well.
  std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(arena), static_cast<std::uint8_t*>(arena) + outcome.size);
  munmap(arena, crash_minidump::dump_arena_size);
  if (outcome.error != nullptr) return located_error(outcome.error);
  log_left_out(*dumped, outcome.stacks_cut);
  log_named_back_trace(pid, *snapshot, bytes);
  return bytes;
}

// Tells the crashed process that it may end: the confirmation pipe it passed on.
void confirm_to_crashed_process(const char* line) {
  const auto variable = CrossedProcess::environment_variable(crash_confirm_fd_variable);
  int fd = -1;
  // Descriptors 0 to 2 are the standard streams and are refused. A missing or unreadable variable
  // also ends here, without a message and without an error.
  if (!variable || std::from_chars(variable->data(), variable->data() + variable->size(), fd).ec != std::errc{} || fd < 3) return;
  const std::string text = std::string(line) + "\n";
  [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
  // Closes this process's end of the pipe, so the function can deliver one message per process;
  // the descriptor number must not be used again after it.
  close(fd);
}

boost::asio::awaitable<CrateVoid> report_task() {
  auto reported = co_await crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep::time_out(
      send_crash_report(), std::chrono::seconds(crash_report_limit_seconds));
  // The error is logged here as well as returned, so the log shows it whatever the task's owner
  // does with the result.
  if (!reported) NATIVE_LOG_ERROR("{}", reported.error().to_string());
  co_return reported;
}

// The crash server never outlives its deadline, whatever its tasks wait for.
void start_deadline() {
  // Sets the limit of the final wait to the same number of seconds as the thread below, which ends
  // the process even if that wait or the entry itself hangs.
  crossed_shared_zoviviroz::crossed_system_run_time::ConstTaskCenter::set_final_wait_limit(
      std::chrono::seconds(crash_server_deadline_seconds));
  crossed_shared_zoviviroz::crossed_system_run_time::start_project_thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(crash_server_deadline_seconds));
    BaseLogBuilder::log_message_for_error(
        fmt::format("crash server deadline of {} sec(s) passed, tasks abandoned\n", crash_server_deadline_seconds));
    // _exit runs no destructors or exit handlers, which could themselves wait for the abandoned
    // tasks.
    _exit(1);
  }).detach();
}

}  // namespace

// Builds the whole dump in memory before touching the file, so a failure while reading the process
// creates no file. The bytes are returned only once the file is written.
CrateResult<std::vector<std::uint8_t>> TraitExternCrashStructFromContext::save_dump_to_dish_with_file_path(
    const ExternCrashStructMacos& record, const std::string& path) {
  auto bytes = write_dump_of(record);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto written = crossed_shared_zoviviroz::crossed_system_file::FileSystem::new_file_result(path, *bytes); !written) {
    // A dump's name only ever holds a whole dump: the reader refuses a cut one.
    (void)crossed_shared_zoviviroz::crossed_system_file::FileSystem::remove_file(path);
    return std::unexpected(std::move(written.error()));
  }
  return bytes;
}

CrateResult<std::vector<std::uint8_t>> TraitExternCrashStructFromContext::save_dump_to_disk(const ExternCrashStructMacos& record) {
  const std::string path = crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path() + "/" + crash_dump_file_name();
  auto bytes = save_dump_to_dish_with_file_path(record, path);
  // Returns before the log line, so "dump file save to" appears only for a file that was written.
  if (!bytes) return bytes;
  BaseLogBuilder::log_message_for_error("dump file save to: " + path + "\n");
  return bytes;
}

CrateVoid ExecExternalProcess::process_input_context() {
  const TimeMicroSec time_cost;
  // Started before the input is read, so the deadline covers all the steps below.
  start_deadline();
  auto context = ProgramInput::filter_from_input_prefix("context");
  if (!context) return std::unexpected(std::move(context.error()));
  auto record = ExternCrashStructMacos::from_text(*context);
  if (!record) return std::unexpected(std::move(record.error()));
  // A failed second dump still lets the report run: the crashed process wrote the first.
  auto dumped = TraitExternCrashStructFromContext::save_dump_to_disk(*record);
  if (!dumped) BaseLogBuilder::log_message_for_error("second dump error: " + dumped.error().to_string() + "\n");
  // Has to follow the dump, because the crashed process may end on this message and its threads
  // and memory could then no longer be read. It is sent after a failed dump too, with the other
  // text, so that the process does not wait for a dump that will not come.
  confirm_to_crashed_process(dumped ? second_dump_written : second_dump_failed);
  // Only starts the report: this function returns while the task may still run, so the logged time
  // cost does not cover the whole report.
  if (auto spawned = crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative::spawn_future_result(report_task()); !spawned) {
    BaseLogBuilder::log_message_for_error(spawned.error().to_string());
    return spawned;
  }
  return {};
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler
