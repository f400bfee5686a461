#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server {

using web_socket_basic::ArcWebSocketPortBridge;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// One of the hub's connections at once: taken when a connection is accepted, given back when its
// task ends.
class HubConnectionSlot {
 public:
  // A slot, unless `limit` connections are open already.
  static std::optional<HubConnectionSlot> try_take(std::size_t limit);
  [[nodiscard]] static std::size_t live();

  HubConnectionSlot(HubConnectionSlot&& other) noexcept : m_held(std::exchange(other.m_held, false)) {}
  HubConnectionSlot& operator=(HubConnectionSlot&&) = delete;
  HubConnectionSlot(const HubConnectionSlot&) = delete;
  ~HubConnectionSlot();

 private:
  HubConnectionSlot() = default;
  bool m_held = true;
};

// The hub's listener and its connections.
struct ServerWebSocket {
  // One connection's life: the checked handshake, the online registration of the identity its
  // path names, the pump, the offline registration. Run as a task of its own.
  static boost::asio::awaitable<CrateVoid> accept_listener(boost::asio::ip::tcp::socket stream, HubConnectionSlot slot);
  // A listener on the address ("bind_port error: " when the system refuses).
  static CrateResult<boost::asio::ip::tcp::acceptor> bind_port(const boost::asio::ip::tcp::endpoint& address);
  // One listener set-up and its accept loop; ends with an error, or with success once the
  // process is stopping. `bound` tells whether a listener was bound; `quiet` leaves out the
  // set-up's Debug record.
  static boost::asio::awaitable<CrateVoid> bind_loop_closure(std::uint64_t handle, std::uint64_t count, bool quiet,
                                                             bool& bound);
  // Sets listeners up on the bridge's port window one after another, without end until the
  // process is asked to stop; after a whole window failed to bind it pauses and logs one record
  // per window.
  static boost::asio::awaitable<CrateVoid> bind_task(ArcWebSocketPortBridge bridge);
  // Starts the bind task on the process runtime.
  static CrateVoid spawn_bind_task(ArcWebSocketPortBridge bridge);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server
