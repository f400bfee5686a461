#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/shared_memory_name_record.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/crash_in_progress.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/project_thread.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/memory_map_data_sys.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::shared_memory {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
namespace fs = std::filesystem;

struct NameRecordState {
  std::mutex lock;
  std::set<std::string> names;
  std::optional<fs::path> record_file;
  bool exit_hook_installed = false;
};

NameRecordState& state() {
  static auto* record = new NameRecordState();  // outlives every static destructor and exit hook
  return *record;
}

// A copy of the names a crash signal handler can read without a lock: each slot's version is odd
// while the slot is rewritten (under the list's lock), so a reader skips a torn name.
constexpr std::size_t crash_slot_count = 256;
constexpr std::size_t crash_name_size = 32;
struct CrashNameSlot {
  std::atomic<std::uint32_t> version{0};
  char name[crash_name_size] = {};
};
CrashNameSlot crash_name_slots[crash_slot_count];

void write_crash_slot(CrashNameSlot& slot, std::string_view name) {
  slot.version.fetch_add(1, std::memory_order_acq_rel);
  std::atomic_thread_fence(std::memory_order_release);
  std::memset(slot.name, 0, crash_name_size);
  std::memcpy(slot.name, name.data(), name.size());
  slot.version.fetch_add(1, std::memory_order_release);
}

// Called with the list's lock held; names past the slots are left to the next start's clean-up.
void publish_for_crash(const std::set<std::string>& names) {
  std::size_t at = 0;
  for (const auto& name : names) {
    if (at == crash_slot_count) break;
    if (name.size() < crash_name_size) write_crash_slot(crash_name_slots[at++], name);
  }
  for (; at < crash_slot_count; ++at) {
    if (crash_name_slots[at].name[0] != 0) write_crash_slot(crash_name_slots[at], "");
  }
}

void unlink_published_names() noexcept {
  for (auto& slot : crash_name_slots) {
    const std::uint32_t before = slot.version.load(std::memory_order_acquire);
    if (before % 2 != 0) continue;
    char name[crash_name_size];
    std::memcpy(name, slot.name, crash_name_size);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.version.load(std::memory_order_relaxed) != before || name[0] != '/' || name[crash_name_size - 1] != 0) continue;
    shm_unlink(name);
  }
}

// Rewrites the record file from the list; a failure only costs the clean-up after a crash.
void write_record_file(const NameRecordState& record) {
  publish_for_crash(record.names);
  if (!record.record_file) return;
  const fs::path partial = fs::path(*record.record_file).concat(".partial");
  {
    std::ofstream out(partial, std::ios::trunc);
    for (const auto& name : record.names) out << name << '\n';
    if (!out) return;
  }
  std::error_code ignored;
  fs::rename(partial, *record.record_file, ignored);
}

std::optional<pid_t> pid_of_record(const fs::path& file) {
  if (file.extension() != ".txt") return std::nullopt;
  const std::string stem = file.stem().string();
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), pid);
  if (error != std::errc{} || end != stem.data() + stem.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool process_has_ended(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Unlinks the well-formed names of one record file; anything else in the file is ignored.
void remove_names_of_record(const fs::path& file) {
  std::ifstream in(file);
  std::string name;
  while (std::getline(in, name)) {
    if (is_valid_link_name(name)) shm_unlink(name.c_str());
  }
}

void remove_records_of_ended_processes(const fs::path& directory) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    const auto pid = pid_of_record(entry.path());
    if (!pid || *pid == getpid() || !process_has_ended(*pid)) continue;
    remove_names_of_record(entry.path());
    fs::remove(entry.path(), error);
  }
}

// Signals of a crash. Their handler removes the published names without a lock and then lets the
// disposition that was there before act on the same signal. The crash handler, installed later,
// keeps this as its earlier action: one chain.
constexpr std::array<int, 5> crash_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, crash_signals.size()> crash_previous{};

void on_crash_signal(int number) {
  unlink_published_names();
  for (std::size_t at = 0; at < crash_signals.size(); ++at) {
    if (crash_signals[at] == number) sigaction(number, &crash_previous[at], nullptr);
  }
  // Blocked while this handler runs: delivered, under the restored disposition, when it returns.
  raise(number);
}

