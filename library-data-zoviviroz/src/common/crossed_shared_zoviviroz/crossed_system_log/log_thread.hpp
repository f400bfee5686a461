#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace crossed_shared_zoviviroz::crossed_system_log {

// The deliverable's log thread: it writes standard output, so that a reader that does not read
// never blocks the threads that log (past the buffer a console line is dropped and counted, and
// "N console lines dropped" comes before the next line written), and it writes the texts that
// hold deferred backtraces, naming them first (BackTraceText).
class LogThread {
 public:
  static constexpr std::size_t console_buffer_bytes = std::size_t{1} << 20;

  // Queues the console line (with its line feed); dropped when the buffer is full.
  static void push_console_line(std::string line);
  // Queues the console line whatever the buffer holds: a line that must reach the reader.
  static void push_console_line_kept(std::string line);
  // Queues an append of the text to the file; never dropped.
  static void push_file_append(std::string path, std::string text);
  // The bound of a flush that is given none.
  static constexpr std::chrono::milliseconds flush_limit{10000};
  // The bound of the flushes on the way out of the process (exit, terminate, a forced crash), well
  // inside the grace a stop is given.
  static constexpr std::chrono::milliseconds exit_flush_limit{2000};
  // A writer that writes nothing for this long (a reader that takes nothing) ends a flush early.
  static constexpr std::chrono::milliseconds quiet_limit{500};

  // Waits until everything queued is written, for `limit` at most, or until the thread has
  // written nothing for quiet_limit while no backtrace was being named. Texts still waiting for
  // their backtraces' names at the limit are written at once with their frames unnamed (address in
  // module), and not again when their naming ends. True when the queue is empty.
  static bool flush(std::chrono::milliseconds limit = flush_limit);
  // Console lines dropped since the process began.
  static std::uint64_t dropped_console_lines();
};

}  // namespace crossed_shared_zoviviroz::crossed_system_log
