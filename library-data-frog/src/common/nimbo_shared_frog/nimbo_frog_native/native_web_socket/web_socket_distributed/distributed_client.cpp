/*
 * Keeps the process-wide state of the hub clients and starts one connect loop per (identity, hub)
 * pair. The connect function looks the pair up in the connection table, spawns its loop on the
 * runtime when the pair is new, and stores the start's result there. Look-up, spawn and insertion
 * all happen under the table's one lock.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/distributed_client.hpp"

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_data_stream.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed {

using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using web_socket_client::ClientDataStream;

DistributedClient once_ref_cell_client_distributed() {
  // Never destroyed: connect loops and senders use it until the process ends.
  static const auto* client = new DistributedClient{std::make_shared<ClientPairTable<CrateVoid>>(),
                                                    std::make_shared<ClientPairTable<ClientWebSocketLauncher>>(),
                                                    std::make_shared<ReceiveClosureList>()};
  return *client;
}

CrateVoid once_ref_cell_web_socket_client_connected(const ProtoClientInfo& identity, const ProtoRemoteInfo& hub,
                                                    SharedPacketReceiver receiver,
                                                    std::shared_ptr<ReceiveClosureList> closures,
                                                    std::shared_ptr<ClientConnectionState> connections) {
  const auto table = once_ref_cell_client_distributed().connection_table;
  // Held across the spawn as well, so two callers racing on a new pair cannot both start a loop.
  // The mutex is not recursive: nothing that runs on this thread before the return may lock this
  // table again.
  const std::lock_guard guard(table->mutex);
  const auto key = ClientPairKey::of(identity, hub);
  // On a hit the receiver, closures and connections passed in go unused, and a stored failure is
  // returned without being logged again.
  if (const auto found = table->entries.find(key); found != table->entries.end()) return found->second;
  auto started = ConstRunTimeNative::spawn_future_result(
      ClientDataStream::loop_connect_web_socket_server(ClientDataStream(hub, identity, std::move(closures), std::move(connections)), std::move(receiver)));
  if (!started) NATIVE_LOG_ERROR("{}", started.error().to_string());
  table->entries.emplace(key, started);
  return started;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed
