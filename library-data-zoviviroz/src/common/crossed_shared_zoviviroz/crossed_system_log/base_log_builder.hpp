#pragma once

#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"

namespace crossed_shared_zoviviroz::crossed_system_log {

// The process's log file name (no directory), fixed at its first request.
struct FileLogPath {
  static constexpr std::string_view short_type_name = "FileLogPath";
  std::string name;
  // "exec-<exe>.<pid>.log.<date>.txt", or "build.<target>.<exe>.<pid>.log.<date>.txt" when the
  // build tool's target variables are set.
  static FileLogPath make_default();
};

// The logger's one-time set-up, and the reports that work without it.
//   BaseLogBuilder().console_object().build_with_level_filter(LevelFilter::Info);
class BaseLogBuilder {
 public:
  // A builder whose writer list holds the file writer.
  BaseLogBuilder();

  // Appends the console writer.
  BaseLogBuilder console_object() &&;
  // Sets up with the level of the "log-level" option (Debug when absent or unknown).
  void build() &&;
  // Sets up with `filter`; only the first set-up of the deliverable counts. A caller that comes
  // while another thread sets up waits for it.
  void build_with_level_filter(LevelFilter filter) &&;

  // Sets logging up from the options unless it has been; waits for a set-up in progress.
  static void check_log_init();

  // The log file's name.
  static std::string file_log_path();
  // Appends the text unchanged to the log file (one open, append, close); failures are printed.
  static void log_message_to_file(std::string_view text);
  // log_message_to_file, then log_message_to_console, with the same text.
  static void log_message_for_error(std::string_view text);

  // Prints the text and one line feed on standard output as one write, on the log thread;
  // dropped and counted while the reader lags a full buffer behind (LogThread).
  static void log_message_to_console(std::string_view text);
  // The same, never dropped: for the lines the reader waits for.
  static void log_message_to_console_kept(std::string_view text);
  // The calling thread's backtrace, one frame a line, with user-name markers removed.
  static std::string back_trace_string();
  // The same as a placeholder, named only when the log thread writes the text that holds it to
  // the console or the log file: for texts that are logged, or kept by the rate-limited logger.
  static std::string back_trace_deferred();

 private:
  BaseLog m_log;
};

}  // namespace crossed_shared_zoviviroz::crossed_system_log
