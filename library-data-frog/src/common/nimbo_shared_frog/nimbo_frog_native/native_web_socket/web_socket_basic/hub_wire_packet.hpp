#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_queue.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_message.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"
#include "proto_google_nimbo/web_socket/proto_packet_data.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using command::command_data_to_target::CommandDataToTarget;
using web_socket::proto_packet_data::ProtoPacketData;
using web_socket::proto_remote_info::ProtoRemoteInfo;

// A header member as a connection last sent it, decoded and encoded again once.
template <typename M>
struct CachedHeaderMember {
  bool valid = false;
  std::string wire;
  M decoded;
  std::string encoded;
};

// The header members of a connection's last packet: most of its packets repeat them, so they
// are decoded and encoded only when they change.
struct HubHeaderCache {
  CachedHeaderMember<ProtoClientInfo> client_info;
  CachedHeaderMember<ProtoRemoteInfo> remote_info;
  CachedHeaderMember<ProtoClientInfo> target_client_info;
};

// A packet as the hub routes it: its header decoded, its command checked against the schema and
// kept as the bytes of its field, which every copy of the packet shares.
struct HubPacket {
  ProtoClientInfo client_info;
  ProtoRemoteInfo remote_info;
  std::string context_id;
  // The destination member read last, with its value; a type number as it came, also an
  // undeclared one.
  ProtoPacketData::DestinationCase destination = ProtoPacketData::DESTINATION_NOT_SET;
  ProtoClientInfo target_client_info;
  ProtoRemoteInfo target_remote_info;
  std::int32_t target_type_number = 0;
  // The encoded contents of client_info, remote_info and target_client_info, as they are written
  // (empty ones are encoded when needed).
  std::string client_info_bytes;
  std::string remote_info_bytes;
  std::string target_client_info_bytes;
  // Field 10, key included; what the receivers get of the command.
  SharedBytes command_field;

  // A received message: the same checks and failures as decoding it into a ProtoPacketData
  // ("msg type not support: ", the decoder's report), without decoding the command unless
  // decoding changes it (undeclared fields are dropped, so those are encoded again). Given
  // `take_payload`, which hands over what keeps the payload's bytes, a command that is most of
  // the payload is kept where it lies instead of copied.
  static CrateResult<HubPacket> from_msg(WebSocketMessage::Kind kind, std::string_view payload, HubHeaderCache* cache = nullptr,
                                         const PayloadTaker& take_payload = nullptr);
  // The same of a packet at hand.
  static HubPacket from_packet(const ProtoPacketData& packet);

  // The destination to route by, with the failures of TraitDataStreamPacket::destination_of.
  [[nodiscard]] CrateResult<ProtoPacketData::DestinationCase> checked_destination() const;
  // The packet's bytes addressed to one client: its header with that target (whose encoded
  // content may be given), its shared command.
  [[nodiscard]] PacketBytes to_client(const ProtoClientInfo& target, std::string_view target_bytes = {}) const;
};

// Field 10 holding the command.
SharedBytes encoded_command_field(const CommandDataToTarget& command);

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
