/*
 * Ties waiting requests to the connection they go out on, so that its end fails them together. A
 * request enlists for a ticket, queues its packet under that ticket and withdraws when done;
 * connection_ended takes whatever is still enlisted. One mutex guards the phase, the cause and the
 * tickets.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_connection_state.hpp"

#include <set>
#include <utility>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client {

std::expected<std::uint64_t, std::string> ClientConnectionState::enlist(ConnectionEndAction action) {
  const std::lock_guard guard(m_mutex);
  if (m_phase == Phase::ended) return std::unexpected(m_end_cause);
  // Tickets start at 1 and are not reused after a reconnect, so an old ticket cannot match a newer
  // request.
  const std::uint64_t ticket = ++m_last_ticket;
  m_enlisted.emplace(ticket, Enlisted{std::move(action), std::nullopt});
  return ticket;
}

void ClientConnectionState::withdraw(std::uint64_t ticket) {
  const std::lock_guard guard(m_mutex);
  m_enlisted.erase(ticket);
}

bool ClientConnectionState::queue_enlisted(std::uint64_t ticket, const std::function<std::uint64_t()>& queue_packet) {
  // Under the lock, so that the packet is either refused or in the queue before an end looks.
  const std::lock_guard guard(m_mutex);
  const auto found = m_enlisted.find(ticket);
  if (found == m_enlisted.end()) return false;
  // Runs with the mutex held, so the callback must not call back into this object.
  found->second.packet_serial = queue_packet();
  return true;
}

void ClientConnectionState::connection_up() {
  const std::lock_guard guard(m_mutex);
  m_phase = Phase::up;
  m_end_cause.clear();
}

void ClientConnectionState::connection_ended(const std::string& cause) {
  std::map<std::uint64_t, Enlisted> ending;
  {
    const std::lock_guard guard(m_mutex);
    m_phase = Phase::ended;
    m_end_cause = cause;
    // Emptying the map under the lock gives each action to one end only and lets actions call
    // enlist or withdraw without deadlock.
    ending.swap(m_enlisted);
  }
  // Packets go first: a caller told of the failure may send again at once.
  drop_queued_packets(ending);
  for (auto& [ticket, enlisted] : ending) enlisted.action(cause);
}

void ClientConnectionState::drop_queued_packets(const std::map<std::uint64_t, Enlisted>& ended) const {
  if (!m_queue) return;
  std::set<std::uint64_t> serials;
  for (const auto& [ticket, enlisted] : ended) {
    if (enlisted.packet_serial) serials.insert(*enlisted.packet_serial);
  }
  if (serials.empty()) return;
  (void)m_queue->drop_if([&](const web_socket_basic::PacketQueue::Queued& queued) { return serials.contains(queued.serial); });
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client
