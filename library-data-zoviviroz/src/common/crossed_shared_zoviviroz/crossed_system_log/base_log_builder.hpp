#pragma once

#include <string>
#include <string_view>

namespace crossed_shared_zoviviroz::crossed_system_log {

// Reporting that works without the logger: console lines, backtraces, and the logger's set-up.
class BaseLogBuilder {
 public:
  // Prints the text and one line feed on standard output as one write.
  static void log_message_to_console(std::string_view text);
  // The calling thread's backtrace, one frame a line, with user-name markers removed.
  static std::string back_trace_string();
};

}  // namespace crossed_shared_zoviviroz::crossed_system_log
