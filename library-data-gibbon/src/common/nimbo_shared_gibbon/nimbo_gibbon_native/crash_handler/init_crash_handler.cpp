#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/init_crash_handler.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/context_global.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/crash_in_progress.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/project_thread.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/minidump_writer.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/crash_back_trace.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/raw_text.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"

extern char** environ;

namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedTimeString;
using crossed_shared_zoviviroz::crossed_system_trait::TraitBaseString;
using nimbo_shared_byte_dance::crash_minidump::CrashSnapshot;
using nimbo_shared_byte_dance::crash_minidump::ThreadRegisters;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra;
namespace crash_minidump = nimbo_shared_byte_dance::crash_minidump;

constexpr std::array<int, 7> crash_signals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t max_environment = 4096;
// The most room the unnamed dump file takes at install for the first dump.
constexpr std::size_t first_dump_room_limit = 1024 * 1024;

// Standard output as the crash path writes it, never blocking: a file as it is, a socket
// without waiting, anything else (a pipe, a terminal) through a non-blocking description of its
// own, so a full pipe drops the line. -1: the lines go to the log file only.
struct CrashConsole {
  int fd = -1;
  bool socket = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// Everything the handler thread needs, decided at install: the crash path allocates nothing and
// opens nothing (a process that has used up its descriptors is still captured).
struct CrashPlan {
  pid_t pid = 0;
  int log_fd = -1;
  std::string log_directory;
  std::string exe_directory;
  CrashConsole console;
  // The dump's file, made unnamed in the log folder and named at the crash ("/proc/self/fd/<n>"
  // is linked); -1 where the file system has no unnamed files: it is then created at the crash.
  int dump_fd = -1;
  std::string dump_fd_path;
  crash_minidump::ProcessSources sources;
  std::string command_line;
  std::string os_release;
  std::vector<std::string> arguments;  // the crash server's, "--context=" filled at the crash
  std::array<char, 16 + 2 * ExternCrashStructMacos::max_byte_size> context_argument{};
  std::array<const char*, 16> argv{};
  std::size_t context_index = 0;
  std::string address_variable;
  std::string confirm_variable;
  std::array<const char*, max_environment> envp{};
  bool disable_report = false;
  std::string dump_location;
  std::string launch_location;
  std::uint8_t* arena = nullptr;
  int wake[2] = {-1, -1};
  int done[2] = {-1, -1};
  // The crash server's: its confirmation, its start signal, the errno of a failed start.
  int confirm[2] = {-1, -1};
  int go[2] = {-1, -1};
  int failure[2] = {-1, -1};
  std::atomic<pid_t> handler_tid{0};
  // The crash server while it may still be ended: set when it starts, taken (made 0) by whoever
  // ends it or lets it go on. It is never reaped before it is taken, so the pid names no other
  // process.
  std::atomic<pid_t> server_pid{0};
  std::array<struct sigaction, crash_signals.size()> previous{};
  std::array<char, 256> error_text{};
};

CrashPlan* g_plan = nullptr;
CrashSnapshot g_snapshot;
std::atomic<pid_t> g_crashing_tid{0};
std::atomic<int> g_handler_threads{0};

pid_t current_tid() noexcept { return static_cast<pid_t>(syscall(SYS_gettid)); }

std::int64_t monotonic_ms() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// How far a write came: the bytes written and, when it stopped short, the system's error.
struct WriteOutcome {
  std::size_t written = 0;
  int error = 0;
};

// Stops at the first failure, a full non-blocking pipe included.
WriteOutcome write_all(int fd, const char* data, std::size_t size) noexcept {
  WriteOutcome outcome;
  while (outcome.written < size) {
    const ssize_t written = write(fd, data + outcome.written, size - outcome.written);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      outcome.error = written < 0 ? errno : 0;
      break;
    }
    outcome.written += static_cast<std::size_t>(written);
  }
  return outcome;
}

const char* error_text(int error) noexcept {
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : "unknown error";
}

