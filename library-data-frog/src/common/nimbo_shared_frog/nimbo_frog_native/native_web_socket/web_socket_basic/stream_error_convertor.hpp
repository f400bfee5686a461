#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/error_code.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_message.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// A WebSocket connection over TCP, hub side or client side. Its executor must be a strand: both
// pump loops run on it.
using WebSocketStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// "<message> (<category>:<value>)" of a transport or system error.
std::string system_error_text(const boost::system::error_code& error);

// The text by which an ended connection names a slow consumer.
inline constexpr std::string_view slow_consumer_text = "slow consumer: ";

// A WebSocket stream as a source of whole data messages and a sink of messages to send, every
// transport error turned into a CrateError located here. Pings are answered with pongs and pongs
// dropped by the stream itself; a peer's close ends the messages. An operation that completes at
// once resumes its caller on the same thread, as the next step of the connection's work.
class StreamErrorConvertor {
 public:
  explicit StreamErrorConvertor(WebSocketStream stream) : m_stream(std::move(stream)) {}

  // The next data message, its payload in `buffer` (which it replaces); nothing once the peer
  // has closed with a closing handshake.
  boost::asio::awaitable<CrateResult<std::optional<WebSocketMessage::Kind>>> next(boost::beast::flat_buffer& buffer);
  // The next part of a message added to `buffer` (at most `limit` bytes, or as the stream sees fit
  // with 0): whether the message is complete with it; nothing once the peer has closed.
  boost::asio::awaitable<CrateResult<std::optional<bool>>> next_part(boost::beast::flat_buffer& buffer, std::size_t limit);
  // The kind of the message read last.
  [[nodiscard]] WebSocketMessage::Kind message_kind() const;
  // Sends one message and completes once it is handed to the transport in full. A large message
  // goes in pieces of one frame each, so that every piece the transport takes shows the write
  // moving (watch_idle_limit).
  boost::asio::awaitable<CrateVoid> send(WebSocketMessage::Kind kind, std::string_view payload);
  // The same for a binary message in two pieces.
  boost::asio::awaitable<CrateVoid> send_binary(std::string_view head, std::string_view tail);
  // Sends a close frame with the code and reason (cut to what a frame holds) and waits for the
  // peer's answer, for at most the close limit (1 s); then the socket is closed. Both waits end
  // inside this call. A close while another is under way returns at once.
  boost::asio::awaitable<void> close(std::uint16_t code, std::string_view reason);
  // Turns the idle limit off while the connection reads nothing on purpose, and on again.
  void hold_idle_limit(bool held);
  // How this connection's records name its peer.
  void name_peer(std::string name) { m_peer_name = std::move(name); }
  [[nodiscard]] const std::string& peer_name() const { return m_peer_name; }
  // Takes over the stream's idle limit and keep-alive pings, with their meaning: a peer from
  // which nothing came (no frame, no pong) for the limit is ended, with the stream's timeout
  // error; with pings, one is sent after half the limit, by a loop of its own, so that a ping
  // held up behind a write never holds up the watch. While a write is under way, the limit
  // counts the write instead: each piece taken is a sign of life, and so are bytes the peer took
  // from the socket between two looks of the watch (every half limit); a write that took no bytes
  // over looks spanning the limit ends the connection whatever the peer sends meanwhile (at most
  // half a limit later than that): logged at Warn,
  // a close that cannot pass the write is left after the close limit, and the error (a slow
  // consumer) is also kept in `cause`, since the write's failure at the socket's close may end
  // the pump first. The stream's own timer is restarted by every read, which costs a wake-up of
  // another thread each time. Ends only then (never when the stream has no idle limit). Call
  // once, with this object at its final address.
  boost::asio::awaitable<CrateVoid> watch_idle_limit(std::optional<CrateError>& cause);

  WebSocketStream& stream() { return m_stream; }

 private:
  using Clock = std::chrono::steady_clock;
  struct PingRequest;
  class WriteUnderWay;
  // What the watch saw of the write under way at its last look.
  struct WriteLook {
    std::optional<Clock::time_point> stalled_since;
    std::uint64_t pieces = 0;
    std::optional<int> not_taken;
  };

  boost::asio::awaitable<CrateVoid> write_pieces(std::string_view head, std::string_view tail);
  boost::asio::awaitable<CrateVoid> watch_activity(Clock::duration idle, bool pings, PingRequest& request,
                                                   std::optional<CrateError>& cause);
  // How long the write under way has taken nothing, as far as the looks show; none without a write.
  Clock::duration look_at_write(Clock::time_point now, WriteLook& last);
  boost::asio::awaitable<CrateVoid> send_requested_pings(PingRequest& request);
  boost::asio::awaitable<CrateVoid> end_stuck_write(Clock::duration idle, std::optional<CrateError>& cause);

  WebSocketStream m_stream;
  bool m_idle_held = false;
  // Frames and parts of messages received so far.
  std::uint64_t m_received = 0;
  // Pieces of messages written so far.
  std::uint64_t m_pieces_written = 0;
  bool m_writing = false;
  bool m_closing = false;
  std::string m_peer_name = "the peer";
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
