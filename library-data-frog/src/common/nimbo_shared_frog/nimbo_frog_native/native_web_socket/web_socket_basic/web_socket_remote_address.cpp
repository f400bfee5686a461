/*
 * Turns a hub description into the address a client connects to. The port comes first, either
 * given in the description or awaited from the bridge its handle names; the remote type then picks
 * the loopback address or the configured command centre host. That host is one process-wide
 * setting behind a mutex, read anew for each command centre URL, so a change affects only URLs
 * built afterwards.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_remote_address.hpp"

#include <fmt/format.h>

#include <mutex>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
namespace asio = boost::asio;

struct CenterHost {
  std::mutex mutex;
  std::string host;
};

CenterHost& center_host() {
  // Allocated once and never destroyed, so the setting stays usable while other static objects are
  // torn down at exit.
  static CenterHost* const setting = new CenterHost();
  return *setting;
}

// Every type other than the command centre counts as the hub in this process, an undeclared number
// included, so wss_url has just two cases.
ProtoRemoteInfo::ProtoRemoteType remote_type_of(const ProtoRemoteInfo& remote) {
  return remote.remote_type() == ProtoRemoteInfo::CommandRemoteCenter ? ProtoRemoteInfo::CommandRemoteCenter
                                                                       : ProtoRemoteInfo::ProcessBinaryRouter;
}

}  // namespace

asio::awaitable<CrateResult<std::uint16_t>> TraitWebSocketRemoteAddress::client_port(ProtoRemoteInfo remote) {
  // Refers into `remote`, which was taken by value and so lives in the coroutine's frame across
  // the wait.
  const ListeningPortInfo& port_info = remote.port_info();
  switch (port_info.port_info_case()) {
    case ListeningPortInfo::kStaticListeningPort:
      co_return static_cast<std::uint16_t>(port_info.static_listening_port());
    case ListeningPortInfo::kDynamicListeningPort: {
      auto bridge = WebSocketPortBridgeArc::from_dynamic_pointer(port_info.dynamic_listening_port());
      if (!bridge) co_return std::unexpected(std::move(bridge.error()));
      // The local `bridge` keeps the object alive until the wait is over, even if its other owners
      // let go.
      auto wait = (*bridge)->get_client_port();
      co_return co_await std::move(wait);
    }
    case ListeningPortInfo::PORT_INFO_NOT_SET:
      break;
  }
  auto member = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      std::optional<ListeningPortInfo::PortInfoCase>{}, [] { return crate_zoviviroz::private_export::location_text(); });
  co_return std::unexpected(std::move(member.error()));
}

asio::awaitable<CrateResult<std::string>> TraitWebSocketRemoteAddress::wss_url(ProtoRemoteInfo remote) {
  // Read before `remote` is moved into the port lookup.
  const auto type = remote_type_of(remote);
  auto port_wait = client_port(std::move(remote));
  auto port = co_await std::move(port_wait);
  if (!port) co_return std::unexpected(std::move(port.error()));
  if (type == ProtoRemoteInfo::ProcessBinaryRouter) co_return fmt::format("ws://127.0.0.1:{}", *port);
  // A command centre description must still carry port 49032; any other port is an error instead
  // of being replaced silently.
  if (*port != command_center_port) {
    co_return located_error(fmt::format("port different: {} != {}", *port, command_center_port));
  }
  co_return fmt::format("ws://{}:{}", remote_center_host(), command_center_port);
}

bool TraitWebSocketRemoteAddress::same_remote(const ProtoRemoteInfo& left, const ProtoRemoteInfo& right) {
  // Compares the raw types, so two different types that wss_url treats alike are still different
  // remotes.
  if (left.remote_type() != right.remote_type()) return false;
  const ListeningPortInfo& left_port = left.port_info();
  const ListeningPortInfo& right_port = right.port_info();
  if (left_port.port_info_case() != right_port.port_info_case()) return false;
  switch (left_port.port_info_case()) {
    case ListeningPortInfo::kStaticListeningPort:
      return left_port.static_listening_port() == right_port.static_listening_port();
    case ListeningPortInfo::kDynamicListeningPort:
      // Handles are compared as numbers, without resolving them, so this neither waits nor fails.
      return left_port.dynamic_listening_port() == right_port.dynamic_listening_port();
    case ListeningPortInfo::PORT_INFO_NOT_SET:
      return true;
  }
  return false;
}

std::string TraitWebSocketRemoteAddress::remote_center_host() {
  auto& setting = center_host();
  std::lock_guard guard(setting.mutex);
  // Returns a copy made under the lock, so a later change of the host cannot touch the caller's
  // string.
  return setting.host;
}

void TraitWebSocketRemoteAddress::set_remote_center_host(std::string host) {
  auto& setting = center_host();
  std::lock_guard guard(setting.mutex);
  setting.host = std::move(host);
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
