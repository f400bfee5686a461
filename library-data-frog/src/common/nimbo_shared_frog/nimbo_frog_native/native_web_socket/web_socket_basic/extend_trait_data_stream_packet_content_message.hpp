#pragma once

#include <map>
#include <set>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_packet_content.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

// Who is online at the hub: every identity under its device type.
using DeviceOnlineMapSet = std::map<ProtoClientType, std::set<ProtoClientInfo, ClientInfoLess>>;

struct TraitDataStreamPacketContentMessage {
  // The hub's answer to the online query: every identity of the snapshot, of every type.
  static CommandDataToTarget from_server_query(DeviceOnlineMapSet online);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
