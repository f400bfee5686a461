/*
 * Builds a plain-text report of the machine's CPU, memory, disks, sensors and processes and writes
 * it to the log. It runs in two stages: brief_info() samples an empty snapshot and returns it with
 * the first half of the text, and print_system_info() takes both, adds components and processes,
 * and logs the whole. The same snapshot has to go through both stages, because process usage is
 * the delta between the sample taken in the first and the one taken in the second. The line
 * helpers format one row each and hold no state.
 */
#include "nimbo_shared_byte_dance/crash_report/system_information_text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"
#include "nimbo_shared_byte_dance/crash_report/messenger_body_card_frame_crash_info.hpp"

namespace nimbo_shared_byte_dance::crash_report {

namespace system_information_text {

using crossed_shared_zoviviroz::crossed_system_trait::is_unicode_white_space;
using crossed_shared_zoviviroz::crossed_system_trait::utf8_lossy;
using crossed_shared_zoviviroz::crossed_system_trait::utf8_next;

// Rounds down, so anything under 1 MiB shows as 0; 8589934592 bytes give 8192.
std::uint64_t mib(std::uint64_t bytes) { return bytes >> 20; }

std::string memory_line(std::string_view label, std::uint64_t bytes) {
  return fmt::format("{}{:>7} Mb(s)\n", label, mib(bytes));
}

std::string cpu_line(std::size_t index, float usage) { return fmt::format("cpu {:>3}, usage: {:>6.2f}%\n", index, usage); }

// The name is raw bytes from the system, so it goes through utf8_lossy() to keep the report valid
// UTF-8.
std::string disk_line(std::size_t index, const DiskEntry& disk) {
  return fmt::format("disk {:>3}, total: {:>7} Mb(s), free: {:>7} Mb(s), kind: {}, removable: {}, name: {}\n", index,
                     mib(disk.total_space), mib(disk.available_space), disk.kind.debug_name(), disk.removable,
                     utf8_lossy(disk.name));
}

// Keeps a missing value apart from an empty one: no value prints None, an empty string still
// prints as Some with empty quotes.
std::string optional_debug(const std::optional<std::string>& value) {
  if (!value) return "None";
  return "Some(" + crossed_shared_zoviviroz::crossed_system_smooth::debug_quoted(*value) + ")";
}

std::string component_line(std::size_t index, const ComponentEntry& component) {
  return fmt::format("component {:>2}: {:>5.2f}°C, {}\n", index, component.temperature, component.label);
}

// A process name may hold line breaks or runs of blanks; joining its words keeps each process on
// one line.
std::string process_line(const ProcessEntry& process) {
  return fmt::format("id: {}, {}\n", process.pid, joined_words(process.name));
}

std::string joined_words(std::string_view name) {
  const std::string text = utf8_lossy(name);
  std::string joined;
  bool blank_pending = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (is_unicode_white_space(utf8_next(text, at))) {
      // A blank is only noted here and written before the next visible character, so leading and
      // trailing white space never reach the result: "  Web \n Content " becomes "Web Content".
      blank_pending = !joined.empty();
      continue;
    }
    if (blank_pending) joined += ' ';
    blank_pending = false;
    // utf8_next() has moved `at` past the character, so start to at spans all its bytes, however
    // many there are.
    joined.append(text, start, at - start);
  }
  return joined;
}

// The sign is flipped so that an ascending sort puts the highest reading first: 45.5 gives -45500
// and 30 gives -30000. Readings that round to the same thousandth share a key and keep their
// incoming order.
std::int64_t reading_key(float reading) {
  const float scaled = reading * 1000.0F;
  if (std::isnan(scaled)) return 0;
  const float negated = -std::round(scaled);
  // The limit is 2^63, one above the largest int64. Converting a float outside the int64 range is
  // undefined behaviour, so huge and infinite readings are clamped before the cast.
  if (negated >= 9.2233720368547758e18F) return std::numeric_limits<std::int64_t>::max();
  if (negated <= -9.2233720368547758e18F) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(negated);
}

}  // namespace system_information_text

namespace text = system_information_text;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;

namespace {

constexpr auto log_write_wait_limit = std::chrono::seconds(2);
constexpr auto log_write_poll = std::chrono::milliseconds(20);

// Whether the end of the log file holds `tail`.
bool log_file_ends_near(const std::string& path, std::string_view tail) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  // Other threads may log after our record, so 64 KiB beyond the tail's own length are searched: a
  // 256-byte tail gives a window of 65792 bytes. A shorter file is read from its start.
  const std::streamoff window = static_cast<std::streamoff>(tail.size()) + (64 << 10);
  in.seekg(std::max<std::streamoff>(0, size - window));
  std::string end(static_cast<std::size_t>(std::min(size, window)), '\0');
  in.read(end.data(), static_cast<std::streamsize>(end.size()));
  return end.find(tail) != std::string::npos;
}

