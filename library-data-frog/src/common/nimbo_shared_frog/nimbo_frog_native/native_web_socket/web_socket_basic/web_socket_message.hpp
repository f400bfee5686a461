#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

// One whole WebSocket data message as the stream delivers it. Control frames never become
// messages: pings are answered and pongs dropped by the stream, a close ends the stream.
struct WebSocketMessage {
  enum class Kind { text, binary };

  Kind kind = Kind::binary;
  std::string payload;

  static WebSocketMessage binary(std::string payload) { return WebSocketMessage{Kind::binary, std::move(payload)}; }
  static WebSocketMessage text(std::string payload) { return WebSocketMessage{Kind::text, std::move(payload)}; }

  // "Binary(<n> bytes)" or "Text(\"...\")", the text cut after 64 characters.
  [[nodiscard]] std::string debug_text() const { return debug_text(kind, payload); }
  // The same for a message whose payload lies elsewhere (in a read buffer).
  static std::string debug_text(Kind kind, std::string_view payload);
};

// Hands over what keeps a received payload's bytes where they lie (the read buffer), for a
// handler that keeps them past its return.
using PayloadTaker = std::function<std::shared_ptr<const void>()>;

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
