#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::export_closure {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// One text's occurrences: its first and last time-stamped occurrence id in byte order and their
// number. Only these reach the summary, so a flood of one text keeps three values, not every id.
struct LimitedOccurrences {
  std::string first;
  std::string last;
  std::size_t count = 0;

  void add(std::string id);
};

// The occurrences of one level: exact text to its occurrences.
struct LimitedOccurrenceStore {
  std::mutex lock;
  std::map<std::string, LimitedOccurrences> entries;
};

// The process-wide logger of messages that can repeat many times a second. Nothing is written
// when a message arrives (but a text's first occurrence in a window, when given whole); the first
// occurrence at a level opens a 60-second window, at whose end one summary per distinct text is
// written: the text, its first and last occurrence id and the number of occurrences.
class SharedMemoryShared61ErrorLimited {
 public:
  static constexpr std::int64_t window_seconds = 60;

  // Records one occurrence of `text` at `level` (a launch parameter log level value, 1 Off to
  // 6 Trace) and opens the level's window when none is open.
  static CrateVoid log_with_level_limited(std::string_view text, std::int32_t level);
  // The same, counted under `text`; the text's first occurrence in its window is also written at
  // once as `whole`, the occurrence with its particulars (nothing when empty).
  static CrateVoid log_with_level_limited(std::string_view text, std::int32_t level, std::string_view whole);
  static CrateVoid log_error_limited(std::string_view text);
  static CrateVoid log_info_limited(std::string_view text);

  // The level's store, made empty on its first lookup.
  static std::shared_ptr<LimitedOccurrenceStore> once_cell_log_center_limited(std::int32_t level);

  // Writes the summaries of every level now (the process is ending); windows still open find
  // their stores empty when they end.
  static void flush_pending_summaries();
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::export_closure
