/*
 * Keeps the port the hub tries to listen on and lets other tasks wait for the port it got. Each
 * listener set-up raises the bridge's count, steps the shared window from the second set-up on,
 * and reads the loopback address back through the bridge's handle. Publishing a bound port is a
 * separate step that wakes the waiting readers, so the window's port and the published one can
 * differ. The count and the window each have their own mutex.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/dynamic_pointer_registry.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
namespace asio = boost::asio;

asio::ip::tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

}  // namespace

std::uint16_t ServiceDynamicPortInfo::port_level_up() {
  const auto next = static_cast<std::uint16_t>(current + 1);
  const auto end = static_cast<std::uint16_t>(first + size);
  // With first 20104 and size 255, end is 20359: 20104 steps to 20105, while 20358 goes back to
  // 20104, since end itself lies outside the window.
  current = next < end ? next : first;
  return current;
}

ServiceDynamicPort ServiceDynamicPort::from_port_number(std::uint16_t port) {
  auto state = std::make_shared<State>();
  state->info = ServiceDynamicPortInfo{port, port, ServiceDynamicPortInfo::window_size};
  return ServiceDynamicPort(std::move(state));
}

std::uint16_t ServiceDynamicPort::port_level_up() {
  std::lock_guard guard(m_state->mutex);
  return m_state->info.port_level_up();
}

ServiceDynamicPortInfo ServiceDynamicPort::info() const {
  // One lock covers all three fields, so the copy never mixes values from before and after a step.
  std::lock_guard guard(m_state->mutex);
  return m_state->info;
}

WebSocketPortBridge::WebSocketPortBridge(std::uint16_t port) : m_window(ServiceDynamicPort::from_port_number(port)) {}

std::shared_ptr<WebSocketPortBridge> WebSocketPortBridge::from_port(std::uint16_t port) {
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  return std::shared_ptr<WebSocketPortBridge>(new WebSocketPortBridge(port));
}

std::uint16_t WebSocketPortBridge::server_listening_port() const { return m_window.info().current; }

std::size_t WebSocketPortBridge::setup_count() const {
  std::lock_guard guard(m_count_mutex);
  return m_setup_count;
}

std::size_t WebSocketPortBridge::raise_setup_count() {
  std::lock_guard guard(m_count_mutex);
  // The old count is returned under the same lock that raises it, so two set-ups cannot both see 0
  // and both skip the step.
  return m_setup_count++;
}

void WebSocketPortBridge::set_client_port(std::uint16_t port) const { m_bound_port.send(port); }

asio::awaitable<CrateResult<std::uint16_t>> WebSocketPortBridge::get_client_port() const {
  return wait_client_port(m_bound_port);
}

// Static, with the watch taken by value: the coroutine's frame holds its own watch and no pointer
// to the bridge while it is suspended.
asio::awaitable<CrateResult<std::uint16_t>> WebSocketPortBridge::wait_client_port(
    AsyncWatch<std::optional<std::uint16_t>> watch) {
  auto bound = co_await watch.wait_until([](const std::optional<std::uint16_t>& port) { return port.has_value(); });
  if (!bound) co_return located_error("changed error: the wait for the bound port was cancelled");
  // The first dereference takes the wait's result, the second the port, which the predicate has
  // shown to be present.
  co_return **bound;
}

std::uint64_t WebSocketPortBridgeArc::create_dynamic_pointer(ArcWebSocketPortBridge bridge) {
  return DynamicPointerRegistry::issue<ArcWebSocketPortBridge>(std::move(bridge));
}

CrateResult<ArcWebSocketPortBridge> WebSocketPortBridgeArc::from_dynamic_pointer(std::uint64_t handle) {
  return DynamicPointerRegistry::resolve<ArcWebSocketPortBridge>(handle);
}

CrateResult<asio::ip::tcp::endpoint> WebSocketPortBridgeArc::generate_web_socket_server(const ArcWebSocketPortBridge& bridge,
                                                                                        std::uint64_t handle) {
  const std::size_t count = bridge->raise_setup_count();
  NIMBO_LOG_TRACE("first_option size: {}", count);
  // The first set-up sees 0 and stays on the first port, say 20104; the second sees 1 and gets
  // 20105. port_window() returns a copy that shares its state, so this steps the bridge's own
  // window. It must come before the address is read below.
  if (count != 0) bridge->port_window().port_level_up();
  ProtoServerInfo server;
  server.set_server_type(ProtoServerInfo::CommandServerCenter);
  // The address is looked up through the handle, not through `bridge`, so the handle must name
  // this same bridge for the step above to count.
  server.mutable_port_info()->set_dynamic_listening_port(handle);
  return TraitServerPortListener::get_listening_port(server);
}

CrateResult<asio::ip::tcp::endpoint> TraitServerPortListener::get_listening_port(const ProtoServerInfo& server) {
  return get_listening_port(server.port_info());
}

CrateResult<asio::ip::tcp::endpoint> TraitServerPortListener::get_listening_port(const ListeningPortInfo& port_info) {
  switch (port_info.port_info_case()) {
    case ListeningPortInfo::kStaticListeningPort:
      // Only the low 16 bits are kept: 85640 becomes 20104.
      return loopback(static_cast<std::uint16_t>(port_info.static_listening_port()));
    case ListeningPortInfo::kDynamicListeningPort: {
      auto bridge = WebSocketPortBridgeArc::from_dynamic_pointer(port_info.dynamic_listening_port());
      if (!bridge) return std::unexpected(std::move(bridge.error()));
      return loopback((*bridge)->server_listening_port());
    }
    case ListeningPortInfo::PORT_INFO_NOT_SET:
      break;
  }
  // Neither port member is set; unwrapping an empty optional supplies the error, with this place
  // in it.
  auto member = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      std::optional<ListeningPortInfo::PortInfoCase>{}, [] { return crate_zoviviroz::private_export::location_text(); });
  return std::unexpected(std::move(member.error()));
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
