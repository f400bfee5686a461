/*
 * Decodes the tenant access token reply from JSON and renders it for debug output without
 * revealing the token.
 */
#include "robot_byte_dance_both/messenger_proto/access_token_proto.hpp"

#include <fmt/format.h>

namespace robot_byte_dance_both::messenger_proto {

ResponseTenantAccessToken ResponseTenantAccessToken::read(const Json& value) {
  const FieldReader fields(value, "ResponseTenantAccessToken");
  return {.code = fields.unsigned_number("code"),
          .msg = fields.text("msg"),
          .tenant_access_token = fields.text("tenant_access_token"),
          .expire = fields.unsigned_number("expire")};
}

std::string ResponseTenantAccessToken::masked_debug_string() const {
  // The mask is a fixed literal, so not even the token's length shows. {:?} quotes and escapes
  // msg, and doubled braces print as single ones.
  return fmt::format("ResponseTenantAccessToken {{ code: {}, msg: {:?}, tenant_access_token: \"***\", expire: {} }}", code,
                     msg, expire);
}

}  // namespace robot_byte_dance_both::messenger_proto
