#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/shared_memory_name_record.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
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

// Rewrites the record file from the list; a failure only costs the clean-up after a crash.
void write_record_file(const NameRecordState& record) {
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

// Signals of a crash. Their handler removes what it can without waiting and then lets the
// disposition that was there before act on the same signal.
constexpr std::array<int, 5> crash_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, crash_signals.size()> crash_previous{};

void on_crash_signal(int number) {
  SharedMemoryNameRecord::unlink_all_created_best_effort();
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

void SharedMemoryNameRecord::unlink_all_created_best_effort() noexcept {
  auto& record = state();
  std::unique_lock guard(record.lock, std::try_to_lock);
  if (!guard.owns_lock()) return;
  for (const auto& name : record.names) shm_unlink(name.c_str());
}

CrateVoid SharedMemoryNameRecord::install_termination_cleanup(void (*before_exit)()) {
  static std::once_flag installed;
  CrateVoid result;
  std::call_once(installed, [&] {
    // The handler only wakes the clean-up thread; everything else runs there, outside the signal.
    static int wake[2] = {-1, -1};
    if (pipe2(wake, O_CLOEXEC) != 0) {
      result = located_error(fmt::format("termination pipe error: {}", strerrorname_np(errno)));
      return;
    }
    std::thread([before_exit] {
      unsigned char received = 0;
      while (read(wake[0], &received, 1) != 1) {
      }
      unlink_all_created();
      if (before_exit != nullptr) before_exit();
      // End the way the signal would have.
      signal(received, SIG_DFL);
      raise(received);
    }).detach();
    struct sigaction action {};
    action.sa_handler = [](int number) {
      const unsigned char byte = static_cast<unsigned char>(number);
      [[maybe_unused]] const ssize_t written = write(wake[1], &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT}) sigaction(number, &action, nullptr);
    install_crash_cleanup();
  });
  return result;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory
