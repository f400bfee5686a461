#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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
  static CrateResult<std::pair<DataStreamPacketMeta, DataStreamPacketContent>> into_meta_content(ProtoPacketData&& packet);
  // Builds the outgoing packet; a query to the hub is addressed to the meta's own hub.
  static ProtoPacketData from_meta_content(DataStreamPacketMeta meta, DataStreamPacketContent content);
  // Decodes a binary message (missing fields keep their defaults, undeclared ones are dropped);
  // any other message is refused with "msg type not support: ".
  static CrateResult<ProtoPacketData> from_msg(WebSocketMessage message);
  // One binary message; fields 1, 2, 3 and 10 are always written, also when empty.
  static WebSocketMessage to_msg(const ProtoPacketData& packet);

  // from_msg of a message whose payload lies in a read buffer, decoded into `packet`; nothing
  // partly decoded is kept.
  static CrateVoid decode_msg(WebSocketMessage::Kind kind, std::string_view payload, ProtoPacketData& packet);
  // The size of the payload to_msg writes for the packet. Caches the sizes of the packet's parts,
  // which write_msg relies on.
  static std::size_t msg_size(const ProtoPacketData& packet);
  // The payload of to_msg written into `payload` (its memory reused), for a packet unchanged since
  // msg_size gave `size`.
  static void write_msg(const ProtoPacketData& packet, std::size_t size, std::string& payload);
  // The destination member into_meta_content splits by, with its failures; the packet stays as it is.
  static CrateResult<ProtoPacketData::DestinationCase> destination_of(const ProtoPacketData& packet);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
