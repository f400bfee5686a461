#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proto_google_nimbo/web_socket/proto_packet_data.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using web_socket::proto_packet_data::ProtoPacketData;

// What the first bytes of an encoded packet tell before its command has come: encoders write
// the header fields in field order, in front of the command, whose length then gives the
// packet's size. Only a plain header is read: a header field met twice, an unexpected wire type
// or a malformed key leaves it to the decoding of the whole packet.
struct HubPacketHead {
  enum class Seen {
    more,     // the bytes end inside the header
    header,   // the header up to the command's length has come
    unknown,  // nothing to tell before the whole packet
  };
  Seen seen = Seen::more;
  // The encoded contents of client_info and target_client_info (empty when absent).
  bool client_info_seen = false;
  std::string_view client_info;
  std::string_view target_client_info;
  // The destination member met, with a type number as it came.
  ProtoPacketData::DestinationCase destination = ProtoPacketData::DESTINATION_NOT_SET;
  std::int32_t target_type_number = 0;
  // The packet's bytes up to the end of its command.
  std::size_t bytes_to_command_end = 0;

  static HubPacketHead read(std::string_view prefix);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