void install_crash_cleanup() {
  (void)state();  // made here, not first in a signal handler
  struct sigaction action {};
  action.sa_handler = on_crash_signal;
  sigemptyset(&action.sa_mask);
  for (std::size_t at = 0; at < crash_signals.size(); ++at) sigaction(crash_signals[at], &action, &crash_previous[at]);
}

void unlink_names(std::set<std::string>& names) {
  for (const auto& name : names) shm_unlink(name.c_str());
  names.clear();
}

// The termination signals wake two threads, each through a pipe of its own: the handler only
// writes the signal's number.
struct TerminationWake {
  int cleanup[2] = {-1, -1};
  int deadline[2] = {-1, -1};
};
TerminationWake termination_wake;

// A hangup (the terminal the process was started from closed) ends it in order too, unless it
// was started with SIGHUP ignored (nohup, a host that ignores it): that stays.
struct TerminationSignal {
  int number;
  bool inherited_ignore_kept;
};
constexpr std::array<TerminationSignal, 3> termination_signals = {{{SIGTERM, false}, {SIGINT, false}, {SIGHUP, true}}};
// A thread of the termination path is made in far less; past this, install reports it.
constexpr auto termination_thread_ready_limit = std::chrono::seconds(5);

void on_termination_signal(int number) {
  const auto byte = static_cast<unsigned char>(number);
  for (const int descriptor : {termination_wake.deadline[1], termination_wake.cleanup[1]}) {
    [[maybe_unused]] const ssize_t written = write(descriptor, &byte, 1);
  }
}

// Blocks until the handler writes a signal's number, and gives it.
int received_signal(int descriptor) {
  unsigned char received = 0;
  while (read(descriptor, &received, 1) != 1) {
  }
  return received;
}

// Ends the process the way the signal would have.
void end_by_signal(int number) {
  signal(number, SIG_DFL);
  raise(number);
}

CrateVoid open_wake_pipes() {
  for (int* wake : {termination_wake.cleanup, termination_wake.deadline}) {
    if (pipe2(wake, O_CLOEXEC) != 0) return located_error(fmt::format("termination pipe error: {}", strerrorname_np(errno)));
  }
  return {};
}

// Starts a thread of the termination path. The future is ready once the thread runs.
template <typename Body>
CrateResult<std::future<void>> start_termination_thread(std::string_view what, Body body) {
  auto made = std::make_shared<std::promise<void>>();
  auto ready = made->get_future();
  try {
    crossed_shared_zoviviroz::crossed_system_run_time::start_project_thread([made, body = std::move(body)]() mutable {
      made->set_value();
      body();
    }).detach();
  } catch (const std::system_error& failed) {
    return located_error(fmt::format("{} thread error: {}", what, failed.what()));
  }
  return ready;
}

CrateVoid made_in_time(std::string_view what, const std::future<void>& ready) {
  if (ready.wait_for(termination_thread_ready_limit) == std::future_status::ready) return {};
  return located_error(fmt::format("{} thread not ready within {} s", what, termination_thread_ready_limit.count()));
}

// During a crash the crash path ends the process, by the crash's signal within its own bound,
// which then replaces the stop's: the clean-up thread says so once and blocks.
void give_way_to_a_crash(std::chrono::milliseconds stop_bound) {
  namespace run_time = crossed_shared_zoviviroz::crossed_system_run_time;
  if (!run_time::crash_in_progress()) return;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    NIMBO_LOG_WARN("termination signal during a crash: the crash path ends the process within its own bound, not the stop's {} ms",
                   stop_bound.count());
  }
  run_time::give_way_to_crash();
}

