#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server {

// The hub's settings: who may connect, and the limits that keep a misbehaving or hostile local
// peer from exhausting the process. Process-wide; read when needed, so a change applies to
// what comes after it.
struct ServerWebSocketSetting {
  // Origins a handshake may carry besides none at all (native clients send none): "file://",
  // "null" and the comma-separated exact origins of NIMBO_HUB_ALLOWED_ORIGINS.
  std::vector<std::string> allowed_origins = default_allowed_origins();
  // Reading the upgrade request and answering it.
  std::chrono::milliseconds handshake_time_limit{std::chrono::seconds(10)};
  // A connection that sends nothing for this long is ended; halfway a ping asks for a sign of life,
  // which browsers and WebSocket libraries give on their own. The same bound ends a close that
  // the peer never completes.
  std::chrono::milliseconds idle_time_limit{std::chrono::seconds(30)};
  // How long a sender is held back for a target whose queue is full (counted from when it became
  // full; a target not down to half its queue by then is ended as too slow), and how long a
  // message whose room is held may go without a byte of its body. See hold_limit.
  std::chrono::milliseconds hold_time_limit{std::chrono::seconds(3)};
  // Connections past their handshake open at once; more are refused (closed at the accept, or
  // answered 503 at the end of a handshake that found them all taken).
  std::size_t max_connections = 256;
  // Handshakes under way at once, apart from the connections; a new one past them drops the oldest.
  std::size_t max_handshakes = 64;
  // Bytes queued for one identity, and for all of them together; the oldest packets make room.
  std::size_t identity_queue_bytes = std::size_t{64} << 20;
  std::size_t all_queue_bytes = std::size_t{512} << 20;
  // Identities with a queue; packets for further identities that never connected are refused.
  std::size_t max_identity_queues = 4096;
  // The queue of an identity offline for longer is dropped.
  std::chrono::milliseconds offline_queue_expiry{std::chrono::minutes(10)};
  // Pause after an accept failure that does not mean the listener is broken (out of descriptors).
  std::chrono::milliseconds accept_retry_pause{100};
  // Pause after every port of the window failed to bind.
  std::chrono::milliseconds window_retry_pause{std::chrono::seconds(1)};

  // The hold time limit in use: at least 2 s, and below the idle limit where that leaves room.
  [[nodiscard]] std::chrono::milliseconds hold_limit() const;

  static std::vector<std::string> default_allowed_origins();
  static std::shared_ptr<const ServerWebSocketSetting> current();
  static void set_current(ServerWebSocketSetting setting);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server
