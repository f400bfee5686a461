#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_web_socket_launcher.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client {

// What a hub client does with each packet its connection reads.
struct TraitFromDataStreamPacket {
  // Accepts only packets addressed to this one client ("only support ToClientOnce type, not: "
  // otherwise) and starts, in list order, one task per receive closure with a copy of the packet,
  // without waiting for any. A task that cannot be started stops the dispatch with its error.
  static CrateVoid client_receive_packet(ProtoPacketData&& packet, const ReceiveClosureList& closures);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client
