#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace crossed_shared_zoviviroz::crossed_system_log {

// Standard output written by one thread of its own, so that a reader that does not read never
// blocks the threads that log: past the buffer a line is dropped and counted, and the writer
// prints "N console lines dropped" before the next line it writes.
class ConsoleLineQueue {
 public:
  static constexpr std::size_t buffer_bytes = std::size_t{1} << 20;

  // Queues the line (with its line feed); dropped when the buffer is full.
  static void push(std::string line);
  // Queues the line whatever the buffer holds: a line that must reach the reader.
  static void push_kept(std::string line);
  // Waits until every queued line is written, or until the writer has written nothing for
  // `quiet`; true when the queue is empty.
  static bool flush(std::chrono::milliseconds quiet = std::chrono::milliseconds(500));
  // Lines dropped since the process began.
  static std::uint64_t dropped_total();
};

}  // namespace crossed_shared_zoviviroz::crossed_system_log
