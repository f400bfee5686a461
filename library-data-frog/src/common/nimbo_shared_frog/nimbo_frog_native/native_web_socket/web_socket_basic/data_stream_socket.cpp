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
using namespace asio::experimental::awaitable_operators;

// The result of whichever loop ended first.
CrateVoid first_result(std::variant<CrateVoid, CrateVoid, CrateVoid> ended) {
  return std::visit([](CrateVoid& result) { return std::move(result); }, ended);
}

asio::awaitable<CrateVoid> write_loop(StreamErrorConvertor& stream, SharedPacketReceiver receiver) {
  while (true) {
    auto lock_wait = receiver->write();
    auto guard = co_await std::move(lock_wait);
    // A cancelled wait only happens once the other loop has ended the pump.
    if (!guard) co_return CrateVoid{};
    const std::shared_ptr<PacketQueue> queue = **guard;
    auto peek_wait = queue->peek();
    auto peeked = co_await std::move(peek_wait);
    if (!peeked) co_return CrateVoid{};
    const WebSocketMessage message = TraitDataStreamPacket::to_msg(*peeked->packet);
    auto send_wait = stream.send(message);
    auto sent = co_await std::move(send_wait);
    if (!sent) co_return located_error("tx_to_remote error: " + sent.error().to_string());
    queue->commit(peeked->serial);
  }
}

asio::awaitable<CrateVoid> read_loop(StreamErrorConvertor& stream, PacketReceiveHandler handler) {
  while (true) {
    auto next_wait = stream.next();
    auto next = co_await std::move(next_wait);
    if (!next) co_return located_error("message_from_remote error: " + next.error().to_string());
    if (!*next) co_return CrateVoid{};
    auto packet = TraitDataStreamPacket::from_msg(std::move(**next));
    if (!packet) co_return std::unexpected(std::move(packet.error()));
    auto handle_wait = handler(std::move(*packet));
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

asio::awaitable<CrateVoid> check_sender_then_route(ProtoClientInfo identity, ProtoPacketData packet) {
  NIMBO_LOG_TRACE("server received packet: {}", PacketDebugText::short_text(packet));
  if (!TraitWebSocketClientDevice::same_device(packet.client_info(), identity)) {
    co_return located_error(fmt::format("client_info different from the connection's identity: {}, {}",
                                        TraitWebSocketClientDevice::debug_text(packet.client_info()),
                                        TraitWebSocketClientDevice::debug_text(identity)));
  }
  co_return web_socket_distributed::TraitDataStreamPacketServer::server_process_packet_content(std::move(packet));
}

}  // namespace

SharedPacketReceiver shared_packet_receiver(std::shared_ptr<PacketQueue> queue) {
  return std::make_shared<crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock<std::shared_ptr<PacketQueue>>>(
      std::move(queue));
}

asio::awaitable<CrateVoid> DataStreamSocket::connect_stream_socket_server(DataStreamSocket socket, SharedPacketReceiver receiver,
                                                                          ProtoClientInfo identity,
                                                                          std::optional<PumpEndSignal> end) {
  PacketReceiveHandler handler([identity = std::move(identity)](ProtoPacketData packet) {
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
