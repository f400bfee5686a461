/*
 * Speaks to the hub over a loopback WebSocket, turning asynchronous Beast operations into calls
 * that wait by running the connection's own io_context on the caller's thread. A client exists
 * only after connect() has finished both the TCP connection and the handshake that carries its
 * identity. Outgoing packets are built by packet_to() and written by send(), while read_packet()
 * takes in one frame at a time. request_collector() sets aside packets with a foreign context id
 * in a queue, which receive() empties before it reads the socket again. Handlers run only inside
 * these waits, so the members have no lock.
 */
#include "support/page_client.hpp"

#include <atomic>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

namespace service_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

// The stream is built on io, so io must be declared first: members are destroyed in reverse order.
struct PageClient::Connection {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> stream{io};
  beast::flat_buffer buffer;
  // True while an async_read is outstanding. It outlives a read_packet() that timed out, because a
  // WebSocket stream permits one read at a time.
  bool reading = false;
  std::optional<boost::system::error_code> read_result;
};

namespace {

// Going through unsigned char keeps bytes from 0x80 up at two digits: 0x0A gives 0A and 0xFF gives
// FF. The unnamed namespace keeps it apart from the service_test function of the same name.
std::string hex_of(const std::string& bytes) {
  std::string text;
  for (const unsigned char byte : bytes) text += fmt::format("{:02X}", byte);
  return text;
}

// Runs the connection's work until `done` or the deadline.
template <typename Done>
bool run_until(asio::io_context& io, Done&& done, Clock::time_point deadline) {
  // The result is tested before the clock, so an operation that has already finished counts even
  // when the deadline has passed.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    // An io_context that ran out of work stays stopped, and run_for() would return at once without
    // this restart.
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

PageClient::PageClient(std::unique_ptr<Connection> connection, ProtoClientInfo info, std::uint16_t port)
    : m_connection(std::move(connection)), m_info(std::move(info)), m_port(port) {}

// Drops the TCP connection without a WebSocket closing handshake, which would need another wait.
// It is defined here because Connection is incomplete in the header.
PageClient::~PageClient() {
  boost::system::error_code ignored;
  beast::get_lowest_layer(m_connection->stream).socket().close(ignored);
}

std::unique_ptr<PageClient> PageClient::connect(std::uint16_t port, ProtoClientInfo::ProtoClientType type,
                                                std::chrono::milliseconds limit) {
  auto connection = std::make_unique<Connection>();
  ProtoClientInfo info;
  info.set_client_type(type);
  // The clock alone repeats between clients connecting from several threads at once, and the hub
  // takes a second connection of one identity for a reconnection.
  static std::atomic<std::uint64_t> made{0};
  info.set_client_id(fmt::format("page-{}-{}", Clock::now().time_since_epoch().count(), made++));
  // One deadline covers both steps: time spent on the TCP connection is taken from the handshake.
  const auto deadline = Clock::now() + limit;
  std::optional<boost::system::error_code> connected;
  // The handler writes to a local by reference. That holds because io runs only within
  // run_until(); after a timeout the connection is destroyed with its handler not run.
  beast::get_lowest_layer(connection->stream)
      .async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                     [&](boost::system::error_code failed) { connected = failed; });
  if (!run_until(connection->io, [&] { return connected.has_value(); }, deadline) || *connected) return nullptr;
  std::optional<boost::system::error_code> upgraded;
  // Beast sends text frames by default; this setting applies to the later writes of serialized
  // packets.
  connection->stream.binary(true);
  connection->stream.async_handshake(fmt::format("127.0.0.1:{}", port), "/" + hex_of(info.SerializeAsString()),
                                     [&](boost::system::error_code failed) { upgraded = failed; });
  if (!run_until(connection->io, [&] { return upgraded.has_value(); }, deadline) || *upgraded) return nullptr;
  return std::unique_ptr<PageClient>(new PageClient(std::move(connection), std::move(info), port));
}

// Leaves the target open: request_collector() adds a client type, answer() the identity of one
// client.
ProtoPacketData PageClient::packet_to(const CommandDataToTarget& command, const std::string& context_id) const {
  ProtoPacketData packet;
  *packet.mutable_client_info() = m_info;
  auto* remote = packet.mutable_remote_info();
  remote->set_remote_type(web_socket::proto_remote_info::ProtoRemoteInfo::ProcessBinaryRouter);
  remote->mutable_port_info()->set_static_listening_port(m_port);
  packet.set_context_id(context_id);
  *packet.mutable_to_target_data() = command;
  return packet;
}

bool PageClient::send(const ProtoPacketData& packet) {
  boost::system::error_code failed;
  const std::string bytes = packet.SerializePartialAsString();
  // A synchronous write may go out while an earlier read is still outstanding, as Beast allows one
  // of each at a time.
  m_connection->stream.write(asio::buffer(bytes), failed);
  return !failed;
}

// Returns nothing for a timeout, a failed read and an unparsable frame alike. After a timeout the
// read stays outstanding, and the next call waits for that one instead of starting another.
std::optional<ProtoPacketData> PageClient::read_packet(std::chrono::milliseconds limit) {
  Connection& connection = *m_connection;
  if (!connection.reading) {
    connection.reading = true;
    connection.read_result.reset();
    connection.stream.async_read(connection.buffer, [&connection](boost::system::error_code failed, std::size_t) {
      connection.read_result = failed;
    });
  }
  if (!run_until(connection.io, [&] { return connection.read_result.has_value(); }, Clock::now() + limit)) return std::nullopt;
  connection.reading = false;
  if (*connection.read_result) return std::nullopt;
  ProtoPacketData packet;
  const auto data = connection.buffer.data();
  const bool parsed = packet.ParsePartialFromArray(data.data(), static_cast<int>(data.size()));
  // async_read appends to the buffer, so the frame must be consumed after parsing, even a bad one,
  // or its bytes would precede the next packet.
  connection.buffer.consume(connection.buffer.size());
  if (!parsed) return std::nullopt;
  return packet;
}

std::optional<CommandDataToTarget> PageClient::request_collector(const CommandDataToTarget& command,
                                                                 std::chrono::milliseconds limit) {
  const std::string context_id = fmt::format("{}-{}", m_info.client_id(), m_next_context++);
  ProtoPacketData packet = packet_to(command, context_id);
  packet.set_target_type_info(ProtoClientInfo::ZizudTencentLiveFaceCollector);
  if (!send(packet)) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // Passes on the time left, so unrelated packets cannot extend the limit. A failed read ends
    // the request as a timeout does.
    auto received = read_packet(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!received) return std::nullopt;
    if (received->context_id() == context_id) return received->to_target_data();
    m_kept.push_back(std::move(*received));
  }
  return std::nullopt;
}

std::optional<ProtoPacketData> PageClient::receive(std::chrono::milliseconds limit) {
  // A kept packet is returned at once, oldest first, whatever the limit.
  if (!m_kept.empty()) {
    ProtoPacketData packet = std::move(m_kept.front());
    m_kept.pop_front();
    return packet;
  }
  return read_packet(limit);
}

bool PageClient::answer(const ProtoPacketData& request, const CommandDataToTarget& command) {
  ProtoPacketData packet = packet_to(command, request.context_id());
  *packet.mutable_target_client_info() = request.client_info();
  return send(packet);
}

}  // namespace service_test
