#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "robot_byte_dance_both/messenger_proto/access_token_proto.hpp"

namespace robot_byte_dance_both::messenger_robot_struct {

// The process's tenant tokens, one per app id, on the monotonic clock. The lock is never held
// across a network wait; concurrent refreshes may both fetch, the last writer wins.
class LastAccessToken {
 public:
  using Clock = std::chrono::steady_clock;

  // The cached token of the app when its window (min(expire, cap) after the fetch started)
  // still holds at `now`.
  static std::optional<std::string> valid_token(const std::string& app_id, std::chrono::microseconds window_cap,
                                                Clock::time_point now = Clock::now());
  static void update(const std::string& app_id, Clock::time_point fetch_started,
                     const messenger_proto::ResponseTenantAccessToken& reply);
  // Drops every token (tests).
  static void clear();
};

}  // namespace robot_byte_dance_both::messenger_robot_struct
