#pragma once

#include <string>

#include "proto_google_nimbo/web_socket/proto_client_info.pb.h"
#include "proto_google_nimbo/web_socket/proto_remote_info.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using web_socket::proto_remote_info::ProtoRemoteInfo;

// The header of one hub packet.
struct DataStreamPacketMeta {
  // A response carries the context id of its request.
  std::string context_id;
  // The sending client (the packet's client_info).
  web_socket::proto_client_info::ProtoClientInfo self_device_id;
  // The hub the packet goes through (the packet's remote_info).
  ProtoRemoteInfo remote_server;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