CrashConsole console_of_standard_output(const struct stat& status) noexcept {
  CrashConsole console{-1, false, status.st_dev, status.st_ino};
  if (S_ISREG(status.st_mode)) {
    console.fd = STDOUT_FILENO;
  } else if (S_ISSOCK(status.st_mode)) {
    console.fd = STDOUT_FILENO;
    console.socket = true;
  } else {
    console.fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  return console;
}

// The console made at install while standard output is still that file; made now only when
// standard output has been replaced since (with no descriptor left the lines go to the log only).
CrashConsole g_console;

void choose_crash_console() noexcept {
  struct stat status {};
  if (fstat(STDOUT_FILENO, &status) != 0) return;
  const CrashConsole& kept = g_plan->console;
  g_console = kept.fd >= 0 && status.st_dev == kept.device && status.st_ino == kept.inode ? kept : console_of_standard_output(status);
}

void write_console(const char* data, std::size_t size) noexcept {
  if (!g_console.socket) {
    (void)write_all(g_console.fd, data, size);
    return;
  }
  while (size > 0) {
    const ssize_t sent = send(g_console.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

// The raw form of log_message_for_error: the log file (O_APPEND), then standard output.
void raw_log(const char* data, std::size_t size) noexcept {
  if (g_plan->log_fd >= 0) (void)write_all(g_plan->log_fd, data, size);
  if (g_console.fd >= 0) write_console(data, size);
}
void raw_log(const RawText& text) noexcept { raw_log(text.data(), text.size()); }
void raw_log(const char* text) noexcept { raw_log(text, std::strlen(text)); }

// Days since 1970-01-01 to a civil date.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) noexcept {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// "crash-<date>T<h-m-s>.<micro>-0800-<4 letters or digits>.dump.txt" from the clock alone: the
// file-safe form of the system's time stamp (always at +08:00).
void raw_dump_file_name(RawText& out) noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t local = now.tv_sec + CrossedTimeString::system_offset_seconds;
  std::int64_t days = local / 86400;
  std::int64_t seconds = local % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  out.add("crash-").add_padded(static_cast<std::uint64_t>(year), 4).add("-").add_padded(month, 2).add("-").add_padded(day, 2);
  out.add("T").add_padded(static_cast<std::uint64_t>(seconds / 3600), 2).add("-").add_padded(static_cast<std::uint64_t>(seconds / 60 % 60), 2);
  out.add("-").add_padded(static_cast<std::uint64_t>(seconds % 60), 2).add(".").add_padded(static_cast<std::uint64_t>(now.tv_nsec / 1000), 6);
  out.add("-0800-");
  static constexpr char pool[] = "aA0bB1cC2dD3eE4fF5gG6hH7iI8jJ9kKlLmMnNoOpPqQrRsStTuUvVwWxXyYzZ";
  std::uint8_t random[16] = {};
  if (syscall(SYS_getrandom, random, sizeof random, GRND_NONBLOCK) != static_cast<long>(sizeof random)) {
    for (std::size_t at = 0; at < sizeof random; ++at) random[at] = static_cast<std::uint8_t>((now.tv_nsec >> (at % 8)) + at * 37);
  }
  char chosen[5] = {};
  for (std::size_t at = 0, taken = 0; taken < 4 && at < sizeof random; ++at) {
    const char candidate = pool[random[at] % 62];
    if (std::memchr(chosen, candidate, taken) == nullptr) chosen[taken++] = candidate;
  }
  for (std::size_t at = 0; at < 4; ++at) {
    if (chosen[at] == 0) chosen[at] = pool[at];
  }
  out.add(chosen).add(".dump.txt");
}

void append_hex(RawText& out, std::span<const std::uint8_t> bytes) noexcept {
  static constexpr char digits[] = "0123456789ABCDEF";
  char pair[3] = {};
  for (const std::uint8_t byte : bytes) {
    pair[0] = digits[byte >> 4];
    pair[1] = digits[byte & 0xF];
    out.add(pair);
  }
}

bool signal_has_address(int number) noexcept {
  return number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE || number == SIGTRAP;
}

ExternCrashStructMacos record_of_crash() noexcept {
  ExternCrashStructMacos record;
  record.task = static_cast<std::uint32_t>(g_plan->pid);
  record.thread = g_snapshot.tid;
  record.handler_thread = static_cast<std::uint32_t>(g_plan->handler_tid.load());
  InnerExceptionInfoMac exception;
  exception.kind = static_cast<std::uint32_t>(g_snapshot.info.si_signo);
  exception.code = static_cast<std::uint64_t>(static_cast<std::int64_t>(g_snapshot.info.si_code));
  if (signal_has_address(g_snapshot.info.si_signo)) exception.sub_code = reinterpret_cast<std::uint64_t>(g_snapshot.info.si_addr);
  record.exception = exception;
  return record;
}

void log_file_error(const char* what, int error, const char* file) noexcept {
  raw_log(RawText().add("new_file_result error: ").add(what).add(" failed, errno ").add(static_cast<std::uint64_t>(error)).add(" (")
              .add(error_text(error)).add("), ").add(file));
}

// The whole dump into `fd`; a short write is logged with the bytes written and the error.
bool write_dump(int fd, std::size_t size, const char* file) noexcept {
  const WriteOutcome outcome = write_all(fd, reinterpret_cast<const char*>(g_plan->arena), size);
  if (outcome.written == size) return true;
  raw_log(RawText().add("new_file_result error: write failed after ").add(static_cast<std::uint64_t>(outcome.written))
              .add(" of ").add(static_cast<std::uint64_t>(size)).add(" bytes, errno ").add(static_cast<std::uint64_t>(outcome.error))
              .add(" (").add(error_text(outcome.error)).add("), ").add(file));
  return false;
}

// Each folder of the log folder's path that is missing, made again (mkdir only, nothing allocated).
void make_log_folder_again() noexcept {
  char path[PATH_MAX];
  const std::string& folder = g_plan->log_directory;
  if (folder.size() >= sizeof path) return;
  std::memcpy(path, folder.c_str(), folder.size() + 1);
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (path[at] != '/' && path[at] != 0) continue;
    const char kept = path[at];
    path[at] = 0;
    (void)mkdir(path, 0777);
    path[at] = kept;
  }
}

bool link_unnamed_file(const char* file) noexcept {
  return linkat(AT_FDCWD, g_plan->dump_fd_path.c_str(), AT_FDCWD, file, AT_SYMLINK_FOLLOW) == 0;
}

// Into the unnamed file made at install (its room reserved then), cut to the dump, then linked
// under its name: the name only ever holds a whole dump. A log folder removed since is made
// again; one replaced by a file stays a failure.
bool save_into_unnamed_file(std::size_t size, const char* file) noexcept {
  if (!write_dump(g_plan->dump_fd, size, file)) return false;
  if (ftruncate(g_plan->dump_fd, static_cast<off_t>(size)) != 0) {
    log_file_error("truncate", errno, file);
    return false;
  }
  if (link_unnamed_file(file)) return true;
  if (errno == ENOENT) {
    make_log_folder_again();
    if (link_unnamed_file(file)) return true;
  }
  log_file_error("link", errno, file);
  return false;
}

// Where the log folder has no unnamed files: created now; a cut file is removed.
bool save_into_new_file(std::size_t size, const char* file) noexcept {
  const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_file_error("open", errno, file);
    return false;
  }
  const bool whole = write_dump(fd, size, file);
  close(fd);
  if (!whole) unlink(file);
  return whole;
}

// The in-process dump: only the crashing thread, with its fault context.
void save_dump_in_crashed_process(const ExternCrashStructMacos& record) noexcept {
  const ThreadRegisters thread{g_snapshot.tid, crash_minidump::context_from_ucontext(
                                                   g_snapshot.context, g_snapshot.has_fpregs ? &g_snapshot.fpregs : nullptr)};
  auto input = crash_minidump::DumpInput::of_crash(g_plan->pid, {&thread, 1}, record.exception->kind,
                                                   static_cast<std::uint32_t>(record.exception->code),
                                                   record.exception->sub_code.value_or(thread.context.rip));
  input.sources = &g_plan->sources;
  const crash_minidump::DumpOutcome outcome = crash_minidump::write_minidump(input, {g_plan->arena, crash_minidump::dump_arena_size});
  if (outcome.error != nullptr) {
    raw_log(RawText().add(g_plan->dump_location.c_str()).add(outcome.error));
    return;
  }
  RawText path;
  path.add(g_plan->log_directory.c_str()).add("/");
  raw_dump_file_name(path);
  char file[1024];
  path.copy_to(file, sizeof file);
  const bool saved = g_plan->dump_fd >= 0 ? save_into_unnamed_file(outcome.size, file) : save_into_new_file(outcome.size, file);
  if (saved) raw_log(RawText().add("dump file save to: ").add(file).add("\n"));
}

const char* remember_error(const RawText& text) noexcept {
  text.copy_to(g_plan->error_text.data(), g_plan->error_text.size());
  return g_plan->error_text.data();
}

void fill_environment() noexcept {
  std::size_t count = 0;
  g_plan->envp[count++] = g_plan->address_variable.c_str();
  g_plan->envp[count++] = g_plan->confirm_variable.c_str();
  for (char** entry = environ; entry != nullptr && *entry != nullptr && count + 1 < max_environment; ++entry) {
    if (std::strncmp(*entry, "NIMBO_CRASH_", 12) == 0) continue;
    g_plan->envp[count++] = *entry;
  }
  g_plan->envp[count] = nullptr;
}

// The child of the raw fork below makes raw system calls only, no libc wrapper: the wrappers'
// locks, and a sanitizer's hooks in them, are as the crashed process's other threads left them
// at the fork (a sanitizer's hook then reports their steps as its own, or waits on them for good),
// and no step of it is instrumented for ThreadSanitizer.

// The child's end when it cannot start the crash server: the errno goes to the crashed process.
[[noreturn]] __attribute__((no_sanitize("thread"))) void end_child_with(int failure_write, int error) noexcept {
  (void)syscall(SYS_write, failure_write, &error, sizeof error);
  (void)syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// Closes every descriptor above 2 but the two kept; false (errno set) on a failure.
__attribute__((no_sanitize("thread"))) bool close_all_but(int kept_one, int kept_other) noexcept {
  unsigned from = 3;
  for (const int kept : {std::min(kept_one, kept_other), std::max(kept_one, kept_other)}) {
    if (kept < static_cast<int>(from)) continue;
    const auto at = static_cast<unsigned>(kept);
    if (at > from && syscall(SYS_close_range, from, at - 1, 0U) != 0) return false;
    from = at + 1;
  }
  return syscall(SYS_close_range, from, ~0U, 0U) == 0;
}

// The crash server's descriptors: 0-2 inherited and 3 the confirmation pipe. Everything else is
// closed first, so the moves need no free number; the pipe that carries the errno of a failed
// step stays close-on-exec, off 3. The running image is started itself: the file it came from
// may have been replaced or removed since.
[[noreturn]] __attribute__((no_sanitize("thread"))) void run_crash_server_child(int confirm_write, int go_read, int failure_write) noexcept {
  char go = 0;
  // Whatever the read gives, the crashed process has allowed the trace by now or never will.
  while (syscall(SYS_read, go_read, &go, 1) < 0 && errno == EINTR) {
  }
  if (!close_all_but(confirm_write, failure_write)) end_child_with(failure_write, errno);
  if (failure_write == 3) {
    const auto moved = static_cast<int>(syscall(SYS_fcntl, failure_write, F_DUPFD_CLOEXEC, 4));
    if (moved < 0 || syscall(SYS_close, 3) != 0) end_child_with(failure_write, errno);
    failure_write = moved;
  }
  if (confirm_write == 3) {
    if (syscall(SYS_fcntl, 3, F_SETFD, 0) != 0) end_child_with(failure_write, errno);
  } else if (syscall(SYS_dup3, confirm_write, 3, 0) != 3 || syscall(SYS_close, confirm_write) != 0) {
    end_child_with(failure_write, errno);
  }
  if (syscall(SYS_chdir, g_plan->exe_directory.c_str()) == 0) {
    (void)syscall(SYS_execve, "/proc/self/exe", g_plan->argv.data(), g_plan->envp.data());
  }
  end_child_with(failure_write, errno);
}

const char* exit_error(const siginfo_t& end) noexcept {
  RawText text;
  text.add("exit error: ").add(end.si_code == CLD_EXITED ? "exit status: " : "signal: ").add(static_cast<std::uint64_t>(end.si_status));
  return remember_error(text);
}

// The child's end, read without reaping it (its pid stays reserved) and waited for at most
// `limit_ms`; false while it still runs.
bool child_ended_within(pid_t child, std::int64_t limit_ms, siginfo_t& end) noexcept {
  const std::int64_t until = monotonic_ms() + limit_ms;
  while (true) {
    end = {};
    if (waitid(P_PID, static_cast<id_t>(child), &end, WEXITED | WNOHANG | WNOWAIT) == 0 && end.si_pid == child) return true;
    if (monotonic_ms() >= until) return false;
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// The crash server is no longer ours to end: reaped if it has ended, else it goes on (after a
// confirmation it sends the report).
void let_crash_server_go(pid_t child) noexcept {
  if (g_plan->server_pid.compare_exchange_strong(child, 0)) (void)waitpid(child, nullptr, WNOHANG);
}

// Past a wait's bound the crash server hangs, stopped or holding the threads through ptrace:
// SIGKILL ends it and detaches it, so the process can end by its signal and be reaped. Left
// unreaped for the process's reaper.
void end_hung_crash_server() noexcept {
  const pid_t child = g_plan->server_pid.exchange(0);
  if (child <= 0) return;
  kill(child, SIGKILL);
  siginfo_t end{};
  const bool ended = child_ended_within(child, 2000, end);
  raw_log(RawText().add("crash server ").add(static_cast<std::uint64_t>(child)).add(ended ? " hung: ended by SIGKILL\n" : " hung: sent SIGKILL, not ended in 2 s\n"));
}

// The crash server closed the confirmation pipe without a word: its exit status once it has
// ended, a failure of its own while it still runs or when it ended well all the same.
const char* end_after_early_close(pid_t child) noexcept {
  siginfo_t end{};
  if (!child_ended_within(child, 2000, end)) {
    return remember_error(RawText().add("crash server closed its confirmation pipe without confirming and still runs"));
  }
  if (end.si_code == CLD_EXITED && end.si_status == 0) {
    return remember_error(RawText().add("crash server ended without confirming the second dump"));
  }
  return exit_error(end);
}

// The errno the child sent before it ended without starting the crash server, 0 while it sent
// none; the pipe is closed once it has told either.
int start_failure_of_child(int& failure_read) noexcept {
  if (failure_read < 0) return 0;
  pollfd ready{failure_read, POLLIN, 0};
  if (poll(&ready, 1, 0) <= 0) return 0;
  int error = 0;
  const ssize_t got = read(failure_read, &error, sizeof error);
  if (got < 0 && errno == EINTR) return 0;
  close(failure_read);
  failure_read = -1;
  return got == static_cast<ssize_t>(sizeof error) && error != 0 ? error : 0;
}

const char* start_error(pid_t child, int error) noexcept {
  siginfo_t end{};
  (void)child_ended_within(child, 2000, end);
  return remember_error(RawText().add("extern process error: ").add(error_text(error)));
}

// The crash server's line: the log says which of its two answers it gave; anything else fails.
const char* confirmation_of(const char* line, std::size_t size) noexcept {
  for (const char* answer : {second_dump_written, second_dump_failed}) {
    if (size == std::strlen(answer) && std::memcmp(line, answer, size) == 0) {
      raw_log(RawText().add("crash server: ").add(answer).add("\n"));
      return nullptr;
    }
  }
  return remember_error(RawText().add("crash server's confirmation not understood: ").add(line, size));
}

// The crash server's confirmation, waited for at most crash_server_confirm_seconds; null once it
// has given one of its answers, else the error text.
const char* await_confirmation(pid_t child, int confirm_read, int& failure_read) noexcept {
  const std::int64_t deadline = monotonic_ms() + crash_server_confirm_seconds * 1000;
  char received[128];
  std::size_t used = 0;
  while (true) {
    if (const int error = start_failure_of_child(failure_read); error != 0) return start_error(child, error);
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) {
      raw_log("crash server did not confirm the second dump in 30 s\n");
      end_hung_crash_server();
      return remember_error(RawText().add("crash server did not confirm the second dump in 30 s"));
    }
    pollfd ready[2] = {{confirm_read, POLLIN, 0}, {failure_read, POLLIN, 0}};
    if (poll(ready, 2, static_cast<int>(left)) <= 0 || (ready[0].revents == 0)) continue;
    const ssize_t got = read(confirm_read, received + used, sizeof received - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A child that could not start the crash server told why before its end closed the pipe.
      const int error = start_failure_of_child(failure_read);
      return error != 0 ? start_error(child, error) : end_after_early_close(child);
    }
    used += static_cast<std::size_t>(got);
    if (const void* end = std::memchr(received, '\n', used); end != nullptr) {
      return confirmation_of(received, static_cast<std::size_t>(static_cast<const char*>(end) - received));
    }
    if (used == sizeof received) return confirmation_of(received, used);
  }
}

// Starts the crash server and waits for its confirmation; null on success, else the error text.
const char* launch_crash_server(const ExternCrashStructMacos& record) noexcept {
  std::array<std::uint8_t, ExternCrashStructMacos::max_byte_size> bytes{};
  const std::size_t length = record.write_bytes(bytes);
  RawText context;
  context.add("--context=");
  append_hex(context, {bytes.data(), length});
  context.copy_to(g_plan->context_argument.data(), g_plan->context_argument.size());
  g_plan->argv[g_plan->context_index] = g_plan->context_argument.data();
  fill_environment();

  // The pipes were made at install: nothing is opened here.
  const int(&confirm)[2] = g_plan->confirm;
  const int(&go)[2] = g_plan->go;
  const int(&failure)[2] = g_plan->failure;
  const auto child = static_cast<pid_t>(syscall(SYS_fork));
  if (child < 0) return remember_error(RawText().add("extern process error: fork failed, errno ").add(static_cast<std::uint64_t>(errno)));
  if (child == 0) run_crash_server_child(confirm[1], go[0], failure[1]);
  g_plan->server_pid.store(child);
  close(confirm[1]);
  close(go[0]);
  close(failure[1]);
  int failure_read = failure[0];
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
  (void)write_all(go[1], "g", 1);
  close(go[1]);
  const char* outcome = await_confirmation(child, confirm[0], failure_read);
  let_crash_server_go(child);
  close(confirm[0]);
  if (failure_read >= 0) close(failure_read);
  return outcome;
}

// The callback, in its order, on the handler thread: only system calls and the buffers above.
bool run_crash_callback() noexcept {
  raw_log(RawText().add("crash info: handle process id: ").add(static_cast<std::uint64_t>(g_plan->pid)).add("\n"));
  // The frames stay in the snapshot for the crash server, which names them; the dump buffer is
  // free until the dump is written.
  g_snapshot.back_trace_size = static_cast<std::uint32_t>(CrashBackTrace::capture(g_snapshot.back_trace));
  CrashBackTrace::write_lines({g_snapshot.back_trace, g_snapshot.back_trace_size}, {g_plan->arena, crash_minidump::dump_arena_size},
                              g_plan->sources.maps, [](const char* data, std::size_t size) { raw_log(data, size); });
  raw_log("\n");
  const ExternCrashStructMacos record = record_of_crash();
  save_dump_in_crashed_process(record);
  const char* failure = g_plan->disable_report ? "disable crash report not send" : launch_crash_server(record);
  if (failure != nullptr) {
    raw_log(RawText().add("process_crash error: ").add(g_plan->launch_location.c_str()).add(failure).add("\n"));
    return false;
  }
  return true;
}

void* handler_thread_main(void*) {
  InitCrashHandler::install_alternate_stack();
  // A reader gone or a file-size limit reached fails the write instead of ending the process.
  sigset_t write_signals;
  sigemptyset(&write_signals);
  sigaddset(&write_signals, SIGPIPE);
  sigaddset(&write_signals, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &write_signals, nullptr);
  g_handler_threads.fetch_add(1);
  // Published last: attach() returns once it is set, with the thread ready.
  g_plan->handler_tid = current_tid();
  char byte = 0;
  while (true) {
    const ssize_t got = read(g_plan->wake[0], &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return nullptr;
  }
  const char result = run_crash_callback() ? 1 : 0;
  (void)write_all(g_plan->done[1], &result, 1);
  return nullptr;
}

[[noreturn]] void end_by_signal(int number) noexcept {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(number, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, number);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(number);
  _exit(128 + number);
}

// The handler thread's end, waited for at most crash_handler_wait_seconds; past it a crash
// server still running is ended.
bool handler_thread_ended() noexcept {
  const std::int64_t deadline = monotonic_ms() + crash_handler_wait_seconds * 1000;
  while (true) {
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) {
      end_hung_crash_server();
      return false;
    }
    pollfd ready{g_plan->done[0], POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    char result = 0;
    if (read(g_plan->done[0], &result, 1) < 0 && errno == EINTR) continue;
    return true;
  }
}

void restore_previous_actions() noexcept {
  for (std::size_t at = 0; at < crash_signals.size(); ++at) sigaction(crash_signals[at], &g_plan->previous[at], nullptr);
}

void on_crash_signal(int number, siginfo_t* info, void* context) {
  const pid_t tid = current_tid();
  // A forked child has no handler thread; a crash of the handler thread ends the process.
  if (getpid() != g_plan->pid || tid == g_plan->handler_tid.load()) end_by_signal(number);
  pid_t expected = 0;
  if (!g_crashing_tid.compare_exchange_strong(expected, tid)) {
    if (expected == tid) end_by_signal(number);
    while (true) pause();  // the first crash ends the process
  }
  // From here the crash owns the process's end: a stop meanwhile gives way to it.
  crossed_shared_zoviviroz::crossed_system_run_time::mark_crash_in_progress();
  g_snapshot.tid = static_cast<std::uint32_t>(tid);
  std::memcpy(&g_snapshot.info, info, sizeof(siginfo_t));
  std::memcpy(&g_snapshot.context, context, sizeof(ucontext_t));
  const auto* user = static_cast<const ucontext_t*>(context);
  if (user->uc_mcontext.fpregs != nullptr) {
    std::memcpy(&g_snapshot.fpregs, user->uc_mcontext.fpregs, sizeof(_libc_fpstate));
    g_snapshot.has_fpregs = true;
  }
  g_snapshot.environment = reinterpret_cast<std::uint64_t>(environ);
  choose_crash_console();
  (void)write_all(g_plan->wake[1], "c", 1);
  if (!handler_thread_ended()) {
    raw_log(RawText().add("crash handler did not end in ").add(static_cast<std::uint64_t>(crash_handler_wait_seconds))
                .add(" s: the process ends by its signal\n"));
  }
  restore_previous_actions();
  // Blocked while this handler runs: delivered under the earlier action once it returns.
  raise(number);
}

// The dump's reads of /proc made ready: kept open, or read now where they do not change.
void keep_dump_sources(CrashPlan& plan) {
  std::vector<char> texts(2 * crash_minidump::source_text_limit);
  plan.sources = crash_minidump::open_sources(plan.pid, texts);
  plan.command_line.assign(plan.sources.command_line.begin(), plan.sources.command_line.end());
  plan.os_release.assign(plan.sources.os_release.begin(), plan.sources.os_release.end());
  plan.sources.command_line = plan.command_line;
  plan.sources.os_release = plan.os_release;
}

// An unnamed file in the log folder (O_TMPFILE), which the crash names; none where the file
// system has no such files. It holds the room of a first dump, so a file system filled since
// still takes one; without the room (not supported, or full already) it is kept all the same.
void make_unnamed_dump_file(CrashPlan& plan) {
  plan.dump_fd = open(plan.log_directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (plan.dump_fd < 0) return;
  plan.dump_fd_path = fmt::format("/proc/self/fd/{}", plan.dump_fd);
  const auto room = static_cast<off_t>(std::min(crash_minidump::dump_size_limit(1), first_dump_room_limit));
  if (fallocate(plan.dump_fd, 0, 0, room) != 0) {
    crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::log_message_for_error(
        fmt::format("crash dump room not reserved: {}, {}\n", std::strerror(errno), plan.log_directory));
  }
}

CrateResult<std::unique_ptr<CrashPlan>> make_plan() {
  auto plan = std::make_unique<CrashPlan>();
  plan->pid = getpid();
  plan->log_directory = crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path();
  const std::string log_file = plan->log_directory + "/" + crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::file_log_path();
  plan->log_fd = open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  auto exe_path = crossed_shared_zoviviroz::crossed_system_const::current_exe_path();
  if (!exe_path) return std::unexpected(std::move(exe_path.error()));
  auto exe_directory = crossed_shared_zoviviroz::crossed_system_const::current_exe_directory();
  if (!exe_directory) return std::unexpected(std::move(exe_directory.error()));
  char resolved[PATH_MAX];
  if (realpath(exe_path->c_str(), resolved) == nullptr) return located_error("executable path error: " + *exe_path);
  plan->exe_directory = *exe_directory;

  const auto parameter = ServiceParameterRequestExtra::once_cell_zizud_input_parameter_default();
  plan->disable_report = ServiceParameterRequestExtra::has_feature(*parameter, business::parameter_launching::service_parameter::ServiceParameterRequest::FeatureFlagMessage::DisableCrashReport);
  auto launch_text = nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress::proto_to_compress_url_safe_string(*parameter);
  if (!launch_text) return located_error("to_compress_string error: " + launch_text.error().to_string());
  const auto rooting = crossed_shared_zoviviroz::crossed_system_const::ContextGlobal::context_global_ref().m_rooting_input_context;
  plan->arguments = {"./" + TraitBaseString::s_2_last_name(resolved), *launch_text, "--context=",
                     fmt::format("--{}=ProcessCrashServer", ServiceParameterRequestExtra::flag_arg()),
                     "--log-directory-suffix-only=" + rooting->m_log_directory_suffix_only,
                     "--log-directory-time-only=" + rooting->m_log_directory_time_only};
  plan->context_index = 2;
  for (std::size_t at = 0; at < plan->arguments.size(); ++at) plan->argv[at] = plan->arguments[at].c_str();
  plan->address_variable = fmt::format("{}={:#x}", crash_context_address_variable, reinterpret_cast<std::uintptr_t>(&g_snapshot));
  plan->confirm_variable = fmt::format("{}=3", crash_confirm_fd_variable);
  plan->dump_location = CrateError::located("").to_string();
  plan->launch_location = CrateError::located("").to_string();

  void* arena = mmap(nullptr, crash_minidump::dump_arena_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (arena == MAP_FAILED) return located_error(fmt::format("dump buffer error: {}", std::strerror(errno)));
  plan->arena = static_cast<std::uint8_t*>(arena);
  for (int* ends : {plan->wake, plan->done, plan->confirm, plan->go, plan->failure}) {
    if (pipe2(ends, O_CLOEXEC) != 0) return located_error(fmt::format("crash handler pipe error: {}", std::strerror(errno)));
  }
  keep_dump_sources(*plan);
  make_unnamed_dump_file(*plan);
  struct stat status {};
  if (fstat(STDOUT_FILENO, &status) == 0) plan->console = console_of_standard_output(status);
  return plan;
}

CrateVoid attach() {
  auto plan = make_plan();
  if (!plan) return std::unexpected(std::move(plan.error()));
  g_plan = plan->release();  // lives as long as the process
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1024 * 1024);
  pthread_t thread{};
  const int created = pthread_create(&thread, &attributes, handler_thread_main, nullptr);
  pthread_attr_destroy(&attributes);
  if (created != 0) return located_error(fmt::format("crash handler thread error: {}", std::strerror(created)));
  pthread_detach(thread);
  while (g_plan->handler_tid.load() == 0) std::this_thread::yield();
  CrashBackTrace::prepare();
  InitCrashHandler::install_alternate_stack();
  struct sigaction action {};
  action.sa_sigaction = on_crash_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // A standard output whose reader has gone, or a file-size limit, must not end the process
  // before its dump.
  sigaddset(&action.sa_mask, SIGPIPE);
  sigaddset(&action.sa_mask, SIGXFSZ);
  for (std::size_t at = 0; at < crash_signals.size(); ++at) sigaction(crash_signals[at], &action, &g_plan->previous[at]);
  return {};
}

}  // namespace

CrateVoid InitCrashHandler::process_crash_handler_native() {
  static std::once_flag attached_once;
  static CrateVoid outcome;
  std::call_once(attached_once, [] {
    outcome = attach();
    if (!outcome) outcome = located_error(outcome.error().to_string());
  });
  return outcome;
}

int InitCrashHandler::handler_threads_started() { return g_handler_threads.load(); }

void InitCrashHandler::install_alternate_stack() {
  namespace run_time = crossed_shared_zoviviroz::crossed_system_run_time;
  run_time::keep_alternate_signal_stack();
  static std::atomic<bool> said{false};
  if (!run_time::every_thread_gets_alternate_stack() && !said.exchange(true)) {
    NIMBO_LOG_WARN("crash handler: threads other modules start get no alternate signal stack in this program: "
                   "a stack overflow on one of them is not caught");
  }
}

std::string crash_dump_file_name() {
  return "crash-" + TraitBaseString::s_2_valid_file_name(CrossedTimeString::time_stamp_with_random_string()) + ".dump.txt";
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler
