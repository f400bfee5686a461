#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_socket.hpp"

#include <fmt/format.h>

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/hub_connection_routing.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using namespace asio::experimental::awaitable_operators;

// The result of whichever loop ended first.
CrateVoid first_result(std::variant<CrateVoid, CrateVoid, CrateVoid, CrateVoid, CrateVoid> ended) {
  return std::visit([](CrateVoid& result) { return std::move(result); }, ended);
}

// A read buffer up to this size always serves the next message of its connection.
constexpr std::size_t small_buffer_bytes = std::size_t{1} << 20;
// Larger read buffers serve the next message too while all of them together stay within this.
constexpr std::size_t large_buffers_budget = std::size_t{128} << 20;

// A payload over this may be kept where it was read instead of copied out; below it, reusing the
// buffer for the next message is worth the copy.
constexpr std::size_t handed_over_bytes = std::size_t{8} << 20;

std::atomic<std::size_t> g_large_buffer_bytes{0};

// A connection's read buffer, kept for its next message: large ones only within the process's
// budget, so a burst of large messages is not paid for with an allocation each.
class KeptBuffer {
 public:
  KeptBuffer() = default;
  KeptBuffer(const KeptBuffer&) = delete;
  KeptBuffer& operator=(const KeptBuffer&) = delete;
  ~KeptBuffer() { uncount(); }

  beast::flat_buffer& buffer() { return m_buffer; }

  // After a message has been handled.
  void keep() {
    m_buffer.consume(m_buffer.size());
    const std::size_t capacity = m_buffer.capacity();
    if (capacity == m_counted) return;
    uncount();
    if (capacity <= small_buffer_bytes) return;
    if (g_large_buffer_bytes.fetch_add(capacity, std::memory_order_relaxed) + capacity > large_buffers_budget) {
      g_large_buffer_bytes.fetch_sub(capacity, std::memory_order_relaxed);
      m_buffer.shrink_to_fit();
      return;
    }
    m_counted = capacity;
  }

 private:
  void uncount() {
    g_large_buffer_bytes.fetch_sub(m_counted, std::memory_order_relaxed);
    m_counted = 0;
  }

  beast::flat_buffer m_buffer;
  std::size_t m_counted = 0;
};

std::string_view contents(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  return {static_cast<const char*>(data.data()), data.size()};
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
    auto send_wait = stream.send_binary(peeked->packet->head, peeked->packet->tail_view());
    auto sent = co_await std::move(send_wait);
    if (!sent) co_return located_error("tx_to_remote error: " + sent.error().to_string());
    queue->commit(peeked->serial);
  }
}

// A head is read in parts of at most this, up to the bound: the rest of a message held back waits
// with its peer, not in the read buffer.
constexpr std::size_t head_part_bytes = std::size_t{64} << 10;
static_assert(head_bytes_bound >= small_buffer_bytes);

using Clock = std::chrono::steady_clock;

// The body of a message whose room is held: from the handler's word on, a part of it must come at
// least every limit. The read loop tells it what comes; its watch, a loop of the pump, ends the
// connection when a body stops. Both run on the connection's strand. Without a body to watch the
// watch sleeps until one is expected.
class BodyWatch {
 public:
  explicit BodyWatch(const asio::any_io_executor& executor) : m_wake(executor) {}

  void expect(std::chrono::milliseconds limit) {
    m_limit = limit;
    m_last_part = Clock::now();
    if (!std::exchange(m_expecting, true)) m_wake.cancel();
  }
  void part_came() {
    if (m_expecting) m_last_part = Clock::now();
  }
  void message_ended() { m_expecting = false; }

  // Ends only once a body stopped: the message is given up, the peer told with a close frame.
  asio::awaitable<CrateVoid> watch(StreamErrorConvertor& stream, const std::function<void()>& give_up, std::optional<CrateError>& cause) {
    while (true) {
      m_wake.expires_at(m_expecting ? m_last_part + m_limit : Clock::time_point::max());
      auto [woken] = co_await m_wake.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)woken;
      // Only the end of the pump cancels this loop; a body expected only wakes it.
      const auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return CrateVoid{};
      if (!m_expecting || Clock::now() < m_last_part + m_limit) continue;
      const auto waited = m_limit.count();
      NIMBO_LOG_WARN("{} stopped sending the body of a message: no byte of it for {} ms, closing its connection", stream.peer_name(), waited);
      auto error = CrateError::located(fmt::format("message body stalled: no byte of it for {} ms", waited));
      if (!cause) cause = error;
      if (give_up) give_up();
      auto closing = stream.close(websocket::close_code::policy_error, "message body stalled");
      co_await std::move(closing);
      co_return std::unexpected(std::move(error));
    }
  }

 private:
  asio::steady_timer m_wake;
  bool m_expecting = false;
  std::chrono::milliseconds m_limit{0};
  Clock::time_point m_last_part;
};

// The next message into the buffer, its head shown to the handler before the rest is read: the
// message's kind, or none once the peer has closed. A refusal of the head names its close frame.
asio::awaitable<CrateResult<std::optional<WebSocketMessage::Kind>>> next_message(StreamErrorConvertor& stream, beast::flat_buffer& buffer,
                                                                                 const HeadHandler& head, BodyWatch& body,
                                                                                 CloseReason& reason) {
  if (!head) {
    auto next_wait = stream.next(buffer);
    co_return co_await std::move(next_wait);
  }
  buffer.consume(buffer.size());
  bool looking = true;
  while (true) {
    auto part_wait = stream.next_part(buffer, looking ? head_part_bytes : 0);
    auto part = co_await std::move(part_wait);
    body.part_came();
    if (!part) co_return std::unexpected(std::move(part.error()));
    if (!*part) co_return std::nullopt;
    if (**part) co_return stream.message_kind();
    if (!looking || stream.message_kind() != WebSocketMessage::Kind::binary) continue;
    auto look_wait = head(stream, contents(buffer), reason);
    auto look = co_await std::move(look_wait);
    if (!look) co_return std::unexpected(std::move(look.error()));
    looking = look->more;
    if (look->body_limit) body.expect(*look->body_limit);
    // Grown by doubling, a large buffer would be copied on the way and end up to twice its size.
    if (look->message_bytes > buffer.capacity()) buffer.reserve(look->message_bytes);
    if (looking && buffer.size() >= head_bytes_bound) co_return std::unexpected(routing_fields_refusal(reason));
  }
}

asio::awaitable<CrateVoid> close_with(StreamErrorConvertor& stream, const CloseReason& reason) {
  if (reason.code == 0) co_return CrateVoid{};
  auto closing = stream.close(reason.code, reason.text);
  co_await std::move(closing);
  co_return CrateVoid{};
}

asio::awaitable<CrateVoid> read_loop(StreamErrorConvertor& stream, const FrameHandler& handler, BodyWatch& body) {
  KeptBuffer kept;
  beast::flat_buffer& buffer = kept.buffer();
  while (true) {
    CloseReason reason;
    auto next_wait = next_message(stream, buffer, handler.head, body, reason);
    auto next = co_await std::move(next_wait);
    body.message_ended();
    if (!next) {
      if (reason.code == 0) co_return located_error("message_from_remote error: " + next.error().to_string());
      co_await close_with(stream, reason);
      co_return std::unexpected(std::move(next.error()));
    }
    if (!*next) co_return CrateVoid{};
    // Not a buffer much larger than the payload (kept from an earlier message), which it would pin.
    const PayloadTaker take = [&buffer]() -> std::shared_ptr<const void> { return std::make_shared<const beast::flat_buffer>(std::move(buffer)); };
    const bool large = buffer.size() > handed_over_bytes && buffer.capacity() / 2 <= buffer.size();
    auto handle_wait = handler.message(stream, **next, contents(buffer), large ? take : PayloadTaker{}, reason);
    auto handled = co_await std::move(handle_wait);
    kept.keep();
    if (!handled) {
      co_await close_with(stream, reason);
      co_return handled;
    }
  }
}

// The close frame a signalled end sends.
CloseReason end_reason(const CrateError& error) {
  const bool slow = error.to_string().find(slow_consumer_text) != std::string::npos;
  return CloseReason{websocket::close_code::policy_error, slow ? "slow consumer" : "replaced by a newer connection"};
}

// Ends with success once the process is asked to stop, or with the error the end signal carries
// (also kept in `cause` unless one is there, since the peer's answer to the close may end the
// read loop first).
asio::awaitable<CrateVoid> end_branch(StreamErrorConvertor& stream, std::optional<PumpEndSignal> end, std::optional<CrateError>& cause) {
  if (end) {
    auto stop_wait = ProcessStop::wait();
    auto end_wait = end->recv();
    // On the stream's strand, as every race of the loops.
    auto first = co_await (std::move(stop_wait) || std::move(end_wait));
    if (first.index() == 0) co_return CrateVoid{};
    auto& received = std::get<1>(first);
    if (received) {
      if (!cause) cause = *received;
      const auto reason = end_reason(*received);
      auto closing = stream.close(reason.code, reason.text);
      co_await std::move(closing);
      co_return std::unexpected(std::move(*received));
    }
    if (received.error() == RecvError::cancelled) co_return CrateVoid{};
  }
  auto stop_wait = ProcessStop::wait();
  co_await std::move(stop_wait);
  co_return CrateVoid{};
}

