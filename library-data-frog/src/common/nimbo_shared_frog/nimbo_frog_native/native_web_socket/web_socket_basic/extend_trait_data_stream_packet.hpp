#pragma once

#include <utility>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_packet_content.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_packet_meta.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_message.hpp"
#include "proto_google_nimbo/web_socket/proto_packet_data.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using web_socket::proto_packet_data::ProtoPacketData;

// The frame codec of the hub: one ProtoPacketData is the whole payload of one binary message,
// and inside a process a packet is its header and its routing content.
struct TraitDataStreamPacket {
  // Splits a received packet. Fails with "destination empty", "ProtoClientType error: <n>" (also
  // for a type number the schema does not declare) or "Destination::TargetRemoteInfo different: ".
  static CrateResult<std::pair<DataStreamPacketMeta, DataStreamPacketContent>> into_meta_content(ProtoPacketData packet);
  // Builds the outgoing packet; a query to the hub is addressed to the meta's own hub.
  static ProtoPacketData from_meta_content(DataStreamPacketMeta meta, DataStreamPacketContent content);
  // Decodes a binary message (missing fields keep their defaults, undeclared ones are dropped);
  // any other message is refused with "msg type not support: ".
  static CrateResult<ProtoPacketData> from_msg(WebSocketMessage message);
  // One binary message; fields 1, 2, 3 and 10 are always written, also when empty.
  static WebSocketMessage to_msg(const ProtoPacketData& packet);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
