#pragma once

#include <string>
#include <string_view>

namespace crossed_shared_zoviviroz::crossed_system_log {

// Backtraces as text. Naming frames reads the files of the modules they lie in (LoadedModuleNames),
// which takes a while: a deferred backtrace is captured as addresses now and named by the log
// thread when the text that holds it is written.
struct BackTraceText {
  // The calling thread's backtrace, named now: one frame a line, user-name markers removed.
  static std::string named_now();
  // The calling thread's backtrace as a placeholder, to be put into a text for the log.
  static std::string deferred();
  static bool has_deferred(std::string_view text);
  // The text with each placeholder replaced by its backtrace, named as named_now names it.
  static std::string with_named(std::string_view text);
  // The same with the frames as addresses in their modules, read from no file (for a text that
  // cannot wait for its names); a backtrace named before keeps its names.
  static std::string with_unnamed(std::string_view text);
};

}  // namespace crossed_shared_zoviviroz::crossed_system_log
