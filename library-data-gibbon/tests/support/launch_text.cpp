/*
 * Serializes a message without checking its required fields and has StringByteShip turn the bytes
 * into text.
 */
#include "support/launch_text.hpp"

#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"

namespace gibbon_test {

std::string launch_text(const google::protobuf::MessageLite& message) {
  return *nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip::from_byte_to_string_url_safe(
      message.SerializePartialAsString());
}

}  // namespace gibbon_test
