#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server {

using web_socket_basic::ArcWebSocketPortBridge;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// One of the hub's connections at once: taken when a handshake has passed its checks, given back
// when its task ends.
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

// A handshake under way, from its accept until its upgrade is answered. A few are allowed at
// once: a new one past them drops the oldest, whose socket is shut down so that its handshake
// ends at once, and a peer that holds handshakes open never locks a prompt one out.
class HubHandshakeTicket {
 public:
  struct Entered;
  // The watched socket (in the source).
  struct Watch;
  // A ticket for the accepted socket, or the error of watching it (out of descriptors).
  static CrateResult<Entered> enter(boost::asio::ip::tcp::socket& socket, std::size_t limit);

  HubHandshakeTicket(HubHandshakeTicket&& other) noexcept
      : m_watch(std::move(other.m_watch)), m_dropped(other.m_dropped) {}
  HubHandshakeTicket& operator=(HubHandshakeTicket&&) = delete;
  HubHandshakeTicket(const HubHandshakeTicket&) = delete;
  ~HubHandshakeTicket();

  // Whether a newer handshake dropped this one.
  [[nodiscard]] bool dropped() const;
  // The handshake has ended: the ticket can no longer drop it.
  void leave();

 private:
  explicit HubHandshakeTicket(std::shared_ptr<Watch> watch) : m_watch(std::move(watch)) {}
  std::shared_ptr<Watch> m_watch;
  bool m_dropped = false;
};

struct HubHandshakeTicket::Entered {
  HubHandshakeTicket ticket;
  // Whether the oldest handshake was dropped for this one.
  bool dropped_oldest = false;
};

// Refusals a peer can cause at any rate go to the rate-limited logger at Warn: one summary per
// text and window instead of a record each, so the texts name no peer.
void log_refusal_limited(const std::string& text);
// The same for failures a peer can cause at any rate, at Error; `whole`, the failure with its
// particulars, is written for the text's first occurrence in a window.
void log_peer_failure_limited(std::string_view text, std::string_view whole);

// The request header with which the process's own collector proves itself.
inline constexpr std::string_view collector_token_header = "Nimbo-Collector-Token";

// The hub's listener and its connections.
struct ServerWebSocket {
  // The random token of this launch, known only inside the process: a connection that claims the
  // collector's client type is upgraded only with it in the collector_token_header.
  static const std::string& collector_token();

  // One connection's life: the checked handshake, which takes one of the connections once the
  // request has passed its checks, the online registration of the identity its path names, the
  // pump, the offline registration. Run as a task of its own; a handshake that failed, that a newer
  // one dropped or that found every connection taken ends with success (the failure or refusal is
  // counted by the rate-limited logger, one text per kind).
  static boost::asio::awaitable<CrateVoid> accept_listener(boost::asio::ip::tcp::socket stream, HubHandshakeTicket ticket);
  // The same on the strand of the socket's executor.
  static boost::asio::awaitable<CrateVoid> connection_on_strand(boost::asio::ip::tcp::socket stream, HubHandshakeTicket ticket);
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