// Removes the names and takes the steps, each only while no crash is in progress.
auto cleanup_body(const SharedMemoryNameRecord::TerminationSteps& steps) {
  return [steps] {
    const int number = received_signal(termination_wake.cleanup[0]);
    const auto past_grace_at = std::chrono::steady_clock::now() + steps.grace;
    const auto stop_bound = steps.grace + steps.past_grace_limit;
    give_way_to_a_crash(stop_bound);
    SharedMemoryNameRecord::unlink_all_created();
    give_way_to_a_crash(stop_bound);
    if (steps.at_signal != nullptr) steps.at_signal();
    std::this_thread::sleep_until(past_grace_at);
    give_way_to_a_crash(stop_bound);
    if (steps.past_grace != nullptr) steps.past_grace();
    give_way_to_a_crash(stop_bound);
    end_by_signal(number);
  };
}

// Touches nothing but its pipe, the clock and the crash flag: ends the process at the last limit
// even when a step is stuck, unless a crash is in progress.
auto deadline_body(const SharedMemoryNameRecord::TerminationSteps& steps) {
  return [limit = steps.grace + steps.past_grace_limit] {
    const int number = received_signal(termination_wake.deadline[0]);
    std::this_thread::sleep_for(limit);
    crossed_shared_zoviviroz::crossed_system_run_time::give_way_to_crash();
    end_by_signal(number);
  };
}

CrateVoid install_termination_path(const SharedMemoryNameRecord::TerminationSteps& steps) {
  if (auto opened = open_wake_pipes(); !opened) return opened;
  // Without its clean-up thread a termination signal keeps its default action.
  auto cleanup = start_termination_thread("termination clean-up", cleanup_body(steps));
  if (!cleanup) return std::unexpected(std::move(cleanup.error()));
  auto deadline = start_termination_thread("termination deadline", deadline_body(steps));
  // A thread that is late only makes its state late; either way the handler is installed.
  CrateVoid result = made_in_time("termination clean-up", *cleanup);
  if (!deadline) {
    result = std::unexpected(std::move(deadline.error()));
  } else if (result) {
    result = made_in_time("termination deadline", *deadline);
  }
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const auto& signal : termination_signals) {
    struct sigaction inherited {};
    if (signal.inherited_ignore_kept && sigaction(signal.number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(signal.number, &action, nullptr);
  }
  install_crash_cleanup();
  return result;
}

}  // namespace

void SharedMemoryNameRecord::insert_created(const std::string& name) {
  auto& record = state();
  std::lock_guard guard(record.lock);
  if (!record.exit_hook_installed) {
    record.exit_hook_installed = std::atexit(&SharedMemoryNameRecord::unlink_all_created) == 0;
  }
  record.names.insert(name);
  write_record_file(record);
}

bool SharedMemoryNameRecord::remove_created(const std::string& name) {
  auto& record = state();
  std::lock_guard guard(record.lock);
  if (record.names.erase(name) == 0) return false;
  write_record_file(record);
  return true;
}

std::vector<std::string> SharedMemoryNameRecord::created_names() {
  auto& record = state();
  std::lock_guard guard(record.lock);
  return {record.names.begin(), record.names.end()};
}

CrateVoid SharedMemoryNameRecord::keep_record_in_directory(const std::string& directory) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) {
    return located_error(fmt::format("shared memory record directory error: {}, {}", error.message(), directory));
  }
  remove_records_of_ended_processes(directory);
  auto& record = state();
  std::lock_guard guard(record.lock);
  record.record_file = fs::path(directory) / fmt::format("{}.txt", getpid());
  write_record_file(record);
  return {};
}

CrateVoid SharedMemoryNameRecord::keep_record_in_data_cache() {
  return keep_record_in_directory(crossed_shared_zoviviroz::crossed_system_const::get_shared_memory_directory_path());
}

void SharedMemoryNameRecord::unlink_all_created() {
  auto& record = state();
  std::lock_guard guard(record.lock);
  unlink_names(record.names);
  write_record_file(record);
}

void SharedMemoryNameRecord::unlink_all_created_best_effort() noexcept { unlink_published_names(); }

CrateVoid SharedMemoryNameRecord::install_termination_cleanup(const TerminationSteps& steps) {
  static std::once_flag installed;
  CrateVoid result;
  std::call_once(installed, [&] { result = install_termination_path(steps); });
  return result;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory
