#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "proto_google_nimbo/command/command_data_to_target.pb.h"
#include "proto_google_nimbo/web_socket/proto_client_info.pb.h"
#include "proto_google_nimbo/web_socket/proto_packet_data.pb.h"

namespace service_test {

using command::command_data_to_target::CommandDataToTarget;
using web_socket::proto_client_info::ProtoClientInfo;
using web_socket::proto_packet_data::ProtoPacketData;

// A hub client written from the wire format alone: it names itself in the handshake path ("/"
// and the hexadecimal ProtoClientInfo) and exchanges one ProtoPacketData per binary frame. Every
// wait is bounded.
class PageClient {
 public:
  // Connects to the hub on 127.0.0.1:port as a client of `type`; none when it cannot.
  static std::unique_ptr<PageClient> connect(std::uint16_t port, ProtoClientInfo::ProtoClientType type,
                                             std::chrono::milliseconds limit);
  ~PageClient();

  [[nodiscard]] const ProtoClientInfo& info() const { return m_info; }

  // Sends `command` to the collector under a new context id and waits for the packet with that
  // context id; packets that arrive meanwhile are kept for receive().
  std::optional<CommandDataToTarget> request_collector(const CommandDataToTarget& command,
                                                       std::chrono::milliseconds limit);
  // The next packet (kept or new); none after `limit`.
  std::optional<ProtoPacketData> receive(std::chrono::milliseconds limit);
  // Answers a packet from another client with `command` under its context id.
  bool answer(const ProtoPacketData& request, const CommandDataToTarget& command);

 private:
  struct Connection;
  PageClient(std::unique_ptr<Connection> connection, ProtoClientInfo info, std::uint16_t port);
  bool send(const ProtoPacketData& packet);
  std::optional<ProtoPacketData> read_packet(std::chrono::milliseconds limit);
  ProtoPacketData packet_to(const CommandDataToTarget& command, const std::string& context_id) const;

  std::unique_ptr<Connection> m_connection;
  ProtoClientInfo m_info;
  std::uint16_t m_port;
  std::deque<ProtoPacketData> m_kept;
  int m_next_context = 0;
};

}  // namespace service_test
