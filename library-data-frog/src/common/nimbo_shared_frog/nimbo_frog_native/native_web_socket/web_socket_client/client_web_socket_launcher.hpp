#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/future_adapters.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_connection_state.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_packet_client_side.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_socket.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_queue.hpp"
#include "proto_google_nimbo/web_socket/proto_packet_data.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using web_socket::proto_packet_data::ProtoPacketData;
using web_socket_basic::DataStreamPacketClientSide;
using web_socket_basic::PacketQueue;
using web_socket_basic::ProtoClientInfo;
using web_socket_basic::ProtoClientType;
using web_socket_basic::ProtoRemoteInfo;
using web_socket_basic::SharedCommand;
using web_socket_basic::SharedPacketReceiver;

// What every connection of this process hands each received packet to; its work runs as a task
// of its own.
using ReceiveClosure = crossed_shared_zoviviroz::crossed_system_run_time::SharedFutureClosure<DataStreamPacketClientSide, CrateVoid>;

// The receive closures of the process's hub clients, in registration order, only ever appended to.
class ReceiveClosureList {
 public:
  void append(ReceiveClosure closure);
  // A copy of the list (shared references), so that no lock is held while tasks start.
  [[nodiscard]] std::vector<ReceiveClosure> snapshot() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<ReceiveClosure> m_closures;
};

// An (identity, hub) pair as a table key: equal when the client type numbers, the client ids,
// the remote types and the port members with their values are equal.
struct ClientPairKey {
  std::int32_t client_type = 0;
  std::string client_id;
  std::int32_t remote_type = 0;
  int port_member = 0;
  std::uint64_t port_value = 0;

  static ClientPairKey of(const ProtoClientInfo& identity, const ProtoRemoteInfo& hub);
  auto operator<=>(const ClientPairKey&) const = default;
};

// The client of one (identity, hub) pair and its send queue, which exists before any connection
// and outlives every one. Copies share the queue.
class ClientWebSocketLauncher {
 public:
  // A launcher with a new send queue.
  ClientWebSocketLauncher(ProtoRemoteInfo hub, ProtoClientInfo identity);

  [[nodiscard]] const ProtoRemoteInfo& hub() const { return m_hub; }
  [[nodiscard]] const ProtoClientInfo& identity() const { return m_identity; }
  [[nodiscard]] const std::shared_ptr<PacketQueue>& queue() const { return m_queue; }
  // The queue's receiving end, which the pair's connections drain one at a time.
  [[nodiscard]] const SharedPacketReceiver& receiver() const { return m_receiver; }
  // The pair's connections as its waiting requests see them.
  [[nodiscard]] const std::shared_ptr<ClientConnectionState>& connection_state() const { return m_connection_state; }

  // Puts the packet at the end of the send queue; never waits. The pair's connection writes it
  // once it is up, oldest first. The serial it is queued under.
  std::uint64_t launch_packet(ProtoPacketData packet) const;
  // Queues the command for every online client of the type, under this client's identity: the
  // packet's serial.
  std::uint64_t client_send_generic_packet_into_queue_with_target_type(std::string_view context_id, std::int32_t target_type,
                                                              SharedCommand command) const;

  // The receive-closure list of the process's hub clients.
  static std::shared_ptr<ReceiveClosureList> once_ref_cell_closure_center();
  // Appends the closure (twice appended, called twice per packet), then connected().
  [[nodiscard]] CrateVoid append_process_closure_connected(ReceiveClosure closure) const;
  // Starts the pair's connect loop unless it has been started: the recorded start result.
  [[nodiscard]] CrateVoid connected() const;

 private:
  ProtoRemoteInfo m_hub;
  ProtoClientInfo m_identity;
  std::shared_ptr<PacketQueue> m_queue;
  SharedPacketReceiver m_receiver;
  std::shared_ptr<ClientConnectionState> m_connection_state;
};

// A hub description of the service's hub: a static port, or the in-process handle of a port bridge.
ProtoRemoteInfo from_remote_type_static(ProtoRemoteInfo::ProtoRemoteType remote_type, std::uint32_t port);
ProtoRemoteInfo from_remote_type_dynamic(ProtoRemoteInfo::ProtoRemoteType remote_type, std::uint64_t handle);

// The one client of this process's type `own_type` for the hub: made with its send queue on the
// first call for the pair, never connected here.
ClientWebSocketLauncher web_socket_client_connecting(ProtoClientType own_type, ProtoRemoteInfo hub);

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client
