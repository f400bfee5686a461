#include "nimbo_shared_byte_dance/crash_report/report_limit.hpp"

namespace nimbo_shared_byte_dance::crash_report::limit_detail {

CrateError reached_error(bool stopped) {
  if (!stopped) return crossed_shared_zoviviroz::crossed_system_smooth::sleep_detail::time_out_error(0);
  return CrateError::located("report stopped");
}

}  // namespace nimbo_shared_byte_dance::crash_report::limit_detail
