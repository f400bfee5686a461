/*
 * Captures the process's log output in memory so that tests can assert on it. install sets a
 * logger whose consumer appends each record to one shared list; count marks a position in that
 * list, and containing and wait_for_containing search from such a position. Call install before
 * the code whose records matter.
 */
#pragma once

// Every log record of the test process, kept as text.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"

namespace captured_log {

struct Records {
  std::mutex mutex;
  std::condition_variable added;
  std::vector<std::string> texts;
};

inline Records& records() {
  // Allocated once and never freed, so threads that still log while the process exits find the
  // mutex and the list intact.
  static Records* const kept = new Records();
  return *kept;
}

// Installs the capturing logger once, at Trace level.
inline void install() {
  namespace log = crossed_shared_zoviviroz::crossed_system_log;
  static const bool installed = [] {
    auto consumer = std::make_shared<const std::function<void(std::string)>>([](std::string record) {
      {
        const std::lock_guard guard(records().mutex);
        records().texts.push_back(std::move(record));
      }
      // Sent after the inner block has released the mutex, so a woken waiter can take it at once.
      records().added.notify_all();
    });
    log::LogWriterList writers{std::make_shared<const log::BaseLogWriter<std::string>>(
        log::BaseLogWriter<std::string>::from_info_consumer_sync(consumer))};
    log::LogFacade::set_logger(new log::BaseLog(std::move(writers)));
    log::BaseLogBuilder::check_log_init();
    log::LogFacade::set_max_level(log::LevelFilter::Trace);
    return true;
  }();
  (void)installed;
}

// The records written since `from` that contain `text`.
inline std::vector<std::string> containing(const std::string& text, std::size_t from = 0) {
  const std::lock_guard guard(records().mutex);
  std::vector<std::string> found;
  for (std::size_t i = from; i < records().texts.size(); ++i) {
    if (records().texts[i].find(text) != std::string::npos) found.push_back(records().texts[i]);
  }
  return found;
}

// Whether a record containing `text` is written since `from` within `limit`.
inline bool wait_for_containing(const std::string& text, std::size_t from, std::chrono::milliseconds limit) {
  std::unique_lock guard(records().mutex);
  // The predicate runs before the first wait, so a match that is already recorded returns at once.
  return records().added.wait_for(guard, limit, [&] {
    for (std::size_t i = from; i < records().texts.size(); ++i) {
      if (records().texts[i].find(text) != std::string::npos) return true;
    }
    return false;
  });
}

// Take this before the action under test and pass it as `from` to leave earlier records out.
inline std::size_t count() {
  const std::lock_guard guard(records().mutex);
  return records().texts.size();
}

}  // namespace captured_log
