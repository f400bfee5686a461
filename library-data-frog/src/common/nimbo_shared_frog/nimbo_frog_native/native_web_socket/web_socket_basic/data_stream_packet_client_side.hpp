#pragma once

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_packet_content.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_packet_meta.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

// A packet as a hub client receives it: the header and the shared command, without destination
// (a client only accepts packets addressed to itself).
struct DataStreamPacketClientSide {
  DataStreamPacketMeta meta;
  SharedCommand packet_content_message;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
