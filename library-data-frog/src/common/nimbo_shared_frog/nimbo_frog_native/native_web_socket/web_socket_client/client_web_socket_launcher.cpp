/*
 * Keeps one client per (identity, hub) pair in a process-wide table and gives each a send queue
 * that takes packets whether or not a connection exists. A caller gets its launcher from the
 * table, queues packets through it, and starts the pair's connect loop separately with
 * connected(). That call passes on the queue's receiving end, the process-wide closure list and
 * the pair's connection state. Copies of a launcher hold the same queue, so a packet queued
 * through one copy goes out on the pair's connection like that of another.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_web_socket_launcher.hpp"

#include <limits>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/distributed_client.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client {
namespace {

using web_socket_basic::DataStreamPacketContentToClientType;
using web_socket_basic::DataStreamPacketMeta;
using web_socket_basic::TraitDataStreamPacket;
using web_socket_basic::TraitWebSocketClientDevice;
using web_socket_distributed::once_ref_cell_client_distributed;

// The send queue keeps whatever waits for the hub; nothing is dropped.
constexpr std::size_t unbounded_queue_bytes = std::numeric_limits<std::size_t>::max();

}  // namespace

void ReceiveClosureList::append(ReceiveClosure closure) {
  const std::lock_guard guard(m_mutex);
  m_closures.push_back(std::move(closure));
}

// The copy is finished before the guard is released, so a concurrent append is either wholly in
// the result or wholly absent.
std::vector<ReceiveClosure> ReceiveClosureList::snapshot() const {
  const std::lock_guard guard(m_mutex);
  return m_closures;
}

ClientPairKey ClientPairKey::of(const ProtoClientInfo& identity, const ProtoRemoteInfo& hub) {
  const auto& port = hub.port_info();
  // A static port 9000 and a dynamic handle 9000 both give 9000 here, and a port that is not set
  // gives 0. The port_info_case() in the key keeps such pairs apart.
  const std::uint64_t value = port.has_static_listening_port()    ? port.static_listening_port()
                              : port.has_dynamic_listening_port() ? port.dynamic_listening_port()
                                                                  : 0;
  return ClientPairKey{TraitWebSocketClientDevice::get_device_type_number(identity), identity.client_id(),
                       static_cast<std::int32_t>(hub.remote_type()), static_cast<int>(port.port_info_case()), value};
}

// Members are initialised in the order the class declares them. The queue has to stay declared
// before the receiver and the connection state, because both are built from it.
ClientWebSocketLauncher::ClientWebSocketLauncher(ProtoRemoteInfo hub, ProtoClientInfo identity)
    : m_hub(std::move(hub)),
      m_identity(std::move(identity)),
      m_queue(PacketQueue::make(unbounded_queue_bytes)),
      m_receiver(web_socket_basic::shared_packet_receiver(m_queue)),
      m_connection_state(std::make_shared<ClientConnectionState>(m_queue)) {}

std::uint64_t ClientWebSocketLauncher::launch_packet(ProtoPacketData packet) const { return m_queue->push_with_serial(packet); }

std::uint64_t ClientWebSocketLauncher::client_send_generic_packet_into_queue_with_target_type(std::string_view context_id,
                                                                                     std::int32_t target_type,
                                                                                     SharedCommand command) const {
  DataStreamPacketMeta meta{std::string(context_id), m_identity, m_hub};
  DataStreamPacketContentToClientType content{static_cast<ProtoClientType>(target_type), std::move(command)};
  return launch_packet(TraitDataStreamPacket::from_meta_content(std::move(meta), std::move(content)));
}

std::shared_ptr<ReceiveClosureList> ClientWebSocketLauncher::once_ref_cell_closure_center() {
  return once_ref_cell_client_distributed().closure_list;
}

CrateVoid ClientWebSocketLauncher::append_process_closure_connected(ReceiveClosure closure) const {
  // The closure is listed before the connect loop can start, so the first packet of a new
  // connection already finds it. It stays listed when connected() returns an error.
  once_ref_cell_closure_center()->append(std::move(closure));
  return connected();
}

CrateVoid ClientWebSocketLauncher::connected() const {
  return web_socket_distributed::once_ref_cell_web_socket_client_connected(m_identity, m_hub, m_receiver,
                                                                          once_ref_cell_closure_center(), m_connection_state);
}

ProtoRemoteInfo from_remote_type_static(ProtoRemoteInfo::ProtoRemoteType remote_type, std::uint32_t port) {
  ProtoRemoteInfo hub;
  hub.set_remote_type(remote_type);
  hub.mutable_port_info()->set_static_listening_port(port);
  return hub;
}

ProtoRemoteInfo from_remote_type_dynamic(ProtoRemoteInfo::ProtoRemoteType remote_type, std::uint64_t handle) {
  ProtoRemoteInfo hub;
  hub.set_remote_type(remote_type);
  hub.mutable_port_info()->set_dynamic_listening_port(handle);
  return hub;
}

ClientWebSocketLauncher web_socket_client_connecting(ProtoClientType own_type, ProtoRemoteInfo hub) {
  auto identity = TraitWebSocketClientDevice::make(own_type, web_socket_basic::web_socket_device_id_self());
  const auto table = once_ref_cell_client_distributed().launcher_table;
  // Held from the lookup to the insertion. Otherwise two threads asking for the same new pair
  // could each make a launcher, and packets put in the queue of the one not stored would have no
  // place in the table.
  const std::lock_guard guard(table->mutex);
  // The key has to be taken before the hub and the identity are moved into the new launcher.
  const auto key = ClientPairKey::of(identity, hub);
  if (const auto found = table->entries.find(key); found != table->entries.end()) return found->second;
  ClientWebSocketLauncher made(std::move(hub), std::move(identity));
  table->entries.emplace(key, made);
  return made;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client
