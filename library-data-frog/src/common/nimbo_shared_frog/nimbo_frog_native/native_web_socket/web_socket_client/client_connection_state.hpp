#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client {

// Ends one waiting request with the cause its connection ended with; runs at most once.
using ConnectionEndAction = std::function<void(const std::string& cause)>;

// The connections of one client as the requests sent over them see them. A request enlists on
// the connection it goes out on (before the first connection is up: on the first one); when that
// connection ends, every request enlisted on it ends at once, and until the next connection is
// up a new request is refused at once.
class ClientConnectionState {
 public:
  // The request's ticket for withdraw(); the cause of the end when the last connection has
  // ended and no newer one is up.
  [[nodiscard]] std::expected<std::uint64_t, std::string> enlist(ConnectionEndAction action);
  // The request is done: its action will not run.
  void withdraw(std::uint64_t ticket);
  // A connection is up: requests sent from now on go out on it.
  void connection_up();
  // The current connection ended: the enlisted requests' actions run, outside the lock.
  void connection_ended(const std::string& cause);

 private:
  enum class Phase { before_first, up, ended };

  std::mutex m_mutex;
  Phase m_phase = Phase::before_first;
  std::string m_end_cause;
  std::uint64_t m_last_ticket = 0;
  std::map<std::uint64_t, ConnectionEndAction> m_enlisted;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client
