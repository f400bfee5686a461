/*
 * Turns the way a limit ended, by stop request or by deadline, into its error.
 */
#include "nimbo_shared_byte_dance/crash_report/report_limit.hpp"

namespace nimbo_shared_byte_dance::crash_report::limit_detail {

CrateError reached_error(bool stopped) {
  return CrateError::located(stopped ? "report stopped" : "report deadline reached");
}

}  // namespace nimbo_shared_byte_dance::crash_report::limit_detail
