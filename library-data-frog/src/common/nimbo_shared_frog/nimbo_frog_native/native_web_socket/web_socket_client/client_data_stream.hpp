#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_web_socket_launcher.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client {

// The handshake request of one connection attempt: "ws://<host>:<port>/<identity's path text>".
struct ClientRequest {
  std::string uri;
  std::string host;
  std::string port;
  // "/" and the identity's path text.
  std::string target;
  // Header lines of the handshake besides the usual ones (the collector's proof of itself).
  std::vector<std::pair<std::string, std::string>> headers;
};

// What one connection attempt of a pair needs: the hub, the identity, the receive closures and
// the state its connections report to (a state of its own when none is given).
class ClientDataStream {
 public:
  ClientDataStream(ProtoRemoteInfo hub, ProtoClientInfo identity, std::shared_ptr<ReceiveClosureList> closures,
                   std::shared_ptr<ClientConnectionState> connections = nullptr)
      : m_hub(std::move(hub)),
        m_identity(std::move(identity)),
        m_closures(std::move(closures)),
        m_connections(connections ? std::move(connections) : std::make_shared<ClientConnectionState>()) {}

  // Attempts one after another, 1 second apart (also after a connection that ended normally),
  // the first at once; each failure is one Error record. Ends only on the process's stop.
  static boost::asio::awaitable<CrateVoid> loop_connect_web_socket_server(ClientDataStream stream,
                                                                          SharedPacketReceiver receiver);
  // Connects, reports the service, then pumps until the connection ends: the queue's packets out,
  // every received packet to the receive closures. The connection's up and end go to the
  // connection state (its waiting requests end then). A pump error is recorded, not returned;
  // the process's stop ends the attempt with success.
  static boost::asio::awaitable<CrateVoid> connect_once(ClientDataStream stream, SharedPacketReceiver receiver);
  [[nodiscard]] const ProtoRemoteInfo& hub() const { return m_hub; }
  [[nodiscard]] const ProtoClientInfo& identity() const { return m_identity; }

  // The request of one attempt; for a hub whose port is not bound yet this waits until it is.
  [[nodiscard]] boost::asio::awaitable<CrateResult<ClientRequest>> into_client_request() const;

 private:
  ProtoRemoteInfo m_hub;
  ProtoClientInfo m_identity;
  std::shared_ptr<ReceiveClosureList> m_closures;
  std::shared_ptr<ClientConnectionState> m_connections;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client
