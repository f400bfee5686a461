/*
 * Declares the decoded tenant access token reply, filled from JSON by read().
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "robot_byte_dance_both/messenger_proto/json_record.hpp"

namespace robot_byte_dance_both::messenger_proto {

struct ResponseTenantAccessToken : NoDuplicates {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponseTenantAccessToken";
  std::uint64_t code = 0;
  std::string msg;
  // Held in clear text, so debug output should go through masked_debug_string() and not print this
  // field directly.
  std::string tenant_access_token;
  std::uint64_t expire = 0;

  static ResponseTenantAccessToken read(const Json& value);
  // The debug form with the token masked.
  [[nodiscard]] std::string masked_debug_string() const;
};

}  // namespace robot_byte_dance_both::messenger_proto
