#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_byte_dance/crash_report/report_limit.hpp"
#include "nimbo_shared_byte_dance/crash_report/system_information.hpp"

namespace nimbo_shared_byte_dance::crash_report {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// One crash report: the machine's snapshot and the uploaded log archive.
struct MessengerBodyCardFrameCrashInfo {
  SystemSnapshot system = SystemSnapshot::new_empty();
  std::string file_path;
  std::vector<std::uint8_t> file_content;
  std::string file_token;

  // The snapshot and the CPU, memory, disk and system sections of the system text.
  static boost::asio::awaitable<CrateResult<std::pair<SystemSnapshot, std::string>>> brief_info();
  // Appends the component and process sections, logs the whole text at Info, hands the snapshot back.
  static boost::asio::awaitable<CrateResult<SystemSnapshot>> print_system_info(SystemSnapshot system,
                                                                                std::string text);

  // Archives the log directory, uploads it into today's crash folder and opens it by link.
  static boost::asio::awaitable<CrateResult<MessengerBodyCardFrameCrashInfo>> from_log_directory(ReportLimit limit);
  // Gathers the report and the crash chats at once, then posts one card to each crash chat.
  static boost::asio::awaitable<CrateVoid> send_frame_message(ReportLimit limit);
};

}  // namespace nimbo_shared_byte_dance::crash_report
