#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/crash_report_step.hpp"

#include <chrono>

#include "nimbo_shared_byte_dance/crash_report/messenger_body_card_frame_crash_info.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/exec_external_process.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler {

// The report's work ends by the crash server's deadline; the process stop request of the final
// wait does not cut it short.
boost::asio::awaitable<crossed_shared_zoviviroz::crossed_error_system::CrateVoid> send_crash_report() {
  using nimbo_shared_byte_dance::crash_report::MessengerBodyCardFrameCrashInfo;
  using nimbo_shared_byte_dance::crash_report::ReportLimit;
  co_return co_await MessengerBodyCardFrameCrashInfo::send_frame_message(
      ReportLimit::from_now(std::chrono::seconds(crash_server_deadline_seconds)));
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler
