#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_writer.hpp"

namespace crossed_shared_zoviviroz::crossed_system_log {

// Record levels, most severe first.
enum class LogLevel : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
// A level filter: a record passes when its level is at most the filter.
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(LogLevel level);
// "Off", "Error", "Warn", "Info", "Debug", "Trace".
std::string_view filter_name(LevelFilter filter);
// The filter of a launch parameter's log level value (1 Off ... 6 Trace), if it is one.
std::optional<LevelFilter> filter_from_launch_level(int value);

// One record as the facade hands it to the logger.
struct LogRecord {
  LogLevel level;
  std::string_view message;
  std::optional<std::string_view> file;
  std::optional<std::uint32_t> line;
};

// The shared writer list; a copy shares the writers.
using LogWriterList = std::vector<std::shared_ptr<const TraitBaseLogWriter<std::string>>>;
struct AtomicLog {
  std::shared_ptr<const LogWriterList> writers;
};

// The queue of the log writer task: the sending and the receiving slot, shared by copies.
struct LogMessageQueueSlots;
struct LogMessageQueue {
  static constexpr std::string_view short_type_name = "LogMessageQueue";
  LogMessageQueue();
  std::shared_ptr<LogMessageQueueSlots> slots;
};

// The process logger: formats each record and hands the text to every writer in order.
class BaseLog {
 public:
  BaseLog() = default;
  explicit BaseLog(LogWriterList writers) : m_writers(std::move(writers)) {}

  [[nodiscard]] bool enabled(LogLevel) const { return true; }
  void log(const LogRecord& record) const;
  void flush() const {}

  void append_log_closure(BaseLogWriter<std::string> writer);
  [[nodiscard]] const LogWriterList& writers() const { return m_writers; }

  // The record's full text, or nothing when the record is filtered out or its header fails.
  static std::optional<std::string> record_text(const LogRecord& record);

  static LogMessageQueue once_ref_atomic_ptr_log_msg_queue();
  // Starts the log writer task on the runtime with the queue's receiving end and the writers;
  // it ends when the queue is closed. Nothing when the queue was closed before.
  static void spawn_log_writer_task(AtomicLog log);
  // Closes the log writer task's queue; a second call does nothing.
  static void once_ref_atomic_drop_log_msg_queue();
  static bool log_msg_queue_dropped();

 private:
  LogWriterList m_writers;
};

// The deliverable's logging facade: one maximum level and one installed logger.
struct LogFacade {
  static LevelFilter max_level();
  static void set_max_level(LevelFilter filter);
  // Installs the logger for good; false when one is installed already.
  static bool set_logger(const BaseLog* logger);
  static const BaseLog* logger();
  static bool enabled(LogLevel level);
  static void log(const LogRecord& record);
};

// Logs `message` at `level` from the caller's statement, when the facade lets the level through.
void log_at(LogLevel level, std::string_view message, std::source_location where = std::source_location::current());

}  // namespace crossed_shared_zoviviroz::crossed_system_log

// Logging statements: "{}"-style formatting, evaluated only when the level passes.
//   NIMBO_LOG_INFO("client {} online", id);
#define NIMBO_LOG(level, ...)                                                                       \
  do {                                                                                              \
    if (::crossed_shared_zoviviroz::crossed_system_log::LogFacade::enabled(level)) {               \
      ::crossed_shared_zoviviroz::crossed_system_log::log_at(level, ::fmt::format(__VA_ARGS__),     \
                                                             ::std::source_location::current());    \
    }                                                                                               \
  } while (false)
#define NIMBO_LOG_ERROR(...) NIMBO_LOG(::crossed_shared_zoviviroz::crossed_system_log::LogLevel::Error, __VA_ARGS__)
#define NIMBO_LOG_WARN(...) NIMBO_LOG(::crossed_shared_zoviviroz::crossed_system_log::LogLevel::Warn, __VA_ARGS__)
#define NIMBO_LOG_INFO(...) NIMBO_LOG(::crossed_shared_zoviviroz::crossed_system_log::LogLevel::Info, __VA_ARGS__)
#define NIMBO_LOG_DEBUG(...) NIMBO_LOG(::crossed_shared_zoviviroz::crossed_system_log::LogLevel::Debug, __VA_ARGS__)
#define NIMBO_LOG_TRACE(...) NIMBO_LOG(::crossed_shared_zoviviroz::crossed_system_log::LogLevel::Trace, __VA_ARGS__)
