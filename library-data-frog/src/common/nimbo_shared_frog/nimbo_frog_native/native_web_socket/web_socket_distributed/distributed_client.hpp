#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_web_socket_launcher.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed {

using web_socket_client::ClientConnectionState;
using web_socket_client::ClientPairKey;
using web_socket_client::ClientWebSocketLauncher;
using web_socket_client::CrateVoid;
using web_socket_client::SharedPacketReceiver;
using web_socket_client::ProtoClientInfo;
using web_socket_client::ProtoRemoteInfo;
using web_socket_client::ReceiveClosureList;

// A table keyed by (identity, hub) pairs; its lock is held for one look-up or insertion.
template <typename Value>
struct ClientPairTable {
  std::mutex mutex;
  std::map<ClientPairKey, Value> entries;
};

// The hub-client state of the process: the start result of each pair's connect loop, each
// pair's launcher, and the receive closures of every connection. Entries are never removed.
struct DistributedClient {
  std::shared_ptr<ClientPairTable<CrateVoid>> connection_table;
  std::shared_ptr<ClientPairTable<ClientWebSocketLauncher>> launcher_table;
  std::shared_ptr<ReceiveClosureList> closure_list;
};

// The process's client state, made empty on first use and never destroyed.
DistributedClient once_ref_cell_client_distributed();

// Starts the pair's connect loop as a recorded task unless one was started before, and records
// the start's result for the pair: every later call gets that result and starts nothing. The
// loop's connections report their ups and ends to `connections`.
CrateVoid once_ref_cell_web_socket_client_connected(const ProtoClientInfo& identity, const ProtoRemoteInfo& hub,
                                                    SharedPacketReceiver receiver,
                                                    std::shared_ptr<ReceiveClosureList> closures,
                                                    std::shared_ptr<ClientConnectionState> connections);

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed
