#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/future_adapters.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/keyed_shared_cells.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::export_closure {
namespace {

using crossed_shared_zoviviroz::crossed_system_const::GlobalRefSync;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_log::LogLevel;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using crossed_shared_zoviviroz::crossed_system_run_time::on_own_strand;
using crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedTimeString;
using WindowFlag = std::shared_ptr<std::atomic<bool>>;
using namespace boost::asio::experimental::awaitable_operators;

constexpr std::int32_t level_off = 1;
constexpr std::int32_t level_error = 2;
constexpr std::int32_t level_warn = 3;
constexpr std::int32_t level_info = 4;
constexpr std::int32_t level_trace = 6;

// Per level, whether no window is open (true) or one is (false).
struct AtomicPrint : KeyedSharedCells<std::int32_t, std::atomic<bool>> {
  static constexpr std::string_view short_type_name = "AtomicPrint";
};

// Per level, its occurrence store.
struct ErrorLimitedInfo : KeyedSharedCells<std::int32_t, LimitedOccurrenceStore> {
  static constexpr std::string_view short_type_name = "ErrorLimitedInfo";
};

WindowFlag window_flag(std::int32_t level) {
  return GlobalRefSync::get_ref_sync_or_default<AtomicPrint>().get_or_make(
      level, [] { return std::make_shared<std::atomic<bool>>(true); });
}

LogLevel record_level(std::int32_t level) {
  switch (level) {
    case level_off:
    case level_trace:
      return LogLevel::Trace;
    case level_error:
      return LogLevel::Error;
    case level_warn:
      return LogLevel::Warn;
    case level_info:
      return LogLevel::Info;
    default:
      return LogLevel::Debug;
  }
}

std::string summary_text(const std::string& text, const LimitedOccurrences& occurrences) {
  return fmt::format("{}\n{} as start\n{} as end\ncount: {}",
                     crossed_shared_zoviviroz::crossed_system_trait::trim_unicode_white_space(text), occurrences.first,
                     occurrences.last, occurrences.count);
}

// Takes every entry of the level's store and writes one summary per text. The window flag, when
// given, is reopened under the store's lock before the entries are taken, so every occurrence
// lands either in these entries or in the next window's.
void write_summaries(std::int32_t level, const WindowFlag& flag) {
  const auto store = SharedMemoryShared61ErrorLimited::once_cell_log_center_limited(level);
  std::lock_guard guard(store->lock);
  if (flag) flag->store(true);
  const auto taken = std::exchange(store->entries, {});
  for (const auto& [text, occurrences] : taken) NATIVE_LOG(record_level(level), "{}", summary_text(text, occurrences));
}

// Reopens the window when the summary task ends without writing, e.g. dropped before it runs out.
struct WindowReopen {
  explicit WindowReopen(WindowFlag reopened) : flag(std::move(reopened)) {}
  WindowFlag flag;
  bool written = false;
  WindowReopen(const WindowReopen&) = delete;
  WindowReopen& operator=(const WindowReopen&) = delete;
  ~WindowReopen() {
    if (!written) flag->store(true);
  }
};

// The window ends after its 60 seconds or at the process's stop request, whichever comes first,
// so the final wait finds the summaries written instead of waiting the window out.
boost::asio::awaitable<CrateVoid> summary_task(WindowFlag flag, std::int32_t level) {
  WindowReopen reopen{flag};
  auto window = CrossedAsyncSleep::from_duration(std::chrono::seconds(SharedMemoryShared61ErrorLimited::window_seconds));
  auto stop = ProcessStop::wait();
  auto race = on_own_strand(std::move(window) || std::move(stop));
  co_await std::move(race);
  write_summaries(level, flag);
  reopen.written = true;
  co_return CrateVoid{};
}

void flush_at_exit() { SharedMemoryShared61ErrorLimited::flush_pending_summaries(); }

}  // namespace

void LimitedOccurrences::add(std::string id) {
  if (count == 0 || id < first) first = id;
  if (count == 0 || id > last) last = std::move(id);
  ++count;
}

std::shared_ptr<LimitedOccurrenceStore> SharedMemoryShared61ErrorLimited::once_cell_log_center_limited(
    std::int32_t level) {
  return GlobalRefSync::get_ref_sync_or_default<ErrorLimitedInfo>().get_or_make(
      level, [] { return std::make_shared<LimitedOccurrenceStore>(); });
}

CrateVoid SharedMemoryShared61ErrorLimited::log_with_level_limited(std::string_view text, std::int32_t level) {
  return log_with_level_limited(text, level, {});
}

CrateVoid SharedMemoryShared61ErrorLimited::log_with_level_limited(std::string_view text, std::int32_t level,
                                                                   std::string_view whole) {
  const WindowFlag flag = window_flag(level);
  std::string id = CrossedTimeString::time_stamp_with_random_string();
  {
    const auto store = once_cell_log_center_limited(level);
    std::lock_guard guard(store->lock);
    auto& occurrences = store->entries[std::string(text)];
    // Under the lock: the whole record comes before the summary that counts it.
    if (occurrences.count == 0 && !whole.empty()) NATIVE_LOG(record_level(level), "{}", whole);
    occurrences.add(std::move(id));
  }
  // Registered after the registries' first use, so it runs at exit while they still exist.
  static const bool flush_registered = std::atexit(&flush_at_exit) == 0;
  (void)flush_registered;
  if (!flag->exchange(false)) return {};
  auto spawned = ConstRunTimeNative::spawn_future_result(summary_task(flag, level));
  if (!spawned) {
    BaseLogBuilder::log_message_for_error(spawned.error().to_string());
    flag->store(true);
  }
  return spawned;
}

CrateVoid SharedMemoryShared61ErrorLimited::log_error_limited(std::string_view text) {
  return log_with_level_limited(text, level_error);
}

CrateVoid SharedMemoryShared61ErrorLimited::log_info_limited(std::string_view text) {
  return log_with_level_limited(text, level_info);
}

void SharedMemoryShared61ErrorLimited::flush_pending_summaries() {
  for (const std::int32_t level : GlobalRefSync::get_ref_sync_or_default<ErrorLimitedInfo>().keys()) {
    write_summaries(level, nullptr);
  }
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::export_closure
