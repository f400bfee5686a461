#include "nimbo_shared_byte_dance/crash_report/report_limit.hpp"

#include "crossed_shared_zoviviroz/crossed_system_run_time/join_handle.hpp"

namespace nimbo_shared_byte_dance::crash_report::limit_detail {

CrateError reached_error(bool stopped) {
  return CrateError::located(stopped ? "report stopped" : "report deadline reached");
}

CrateError escaped_error(const std::exception_ptr& escaped) {
  return CrateError::located("report step ended by an exception: " +
                             crossed_shared_zoviviroz::crossed_system_run_time::join_detail::exception_text(escaped));
}

CrateError abandoned_error() { return CrateError::located("report step abandoned by its caller"); }

}  // namespace nimbo_shared_byte_dance::crash_report::limit_detail
