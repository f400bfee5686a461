#pragma once

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"

namespace nimbo_shared_zoviviroz::nimbo_trait_string {

struct TraitConvertProtoCompress {
  // The message's binary encoding as upper-case hexadecimal text (nothing is compressed).
  static crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::string> proto_to_compress_url_safe_string(
      const google::protobuf::MessageLite& message);

  // The message read back from such text: `decode` turns the bytes into a Message or reports why
  // it cannot; its report follows "proto_from_compress_url_safe_string error: " and the message
  // type's short name.
  template <typename Message, typename Decode>
  static crossed_shared_zoviviroz::crossed_error_system::CrateResult<Message> proto_from_compress_url_safe_string(
      std::string_view text, Decode decode, std::source_location where = std::source_location::current()) {
    auto bytes = nimbo_system_compress::StringByteShip::from_string_url_safe_to_byte(text);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    crossed_shared_zoviviroz::crossed_error_system::CrateResult<Message> message =
        decode(std::span<const std::uint8_t>(*bytes));
    if (message) return message;
    return crossed_shared_zoviviroz::crossed_error_system::located_error(
        "proto_from_compress_url_safe_string error: " + short_type_name(Message()) + ", " + message.error().to_string(),
        where);
  }

 private:
  // The type's name without its package.
  static std::string short_type_name(const google::protobuf::MessageLite& message);
};

}  // namespace nimbo_shared_zoviviroz::nimbo_trait_string