// Records reach the log file on the log writer's thread: wait (bounded) until the text is there,
// so that an archive of the log directory made next holds it.
boost::asio::awaitable<void> wait_until_logged(std::string_view text) {
  // The last 256 bytes stand for the whole text, so finding them means the record's end has been
  // written. For 1000 bytes the tail starts at 744; a shorter text is used whole.
  const std::string tail(text.substr(text.size() - std::min<std::size_t>(text.size(), 256)));
  const std::string path = crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::file_log_path();
  const auto give_up = std::chrono::steady_clock::now() + log_write_wait_limit;
  // The file is looked at before the clock, so text already there costs no sleep. Running out of
  // time ends the wait silently, and the caller goes on as if it had been found.
  while (!log_file_ends_near(path, tail) && std::chrono::steady_clock::now() < give_up) {
    co_await CrossedAsyncSleep::from_duration(log_write_poll);
  }
}

}  // namespace

boost::asio::awaitable<CrateResult<std::pair<SystemSnapshot, std::string>>> MessengerBodyCardFrameCrashInfo::brief_info() {
  std::string out;
  auto system = SystemSnapshot::new_empty();
  // First samples of CPU and processes, so that the refreshes after the gap read real usage.
  system.refresh_cpu_usage();
  // Only the first process sample; the second is taken in print_system_info(), so the time between
  // the two stages counts towards the gap.
  system.refresh_processes();
  co_await CrossedAsyncSleep::from_duration(system.cpu_sample_wait());
  system.refresh_cpu_usage();

  out += "\n\ncpu info: " + system.global_cpu().debug_text() + "\n";
  for (std::size_t index = 0; index < system.cpus().size(); ++index) {
    out += text::cpu_line(index, system.cpus()[index].usage);
  }

  out += "\n\nmemory info:\n";
  // Must come before the getters below, which return stored fields that are 0 until a refresh.
  system.refresh_memory();
  out += text::memory_line("total memory: ", system.total_memory());
  out += text::memory_line("usage memory: ", system.used_memory());
  out += text::memory_line("total swap  : ", system.total_swap());
  out += text::memory_line("usage swap  : ", system.used_swap());

  out += "\n\ndisk info:\n";
  // The list comes first, since refresh_disks() fills in space only for disks already listed.
  system.refresh_disk_list();
  system.refresh_disks();
  for (std::size_t index = 0; index < system.disks().size(); ++index) {
    out += text::disk_line(index, system.disks()[index]);
  }

  out += "\n\nsystem info:\n";
  system.refresh_memory();
  system.refresh_cpu_usage();
  system.refresh_components();
  out += "name     : " + text::optional_debug(SystemSnapshot::name()) + "\n";
  out += "kernel   : " + text::optional_debug(SystemSnapshot::kernel_version()) + "\n";
  out += "version  : " + text::optional_debug(SystemSnapshot::os_version()) + "\n";
  out += "host name: " + text::optional_debug(SystemSnapshot::host_name()) + "\n";
  co_return std::pair{std::move(system), std::move(out)};
}

// Both arguments are taken by value, so they live in the coroutine's frame and stay valid across
// the suspensions below.
boost::asio::awaitable<CrateResult<SystemSnapshot>> MessengerBodyCardFrameCrashInfo::print_system_info(
    SystemSnapshot system, std::string out) {
  out += "\n\ncomponent info:\n";
  system.refresh_component_list();
  system.refresh_components();
  // Sorts a copy, leaving the snapshot's own order alone; the printed index is therefore the rank,
  // with component 0 the hottest.
  const auto components =
      text::sorted_highest_first(system.components(), [](const ComponentEntry& entry) { return entry.temperature; });
  for (std::size_t index = 0; index < components.size(); ++index) out += text::component_line(index, components[index]);

  // Waits only for what is left of the minimum gap since the sample in brief_info(); a refresh
  // made too early would not measure a meaningful usage.
  co_await CrossedAsyncSleep::from_duration(system.process_sample_wait());
  system.refresh_processes();
  out += "\n\nprocess info:\n";
  std::vector<ProcessEntry> processes;
  processes.reserve(system.processes().size());
  // The map runs by ascending pid and the sort is stable, so processes with equal usage, such as
  // the many idle ones, stay in pid order.
  for (const auto& [pid, process] : system.processes()) processes.push_back(process);
  for (const auto& process :
       text::sorted_highest_first(std::move(processes), [](const ProcessEntry& entry) { return entry.cpu_usage; })) {
    out += text::process_line(process);
  }

  namespace log = crossed_shared_zoviviroz::crossed_system_log;
  log::BaseLogBuilder::check_log_init();
  // A view into `out`, which must not be changed or moved until the wait below is over. Trimming
  // drops the blank lines that open the first section.
  const std::string_view trimmed = crossed_shared_zoviviroz::crossed_system_trait::trim_unicode_white_space(out);
  NIMBO_LOG_INFO("{}", trimmed);
  // With Info disabled no record is written, and waiting for one would use up the full two
  // seconds.
  if (log::LogFacade::enabled(log::LogLevel::Info)) co_await wait_until_logged(trimmed);
  co_return std::move(system);
}

}  // namespace nimbo_shared_byte_dance::crash_report
