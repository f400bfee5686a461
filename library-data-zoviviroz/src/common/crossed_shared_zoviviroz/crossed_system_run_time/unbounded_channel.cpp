/*
 * Gives the reason for a receive without a value as fixed text.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/unbounded_channel.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

std::string_view recv_error_text(RecvError error) {
  switch (error) {
    case RecvError::closed:
      return "channel closed";
    case RecvError::cancelled:
      return "receive cancelled";
  }
  // Reached only by a value that is no enumerator.
  return "unknown receive error";
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
