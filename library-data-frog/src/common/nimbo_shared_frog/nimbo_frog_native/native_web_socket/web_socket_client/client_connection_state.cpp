#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_connection_state.hpp"

#include <utility>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client {

std::expected<std::uint64_t, std::string> ClientConnectionState::enlist(ConnectionEndAction action) {
  const std::lock_guard guard(m_mutex);
  if (m_phase == Phase::ended) return std::unexpected(m_end_cause);
  const std::uint64_t ticket = ++m_last_ticket;
  m_enlisted.emplace(ticket, std::move(action));
  return ticket;
}

void ClientConnectionState::withdraw(std::uint64_t ticket) {
  const std::lock_guard guard(m_mutex);
  m_enlisted.erase(ticket);
}

void ClientConnectionState::connection_up() {
  const std::lock_guard guard(m_mutex);
  m_phase = Phase::up;
  m_end_cause.clear();
}

void ClientConnectionState::connection_ended(const std::string& cause) {
  std::map<std::uint64_t, ConnectionEndAction> ending;
  {
    const std::lock_guard guard(m_mutex);
    m_phase = Phase::ended;
    m_end_cause = cause;
    ending.swap(m_enlisted);
  }
  for (auto& [ticket, action] : ending) action(cause);
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client
