#pragma once

// The process logger replaced by one that keeps every record in memory, at level Trace, so that
// tests can look for the lines the code under test writes. Logging set-up still finds its data
// root in a temporary directory.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "shm_test_support.hpp"

namespace log_capture {

class LogCapture {
 public:
  // The capture of this process, installed on the first call.
  static LogCapture& instance() {
    static LogCapture* capture = [] {
      namespace log = crossed_shared_zoviviroz::crossed_system_log;
      (void)shm_test::data_root();
      auto* made = new LogCapture();
      auto consumer = std::make_shared<const std::function<void(std::string)>>(
          [made](std::string record) { made->append(std::move(record)); });
      log::BaseLog logger;
      logger.append_log_closure(log::BaseLogWriter<std::string>::from_info_consumer_sync(std::move(consumer)));
      log::LogFacade::set_logger(new log::BaseLog(logger.writers()));
      // The regular set-up finds a logger installed and only sets its level, which is raised here.
      log::BaseLogBuilder::check_log_init();
      log::LogFacade::set_max_level(log::LevelFilter::Trace);
      return made;
    }();
    return *capture;
  }

  [[nodiscard]] std::vector<std::string> records() const {
    std::lock_guard guard(m_lock);
    return m_records;
  }

  // Records holding every one of the texts.
  [[nodiscard]] std::size_t count(std::initializer_list<std::string_view> texts) const {
    std::lock_guard guard(m_lock);
    return static_cast<std::size_t>(std::count_if(m_records.begin(), m_records.end(), [&](const std::string& record) {
      return std::all_of(texts.begin(), texts.end(),
                         [&](std::string_view text) { return record.find(text) != std::string::npos; });
    }));
  }

  // The first record holding the text, or "".
  [[nodiscard]] std::string find(std::string_view text) const {
    std::lock_guard guard(m_lock);
    for (const auto& record : m_records) {
      if (record.find(text) != std::string::npos) return record;
    }
    return {};
  }

  void clear() {
    std::lock_guard guard(m_lock);
    m_records.clear();
  }

 private:
  LogCapture() = default;
  void append(std::string record) {
    std::lock_guard guard(m_lock);
    m_records.push_back(std::move(record));
  }

  mutable std::mutex m_lock;
  std::vector<std::string> m_records;
};

}  // namespace log_capture
