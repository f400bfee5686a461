#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_queue.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client {

// Ends one waiting request with the cause its connection ended with; runs at most once.
using ConnectionEndAction = std::function<void(const std::string& cause)>;

// The connections of one client as the requests sent over them see them. A request enlists on
// the connection it goes out on (before the first connection is up: on the first one); when that
// connection ends, every request enlisted on it ends at once, and until the next connection is
// up a new request is refused at once. A request's packet still in the client's send queue when
// its connection ends is taken out of it, so no later connection delivers a request whose
// caller was told it failed.
class ClientConnectionState {
 public:
  // The state of a client whose send queue this is (none: no packets to take out).
  explicit ClientConnectionState(std::shared_ptr<web_socket_basic::PacketQueue> queue = nullptr) : m_queue(std::move(queue)) {}

  // The request's ticket for withdraw(); the cause of the end when the last connection has
  // ended and no newer one is up.
  [[nodiscard]] std::expected<std::uint64_t, std::string> enlist(ConnectionEndAction action);
  // The request is done: its action will not run.
  void withdraw(std::uint64_t ticket);
  // Queues the enlisted request's packet (`queue_packet` pushes it and gives its serial) unless the
  // request's connection has ended already; whether it was queued.
  bool queue_enlisted(std::uint64_t ticket, const std::function<std::uint64_t()>& queue_packet);
  // A connection is up: requests sent from now on go out on it.
  void connection_up();
  // The current connection ended: the enlisted requests' packets still queued are taken out,
  // then their actions run, outside the lock.
  void connection_ended(const std::string& cause);

 private:
  enum class Phase { before_first, up, ended };
  struct Enlisted {
    ConnectionEndAction action;
    std::optional<std::uint64_t> packet_serial;
  };

  // The packets of the ended requests still in the send queue, the one half written included.
  void drop_queued_packets(const std::map<std::uint64_t, Enlisted>& ended) const;

  const std::shared_ptr<web_socket_basic::PacketQueue> m_queue;
  std::mutex m_mutex;
  Phase m_phase = Phase::before_first;
  std::string m_end_cause;
  std::uint64_t m_last_ticket = 0;
  std::map<std::uint64_t, Enlisted> m_enlisted;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client