asio::awaitable<CrateVoid> race_loops(std::unique_ptr<StreamErrorConvertor> socket, SharedPacketReceiver receiver,
                                      FrameHandler handler, std::optional<PumpEndSignal> end) {
  StreamErrorConvertor& stream = *socket;
  std::optional<CrateError> cause;
  BodyWatch body(stream.stream().get_executor());
  auto writing = write_loop(stream, std::move(receiver));
  auto reading = read_loop(stream, handler, body);
  auto ending = end_branch(stream, std::move(end), cause);
  auto watching = stream.watch_idle_limit(cause);
  auto watching_bodies = body.watch(stream, handler.give_up, cause);
  // The loops race on the stream's strand (connect_stream_socket_frames), so the one that ends
  // first never cancels another running beside it.
  auto ended = co_await (std::move(writing) || std::move(reading) || std::move(ending) || std::move(watching) ||
                         std::move(watching_bodies));
  if (cause) co_return std::unexpected(std::move(*cause));
  co_return first_result(std::move(ended));
}

asio::awaitable<CrateVoid> completed(CrateVoid result) { co_return result; }

}  // namespace

CrateError routing_fields_refusal(CloseReason& reason) {
  reason = CloseReason{websocket::close_code::policy_error, "the routing fields must come before the command"};
  return CrateError::located(
      fmt::format("no sender and destination in front of the command within the first {} bytes of a message", head_bytes_bound));
}

CloseReason CloseReason::bad_packet(const CrateError& error) {
  return CloseReason{websocket::close_code::bad_payload, "bad packet: " + error.to_string()};
}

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
  socket.m_stream.name_peer("server: " + TraitWebSocketClientDevice::debug_text(identity));
  const auto routing = std::make_shared<web_socket_distributed::HubConnectionRouting>(std::move(identity));
  FrameHandler handler{
      [routing](StreamErrorConvertor& stream, WebSocketMessage::Kind kind, std::string_view payload, const PayloadTaker& take,
                CloseReason& reason) { return routing->at_message(stream, kind, payload, take, reason); },
      [routing](StreamErrorConvertor& stream, std::string_view head, CloseReason& reason) { return routing->at_head(stream, head, reason); },
      [routing] { routing->give_up(); }};
  return connect_stream_socket_frames(std::move(socket), std::move(receiver), std::move(handler), std::move(end));
}

asio::awaitable<CrateVoid> DataStreamSocket::connect_stream_socket_base(DataStreamSocket socket, SharedPacketReceiver receiver,
                                                                        PacketReceiveHandler handler,
                                                                        std::optional<PumpEndSignal> end) {
  MessageHandler messages = [handler = std::move(handler)](StreamErrorConvertor&, WebSocketMessage::Kind kind, std::string_view payload,
                                                           const PayloadTaker&, CloseReason& reason) -> asio::awaitable<CrateVoid> {
    // Decoded straight from the read buffer, onto the heap where it stays while it is handled.
    auto packet = std::make_shared<ProtoPacketData>();
    if (auto decoded = TraitDataStreamPacket::decode_msg(kind, payload, *packet); !decoded) {
      reason = CloseReason::bad_packet(decoded.error());
      co_return decoded;
    }
    auto handle_wait = handler(std::move(packet));
    auto handled = co_await std::move(handle_wait);
    if (!handled) NIMBO_LOG_ERROR("{}", handled.error().to_string());
    co_return handled;
  };
  FrameHandler frames{std::move(messages), nullptr, nullptr};
  return connect_stream_socket_frames(std::move(socket), std::move(receiver), std::move(frames), std::move(end));
}

asio::awaitable<CrateVoid> DataStreamSocket::connect_stream_socket_frames(DataStreamSocket socket, SharedPacketReceiver receiver,
                                                                          FrameHandler handler, std::optional<PumpEndSignal> end) {
  // Both loops run on the stream's strand, so no two steps of one connection ever run at once.
  auto strand = socket.m_stream.stream().get_executor();
  auto box = std::make_unique<StreamErrorConvertor>(std::move(socket.m_stream));
  auto racing = race_loops(std::move(box), std::move(receiver), std::move(handler), std::move(end));
  co_return co_await asio::co_spawn(strand, std::move(racing), asio::use_awaitable);
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
