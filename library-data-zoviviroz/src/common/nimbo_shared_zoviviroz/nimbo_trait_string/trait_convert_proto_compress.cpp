/*
 * Serializes a protobuf message to bytes, hands them to StringByteShip for the text form, and
 * supplies the short type name that the header's decoding template puts in its error text.
 */
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"

namespace nimbo_shared_zoviviroz::nimbo_trait_string {

crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::string>
TraitConvertProtoCompress::proto_to_compress_url_safe_string(const google::protobuf::MessageLite& message) {
  std::string bytes;
  // Partial: a message is written as it stands, missing required fields included.
  if (!message.SerializePartialToString(&bytes)) {
    return crossed_shared_zoviviroz::crossed_error_system::located_error(
        "proto_to_compress_url_safe_string error: the message is too large to encode");
  }
  return nimbo_system_compress::StringByteShip::from_byte_to_string_url_safe(bytes);
}

std::string TraitConvertProtoCompress::short_type_name(const google::protobuf::MessageLite& message) {
  const std::string full = message.GetTypeName();
  // Without a dot, rfind gives npos and npos + 1 wraps to 0, so the whole name is kept; "a.b.Msg"
  // gives "Msg".
  return full.substr(full.rfind('.') + 1);
}

}  // namespace nimbo_shared_zoviviroz::nimbo_trait_string
