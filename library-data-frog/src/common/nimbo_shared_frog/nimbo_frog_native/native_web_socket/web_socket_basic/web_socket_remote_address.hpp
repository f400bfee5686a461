#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "proto_google_nimbo/web_socket/proto_remote_info.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using web_socket::proto_remote_info::ProtoRemoteInfo;

// The operations on a hub description.
struct TraitWebSocketRemoteAddress {
  // The only port a remote command centre is reached on.
  static constexpr std::uint16_t command_center_port = 49032;

  // The port a client connects to: a static port's low 16 bits, or, for a bridge handle, the
  // hub's bound port once it has one (waits until then).
  static boost::asio::awaitable<CrateResult<std::uint16_t>> client_port(ProtoRemoteInfo remote);
  // "ws://127.0.0.1:<port>" for the hub in this process; "ws://<host>:49032" for a remote
  // command centre.
  static boost::asio::awaitable<CrateResult<std::string>> wss_url(ProtoRemoteInfo remote);

  // Same remote type and the same port member with the same value (or no member in both).
  static bool same_remote(const ProtoRemoteInfo& left, const ProtoRemoteInfo& right);

  // The host of the remote command centre (a setting; empty unless set).
  static std::string remote_center_host();
  static void set_remote_center_host(std::string host);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
