#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/crash_report_step.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler {

boost::asio::awaitable<crossed_shared_zoviviroz::crossed_error_system::CrateVoid> send_crash_report() {
  co_return crossed_shared_zoviviroz::crossed_error_system::located_error(
      "send_frame_message error: the crash report is not part of this build");
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler
