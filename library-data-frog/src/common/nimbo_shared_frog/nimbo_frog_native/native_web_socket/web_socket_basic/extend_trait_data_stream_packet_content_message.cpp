/*
 * Flattens the snapshot of online devices into the single repeated list of a server response,
 * going through the types in map order.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet_content_message.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

CommandDataToTarget TraitDataStreamPacketContentMessage::from_server_query(DeviceOnlineMapSet online) {
  CommandDataToTarget answer;
  auto* listed = answer.mutable_to_server_response_data()->mutable_s_online_10_response()->mutable_online_device();
  // Elements of a set are const, so each node is extracted to let its identity be moved instead of
  // copied.
  for (auto& [type, identities] : online) {
    while (!identities.empty()) *listed->Add() = std::move(identities.extract(identities.begin()).value());
  }
  return answer;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
