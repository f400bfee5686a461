#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/error_code.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_message.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// A WebSocket connection over TCP, hub side or client side. Its executor must be a strand: both
// pump loops run on it.
using WebSocketStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// "<message> (<category>:<value>)" of a transport or system error.
std::string system_error_text(const boost::system::error_code& error);

// A WebSocket stream as a source of whole data messages and a sink of messages to send, every
// transport error turned into a CrateError located here. Pings are answered with pongs and pongs
// dropped by the stream itself; a peer's close ends the messages.
class StreamErrorConvertor {
 public:
  explicit StreamErrorConvertor(WebSocketStream stream) : m_stream(std::move(stream)) {}

  // The next data message; nothing once the peer has closed with a closing handshake.
  boost::asio::awaitable<CrateResult<std::optional<WebSocketMessage>>> next();
  // Sends one message and completes once it is handed to the transport in full.
  boost::asio::awaitable<CrateVoid> send(const WebSocketMessage& message);

  WebSocketStream& stream() { return m_stream; }

 private:
  WebSocketStream m_stream;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
