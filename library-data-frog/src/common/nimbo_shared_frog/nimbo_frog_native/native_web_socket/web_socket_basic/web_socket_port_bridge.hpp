#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/async_watch.hpp"
#include "proto_google_nimbo/web_socket/proto_server_info.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using web_socket::proto_server_info::ProtoServerInfo;
using ListeningPortInfo = web_socket::proto_server_info::ProtoServerInfo_ListeningPortInfo;

// The port the hub tries first.
inline constexpr std::uint16_t hub_first_port = 20104;

// A window of ports: the current one, the first and the size.
struct ServiceDynamicPortInfo {
  static constexpr std::uint16_t window_size = 255;

  std::uint16_t current = 0;
  std::uint16_t first = 0;
  std::uint16_t size = window_size;

  // The next port of the window, wrapping back to the first; in 16-bit arithmetic, as the window
  // has always been computed.
  std::uint16_t port_level_up();
};

// A port window shared by its copies.
class ServiceDynamicPort {
 public:
  // The window (port, port, 255).
  static ServiceDynamicPort from_port_number(std::uint16_t port);

  std::uint16_t port_level_up();
  [[nodiscard]] ServiceDynamicPortInfo info() const;

 private:
  struct State {
    mutable std::mutex mutex;
    ServiceDynamicPortInfo info;
  };
  explicit ServiceDynamicPort(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  std::shared_ptr<State> m_state;
};

// What everything that needs the hub's port shares: the listener set-up count and the port
// window, written by the bind task alone, and the watched port of the latest successful bind.
class WebSocketPortBridge : public std::enable_shared_from_this<WebSocketPortBridge> {
 public:
  static std::shared_ptr<WebSocketPortBridge> from_port(std::uint16_t port);

  // The port the window is at: the one being tried, not necessarily bound.
  [[nodiscard]] std::uint16_t server_listening_port() const;
  [[nodiscard]] std::size_t setup_count() const;
  // The count before the step, raised by one.
  std::size_t raise_setup_count();
  [[nodiscard]] ServiceDynamicPort port_window() const { return m_window; }

  // Publishes a bound port and wakes every reader waiting for one.
  void set_client_port(std::uint16_t port) const;
  // The latest bound port, waiting until there is one. The bridge must outlive the wait's start.
  boost::asio::awaitable<CrateResult<std::uint16_t>> get_client_port() const;
  // The latest bound port without waiting.
  [[nodiscard]] std::optional<std::uint16_t> bound_port() const { return m_bound_port.borrow(); }

 private:
  explicit WebSocketPortBridge(std::uint16_t port);
  static boost::asio::awaitable<CrateResult<std::uint16_t>> wait_client_port(AsyncWatch<std::optional<std::uint16_t>> watch);

  mutable std::mutex m_count_mutex;
  std::size_t m_setup_count = 0;
  ServiceDynamicPort m_window;
  AsyncWatch<std::optional<std::uint16_t>> m_bound_port{std::nullopt};
};

using ArcWebSocketPortBridge = std::shared_ptr<WebSocketPortBridge>;

// The 64-bit handle by which messages name a bridge inside this process.
struct WebSocketPortBridgeArc {
  static std::uint64_t create_dynamic_pointer(ArcWebSocketPortBridge bridge);
  // "cast_box_ref_ptr error" when the handle names no bridge.
  static CrateResult<ArcWebSocketPortBridge> from_dynamic_pointer(std::uint64_t handle);
  // The listening address of the next listener set-up: the first one uses the window's first
  // port, every later one steps the window first.
  static CrateResult<boost::asio::ip::tcp::endpoint> generate_web_socket_server(const ArcWebSocketPortBridge& bridge,
                                                                                 std::uint64_t handle);
};

// The socket address a server description listens on: always the loopback interface.
struct TraitServerPortListener {
  static CrateResult<boost::asio::ip::tcp::endpoint> get_listening_port(const ProtoServerInfo& server);
  // The same for a port description alone.
  static CrateResult<boost::asio::ip::tcp::endpoint> get_listening_port(const ListeningPortInfo& port_info);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
