/*
 * Carries a log statement to the writers: log_at checks the level and builds a record, the facade
 * hands it to the installed BaseLog, and that formats it once and calls each writer on the calling
 * thread. Beside this runs a queue whose texts a runtime task passes to the writers' awaitable
 * form. The facade starts with level Off and no logger, so records are dropped until both are set.
 * Writer failures bypass the facade and go straight to the file and console.
 */
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"

#include <array>
#include <atomic>

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_info.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/async_rw_lock.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/unbounded_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_serde_json_extend.hpp"

namespace crossed_shared_zoviviroz::crossed_system_log {

namespace run_time = crossed_system_run_time;
using LockedReceiver = run_time::AsyncRwLock<run_time::UnboundedReceiver<std::string>>;

// The slots are atomic because one thread may close the queue while others load from it. Null
// means closed; whoever loaded a pointer before keeps that end alive until letting go of it.
struct LogMessageQueueSlots {
  std::atomic<std::shared_ptr<run_time::UnboundedSender<std::string>>> sender;
  std::atomic<std::shared_ptr<LockedReceiver>> receiver;
};

namespace {

// This deliverable's facade.
std::atomic<LevelFilter> facade_max_level{LevelFilter::Off};
// Not owned here. Once set it is neither replaced nor deleted, so the logger must live until the
// process ends.
std::atomic<const BaseLog*> facade_logger{nullptr};

// Own sources carry one of these extensions; paths that hold a dependency marker come from
// installed or fetched packages.
constexpr std::array<std::string_view, 5> source_extensions = {".cpp", ".hpp", ".cc", ".h", ".c"};
constexpr std::array<std::string_view, 2> dependency_markers = {"/usr/include/", "/_deps/"};

// The slash check keeps a dot in a directory name from counting: "/a.b/file" has no extension. An
// empty path fails too, and the comparison is exact, so ".CPP" is not accepted.
bool is_own_source(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
  for (const auto extension : source_extensions) {
    if (path.substr(dot) == extension) return true;
  }
  return false;
}

// Markers match anywhere in the path, so "/home/build/_deps/x/a.cc" counts as a dependency.
bool is_dependency(std::string_view path) {
  for (const auto marker : dependency_markers) {
    if (path.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// Reporting through the facade would send the report back to the writer that has just failed.
void report_writer_failure(const std::string& failure) {
  BaseLogBuilder::log_message_to_file(failure);
  BaseLogBuilder::log_message_to_console(failure);
}

// Writes every text of the queue with every writer, until the queue is closed and empty.
run_time::asio::awaitable<CrateVoid> log_writer_task(std::shared_ptr<LockedReceiver> receiver, AtomicLog log) {
  while (true) {
    // The guard lives until the end of the pass, so the receiver stays locked while waiting for a
    // text and while writing it.
    auto guard = co_await receiver->write();
    if (!guard) co_return crossed_error_system::located_error("log_writer_task error: lock wait cancelled");
    auto text = co_await (*guard)->recv();
    if (!text) co_return CrateVoid{};
    // Each writer is awaited before the next, which keeps texts in queue order; a failing one is
    // reported and the rest still get the text.
    for (const auto& writer : *log.writers) {
      const auto written = co_await writer->generate_log_future(*text);
      if (!written) report_writer_failure(written.error().to_string());
    }
  }
}

}  // namespace

// Copies share the slots, so closing the queue through one copy closes it for all.
LogMessageQueue::LogMessageQueue() : slots(std::make_shared<LogMessageQueueSlots>()) {
  auto [sender, receiver] = run_time::unbounded_channel<std::string>();
  slots->sender.store(std::make_shared<run_time::UnboundedSender<std::string>>(std::move(sender)));
  slots->receiver.store(std::make_shared<LockedReceiver>(std::move(receiver)));
}

LogMessageQueue BaseLog::once_ref_atomic_ptr_log_msg_queue() {
  return crossed_system_const::GlobalRefSync::get_ref_sync_or_default<LogMessageQueue>();
}

void BaseLog::once_ref_atomic_drop_log_msg_queue() {
  const LogMessageQueue queue = once_ref_atomic_ptr_log_msg_queue();
  // A running writer task holds its own pointer to the receiver, so emptying the slots does not
  // cut it off from texts still queued.
  queue.slots->sender.exchange(nullptr);
  queue.slots->receiver.exchange(nullptr);
}

bool BaseLog::log_msg_queue_dropped() { return once_ref_atomic_ptr_log_msg_queue().slots->sender.load() == nullptr; }

void BaseLog::spawn_log_writer_task(AtomicLog log) {
  // The receiver is loaded, not taken out: a second call would start another task that takes turns
  // with the first on the same lock.
  auto receiver = once_ref_atomic_ptr_log_msg_queue().slots->receiver.load();
  if (!receiver) return;
  auto spawned = run_time::ref_base_run_time_10()->spawn_10_priority(run_time::ConstTaskInfo::task_send_basic(),
                                                                     log_writer_task(std::move(receiver), std::move(log)));
  // Without the writer task nothing reaches the file through the queue, so the failure goes there directly.
  if (!spawned) BaseLogBuilder::log_message_for_error("log writer task spawn error: " + spawned.error().to_string());
}

// The enum value is the index. Levels start at 1, so entry 0 is a filler, and a new level needs
// its name at the matching place.
std::string_view level_name(LogLevel level) {
  constexpr std::array<std::string_view, 6> names = {"", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  return names[static_cast<std::size_t>(level)];
}

std::string_view filter_name(LevelFilter filter) {
  constexpr std::array<std::string_view, 6> names = {"Off", "Error", "Warn", "Info", "Debug", "Trace"};
  return names[static_cast<std::size_t>(filter)];
}

std::optional<LevelFilter> filter_from_launch_level(int value) {
  // Launch values lie one above the enum: 1 becomes Off (0), 4 becomes Info (3), 6 becomes Trace
  // (5), while 0 and 7 give nothing.
  if (value < 1 || value > 6) return std::nullopt;
  return static_cast<LevelFilter>(value - 1);
}

std::optional<std::string> BaseLog::record_text(const LogRecord& record) {
  // A record without a file gets an empty path, which is no own source, so it is dropped.
  const std::string_view path = record.file.value_or(std::string_view{});
  if (!is_own_source(path)) return std::nullopt;
  // A higher number is less severe: from a dependency Error (1) and Warn (2) pass, Info (3) and
  // beyond do not.
  if (is_dependency(path) && record.level > LogLevel::Warn) return std::nullopt;
  const BaseLogInfo info{BaseLogInfo::time_text(), BaseLogInfo::location_text(path, record.line),
                         BaseLogInfo::process_text(), std::string(level_name(record.level))};
  auto header = crossed_system_trait::TraitSerdeJsonExtend::pretty_string(info);
  if (!header) return std::nullopt;
  std::string text = std::move(*header);
  // The 3 covers the newline after the header and the two after the message.
  text.reserve(text.size() + record.message.size() + 3);
  text += '\n';
  text += record.message;
  text += "\n\n";
  return text;
}

void BaseLog::log(const LogRecord& record) const {
  const auto text = record_text(record);
  if (!text) return;
  for (const auto& writer : m_writers) {
    const auto written = writer->generate_log_closure(*text);
    if (!written) report_writer_failure("generate_log_closure error: " + written.error().to_string());
  }
}

// The list has no lock and log() walks it on whichever thread logs, so writers must be added
// before the logger is installed.
void BaseLog::append_log_closure(BaseLogWriter<std::string> writer) {
  m_writers.push_back(std::make_shared<const BaseLogWriter<std::string>>(std::move(writer)));
}

LevelFilter LogFacade::max_level() { return facade_max_level.load(std::memory_order_acquire); }

void LogFacade::set_max_level(LevelFilter filter) { facade_max_level.store(filter, std::memory_order_release); }

// The exchange succeeds only while the pointer is null. On false the facade has not kept the
// logger, which stays the caller's to delete.
bool LogFacade::set_logger(const BaseLog* logger) {
  const BaseLog* none = nullptr;
  return facade_logger.compare_exchange_strong(none, logger, std::memory_order_acq_rel);
}

const BaseLog* LogFacade::logger() { return facade_logger.load(std::memory_order_acquire); }

// With filter Info (3), Error (1) to Info (3) pass and Debug (4) does not; Off (0) lies below
// every level.
bool LogFacade::enabled(LogLevel level) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(max_level());
}

void LogFacade::log(const LogRecord& record) {
  if (const BaseLog* installed = logger()) installed->log(record);
}

// The macros have checked the level already; this check serves direct callers. The record only
// views the message, so a writer that keeps the text needs its own copy.
void log_at(LogLevel level, std::string_view message, std::source_location where) {
  if (!LogFacade::enabled(level)) return;
  LogFacade::log(LogRecord{level, message, where.file_name(), where.line()});
}

}  // namespace crossed_shared_zoviviroz::crossed_system_log
