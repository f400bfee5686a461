#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_socket.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/distributed_server.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop;
namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace asio::experimental::awaitable_operators;

// The result of whichever loop ended first.
CrateVoid first_result(std::variant<CrateVoid, CrateVoid, CrateVoid> ended) {
  return std::visit([](CrateVoid& result) { return std::move(result); }, ended);
}

// A message buffer larger than this is given back after its message; smaller ones serve the next.
constexpr std::size_t kept_buffer_bytes = std::size_t{1} << 20;

void keep_small(std::string& payload) {
  if (payload.capacity() > kept_buffer_bytes) std::string().swap(payload);
}

void keep_small(beast::flat_buffer& buffer) {
  buffer.consume(buffer.size());
  if (buffer.capacity() > kept_buffer_bytes) buffer.shrink_to_fit();
}

std::string_view contents(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

asio::awaitable<CrateVoid> write_loop(StreamErrorConvertor& stream, SharedPacketReceiver receiver) {
  std::string payload;
  while (true) {
    auto lock_wait = receiver->write();
    auto guard = co_await std::move(lock_wait);
    // A cancelled wait only happens once the other loop has ended the pump.
    if (!guard) co_return CrateVoid{};
    const std::shared_ptr<PacketQueue> queue = **guard;
    auto peek_wait = queue->peek();
    auto peeked = co_await std::move(peek_wait);
    if (!peeked) co_return CrateVoid{};
    // The queue made the packet's message size, which cached the sizes of its parts.
    TraitDataStreamPacket::write_msg(*peeked->packet, peeked->bytes, payload);
    auto send_wait = stream.send(WebSocketMessage::Kind::binary, payload);
    auto sent = co_await std::move(send_wait);
    keep_small(payload);
    if (!sent) co_return located_error("tx_to_remote error: " + sent.error().to_string());
    queue->commit(peeked->serial);
  }
}

asio::awaitable<CrateVoid> read_loop(StreamErrorConvertor& stream, PacketReceiveHandler handler) {
  beast::flat_buffer buffer;
  while (true) {
    auto next_wait = stream.next(buffer);
    auto next = co_await std::move(next_wait);
    if (!next) co_return located_error("message_from_remote error: " + next.error().to_string());
    if (!*next) co_return CrateVoid{};
    // Decoded straight from the read buffer, onto the heap where it stays until it is sent on.
    auto packet = std::make_shared<ProtoPacketData>();
    auto decoded = TraitDataStreamPacket::decode_msg(**next, contents(buffer), *packet);
    keep_small(buffer);
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    auto handle_wait = handler(std::move(packet));
    auto handled = co_await std::move(handle_wait);
    if (!handled) {
      NIMBO_LOG_ERROR("{}", handled.error().to_string());
      co_return handled;
    }
  }
}

// Ends with success once the process is asked to stop, or with the error the end signal carries.
asio::awaitable<CrateVoid> end_branch(std::optional<PumpEndSignal> end) {
  if (end) {
    auto stop_wait = ProcessStop::wait();
    auto end_wait = end->recv();
    auto first = co_await (std::move(stop_wait) || std::move(end_wait));
    if (first.index() == 0) co_return CrateVoid{};
    auto& received = std::get<1>(first);
    if (received) co_return std::unexpected(std::move(*received));
    if (received.error() == RecvError::cancelled) co_return CrateVoid{};
  }
  auto stop_wait = ProcessStop::wait();
  co_await std::move(stop_wait);
  co_return CrateVoid{};
}

asio::awaitable<CrateVoid> race_loops(std::unique_ptr<StreamErrorConvertor> socket, SharedPacketReceiver receiver,
                                      PacketReceiveHandler handler, std::optional<PumpEndSignal> end) {
  StreamErrorConvertor& stream = *socket;
  auto writing = write_loop(stream, std::move(receiver));
  auto reading = read_loop(stream, std::move(handler));
  auto ending = end_branch(std::move(end));
  auto ended = co_await (std::move(writing) || std::move(reading) || std::move(ending));
  co_return first_result(std::move(ended));
}

CrateVoid check_sender_then_route(const ProtoClientInfo& identity, std::shared_ptr<ProtoPacketData> packet) {
  NIMBO_LOG_TRACE("server received packet: {}", PacketDebugText::short_text(*packet));
  if (!TraitWebSocketClientDevice::same_device(packet->client_info(), identity)) {
    return located_error(fmt::format("client_info different from the connection's identity: {}, {}",
                                     TraitWebSocketClientDevice::debug_text(packet->client_info()),
                                     TraitWebSocketClientDevice::debug_text(identity)));
  }
  return web_socket_distributed::TraitDataStreamPacketServer::server_process_packet_content(std::move(packet));
}

asio::awaitable<CrateVoid> completed(CrateVoid result) { co_return result; }

}  // namespace

PacketReceiveHandler immediate_receive_handler(std::function<CrateVoid(std::shared_ptr<ProtoPacketData>)> handle) {
  return PacketReceiveHandler([handle = std::move(handle)](std::shared_ptr<ProtoPacketData> packet) {
    return completed(handle(std::move(packet)));
  });
}

SharedPacketReceiver shared_packet_receiver(std::shared_ptr<PacketQueue> queue) {
  return std::make_shared<crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock<std::shared_ptr<PacketQueue>>>(
      std::move(queue));
}

asio::awaitable<CrateVoid> DataStreamSocket::connect_stream_socket_server(DataStreamSocket socket, SharedPacketReceiver receiver,
                                                                          ProtoClientInfo identity,
                                                                          std::optional<PumpEndSignal> end) {
  auto handler = immediate_receive_handler([identity = std::move(identity)](std::shared_ptr<ProtoPacketData> packet) {
    return check_sender_then_route(identity, std::move(packet));
  });
  return connect_stream_socket_base(std::move(socket), std::move(receiver), std::move(handler), std::move(end));
}

asio::awaitable<CrateVoid> DataStreamSocket::connect_stream_socket_base(DataStreamSocket socket, SharedPacketReceiver receiver,
                                                                        PacketReceiveHandler handler,
                                                                        std::optional<PumpEndSignal> end) {
  // Both loops run on the stream's strand, so no two steps of one connection ever run at once.
  auto strand = socket.m_stream.stream().get_executor();
  auto box = std::make_unique<StreamErrorConvertor>(std::move(socket.m_stream));
  auto racing = race_loops(std::move(box), std::move(receiver), std::move(handler), std::move(end));
  co_return co_await asio::co_spawn(strand, std::move(racing), asio::use_awaitable);
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
