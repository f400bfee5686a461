/*
 * Builds the error texts for the waiting-slot templates of the header. These functions do not
 * depend on the response type, so the formatting and the packet debug text stay out of the header.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/pending_response_slot.hpp"

#include <fmt/format.h>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector::pending_detail {

using web_socket_basic::PacketDebugText;
using web_socket_basic::TraitWebSocketClientDevice;

// No separator is added, so the prefix brings its own: "send_request_to error: " and "closed" give
// "send_request_to error: closed".
CrateError wait_error(std::string_view prefix, std::string_view cause) {
  return CrateError::located(fmt::format("{}{}", prefix, cause));
}

// receive_response calls this while it holds the map's lock, so nothing here may use that map.
CrateError sender_type_error(const std::string& context_id, std::int32_t expected, const ProtoClientInfo& sender) {
  return CrateError::located(fmt::format("receive_response error: {}, answer of client type {} refused, expected {}: {}",
                                         context_id, TraitWebSocketClientDevice::get_device_type_number(sender),
                                         expected, TraitWebSocketClientDevice::debug_text(sender)));
}

CrateError send_error(const std::string& context_id, const google::protobuf::Message& response) {
  return CrateError::located(fmt::format("send error: {}, {}", context_id, PacketDebugText::short_text(response)));
}

// The context id is what tells one missing slot from another in the log.
std::string missing_slot_position(const std::string& context_id) {
  return fmt::format("{}: {}", crate_zoviviroz::private_export::location_text(), context_id);
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector::pending_detail
