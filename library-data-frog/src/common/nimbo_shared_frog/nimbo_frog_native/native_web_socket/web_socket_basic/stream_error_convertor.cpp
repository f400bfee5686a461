#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/stream_error_convertor.hpp"

#include <fmt/format.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::stream_detail {

// A completion token whose handler continues the work of the handler that started the operation:
// an operation that completes at once is then resumed on the same thread right after that
// handler, instead of waking another worker of the runtime for it.
template <typename Token>
struct AsContinuation {
  Token token;
};

template <typename Handler>
struct ContinuationHandler {
  Handler handler;

  template <typename... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }
};

template <typename Handler>
bool asio_handler_is_continuation(ContinuationHandler<Handler>*) {
  return true;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::stream_detail

namespace boost::asio {

template <typename Token, typename... Signatures>
struct async_result<nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::stream_detail::AsContinuation<Token>,
                    Signatures...> {
  template <typename Initiation, typename RawToken, typename... Args>
  static auto initiate(Initiation&& initiation, RawToken&& token, Args&&... args) {
    Token inner = token.token;
    return async_initiate<Token, Signatures...>(
        [initiation = std::forward<Initiation>(initiation)](auto&& handler, auto&&... operands) mutable {
          using Handler = std::decay_t<decltype(handler)>;
          std::move(initiation)(
              nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::stream_detail::ContinuationHandler<Handler>{
                  std::forward<decltype(handler)>(handler)},
              std::forward<decltype(operands)>(operands)...);
        },
        inner, std::forward<Args>(args)...);
  }
};

// The wrapped handler's executor, allocator and cancellation slot stay those of the operation.
template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct associator<Associator,
                  nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::stream_detail::ContinuationHandler<Handler>,
                  DefaultCandidate> : Associator<Handler, DefaultCandidate> {
  using Wrapped = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::stream_detail::ContinuationHandler<Handler>;

  static typename Associator<Handler, DefaultCandidate>::type get(const Wrapped& wrapped) noexcept {
    return Associator<Handler, DefaultCandidate>::get(wrapped.handler);
  }
  static auto get(const Wrapped& wrapped, const DefaultCandidate& candidate) noexcept {
    return Associator<Handler, DefaultCandidate>::get(wrapped.handler, candidate);
  }
};

}  // namespace boost::asio

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using namespace asio::experimental::awaitable_operators;

constexpr std::chrono::seconds close_answer_limit{1};
// The pieces a large message is written in, each taken a sign of a peer still reading: the
// frame size of the hub and its clients, so the frames stay those a single write would make.
constexpr std::size_t write_piece_bytes = std::size_t{1} << 20;

const auto continuing_tuple_awaitable = stream_detail::AsContinuation<asio::as_tuple_t<asio::use_awaitable_t<>>>{
    asio::as_tuple(asio::use_awaitable)};

// The bytes a socket holds that its peer has not taken yet, where the system tells. They shrink as
// the peer reads, also while a write waits for room (which the system grants only once a good
// part of the buffer is free).
std::optional<int> bytes_not_taken(int descriptor) {
  int bytes = 0;
#if defined(SIOCOUTQ)
  if (::ioctl(descriptor, SIOCOUTQ, &bytes) == 0) return bytes;
#elif defined(SO_NWRITE)
  socklen_t size = sizeof bytes;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_NWRITE, &bytes, &size) == 0) return bytes;
#endif
  (void)descriptor;
  return std::nullopt;
}

}  // namespace

std::string system_error_text(const boost::system::error_code& error) {
  return fmt::format("{} ({}:{})", error.message(), error.category().name(), error.value());
}

asio::awaitable<CrateResult<std::optional<WebSocketMessage::Kind>>> StreamErrorConvertor::next(boost::beast::flat_buffer& buffer) {
  buffer.consume(buffer.size());
  // Part by part, so that a long message counts as activity while it comes.
  while (true) {
    auto part_wait = next_part(buffer, 0);
    auto part = co_await std::move(part_wait);
    if (!part) co_return std::unexpected(std::move(part.error()));
    if (!*part) co_return std::nullopt;
    if (**part) co_return message_kind();
  }
}

asio::awaitable<CrateResult<std::optional<bool>>> StreamErrorConvertor::next_part(boost::beast::flat_buffer& buffer, std::size_t limit) {
  auto [failed, size] = co_await m_stream.async_read_some(buffer, limit, continuing_tuple_awaitable);
  (void)size;
  ++m_received;
  if (failed == websocket::error::closed) co_return std::nullopt;
  if (failed) co_return located_error(system_error_text(failed));
  co_return m_stream.is_message_done();
}

WebSocketMessage::Kind StreamErrorConvertor::message_kind() const {
  return m_stream.got_text() ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::binary;
}

// Marks a write under way for the watch, from its start to its end however it ends.
class StreamErrorConvertor::WriteUnderWay {
 public:
  explicit WriteUnderWay(StreamErrorConvertor& stream) : m_stream(stream) { m_stream.m_writing = true; }
  WriteUnderWay(const WriteUnderWay&) = delete;
  WriteUnderWay& operator=(const WriteUnderWay&) = delete;
  ~WriteUnderWay() { m_stream.m_writing = false; }

 private:
  StreamErrorConvertor& m_stream;
};

asio::awaitable<CrateVoid> StreamErrorConvertor::write_pieces(std::string_view head, std::string_view tail) {
  const std::array<asio::const_buffer, 2> whole{asio::buffer(head), asio::buffer(tail)};
  std::size_t left = head.size() + tail.size();
  const WriteUnderWay under_way(*this);
  if (left <= write_piece_bytes) {
    auto [failed, written] = co_await m_stream.async_write_some(true, whole, continuing_tuple_awaitable);
    (void)written;
    if (failed) co_return located_error(system_error_text(failed));
    ++m_pieces_written;
    co_return CrateVoid{};
  }
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(whole);
  while (left != 0) {
    const std::size_t piece = std::min(left, write_piece_bytes);
    auto [failed, written] =
        co_await m_stream.async_write_some(piece == left, beast::buffers_prefix(piece, rest), continuing_tuple_awaitable);
    if (failed) co_return located_error(system_error_text(failed));
    rest.consume(written);
    left -= written;
    ++m_pieces_written;
  }
  co_return CrateVoid{};
}

asio::awaitable<CrateVoid> StreamErrorConvertor::send(WebSocketMessage::Kind kind, std::string_view payload) {
  m_stream.binary(kind == WebSocketMessage::Kind::binary);
  co_return co_await write_pieces(payload, {});
}

asio::awaitable<CrateVoid> StreamErrorConvertor::send_binary(std::string_view head, std::string_view tail) {
  m_stream.binary(true);
  co_return co_await write_pieces(head, tail);
}

asio::awaitable<void> StreamErrorConvertor::close(std::uint16_t code, std::string_view reason) {
  if (m_closing) co_return;
  m_closing = true;
  // A close frame carries at most 123 bytes of reason.
  constexpr std::size_t reason_limit = 123;
  websocket::close_reason frame(code);
  frame.reason = std::string(reason.substr(0, reason_limit));
  while (!frame.reason.empty() && (static_cast<unsigned char>(frame.reason.back()) & 0xC0) == 0x80) frame.reason.pop_back();
  if (!frame.reason.empty() && static_cast<unsigned char>(frame.reason.back()) >= 0xC0) frame.reason.pop_back();
  // A peer that does not answer the close soon is left without waiting for it. The race ends
  // only once both operations have finished, so neither outlives this call; it runs on the
  // stream's strand, as every step of the connection, so its branches never run at once.
  asio::steady_timer limit(m_stream.get_executor());
  limit.expires_after(close_answer_limit);
  auto answered = m_stream.async_close(frame, asio::as_tuple(asio::use_awaitable));
  auto waited = limit.async_wait(asio::as_tuple(asio::use_awaitable));
  auto first = co_await (std::move(answered) || std::move(waited));
  if (first.index() == 1 && !std::get<0>(std::get<1>(first))) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(m_stream).socket().close(ignored);
  }
}

void StreamErrorConvertor::hold_idle_limit(bool held) {
  // Released, the limit counts from now.
  if (m_idle_held && !held) ++m_received;
  m_idle_held = held;
}

// The watch's requests for a ping, and the timer that wakes the loop sending them.
struct StreamErrorConvertor::PingRequest {
  explicit PingRequest(const asio::any_io_executor& executor) : wake(executor) {}
  asio::steady_timer wake;
  bool wanted = false;

  void ask() {
    wanted = true;
    wake.cancel();
  }
};

asio::awaitable<CrateVoid> StreamErrorConvertor::watch_idle_limit(std::optional<CrateError>& cause) {
  websocket::stream_base::timeout limits;
  m_stream.get_option(limits);
  if (limits.idle_timeout == websocket::stream_base::none()) {
    asio::steady_timer timer(m_stream.get_executor());
    timer.expires_at(asio::steady_timer::time_point::max());
    auto [ended] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ended;
    co_return CrateVoid{};
  }
  const auto idle = std::chrono::duration_cast<Clock::duration>(limits.idle_timeout);
  const bool pings = limits.keep_alive_pings;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  m_stream.set_option(limits);
  m_stream.control_callback([this](websocket::frame_type, boost::beast::string_view) { ++m_received; });
  PingRequest request(m_stream.get_executor());
  auto watching = watch_activity(idle, pings, request, cause);
  auto pinging = send_requested_pings(request);
  // On the stream's strand, as the close's race.
  auto ended = co_await (std::move(watching) || std::move(pinging));
  co_return std::visit([](CrateVoid& result) { return std::move(result); }, ended);
}

asio::awaitable<CrateVoid> StreamErrorConvertor::watch_activity(Clock::duration idle, bool pings, PingRequest& request,
                                                                std::optional<CrateError>& cause) {
  asio::steady_timer timer(m_stream.get_executor());
  const auto tick = pings ? idle / 2 : idle;
  // A write under way is looked at every half limit.
  const auto write_look = idle / 2;
  auto next_tick = Clock::now() + tick;
  std::uint64_t received_seen = m_received;
  std::uint64_t written_seen = m_pieces_written;
  WriteLook last_look;
  bool pinged = false;
  while (true) {
    timer.expires_at(m_writing ? std::min(next_tick, Clock::now() + write_look) : next_tick);
    auto [cancelled] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (cancelled) co_return CrateVoid{};
    const auto now = Clock::now();
    if (look_at_write(now, last_look) >= idle) co_return co_await end_stuck_write(idle, cause);
    if (now < next_tick) continue;
    next_tick = now + tick;
    // A ping cannot pass a write under way: the write's own progress speaks for the peer then.
    if (m_received != received_seen || m_pieces_written != written_seen || m_idle_held || m_writing) {
      received_seen = m_received;
      written_seen = m_pieces_written;
      pinged = false;
      continue;
    }
    if (pings && !pinged) {
      pinged = true;
      request.ask();
      continue;
    }
    co_return located_error("message_from_remote error: " + system_error_text(boost::beast::error::timeout));
  }
}

StreamErrorConvertor::Clock::duration StreamErrorConvertor::look_at_write(Clock::time_point now, WriteLook& last) {
  if (!m_writing) {
    last = WriteLook{};
    return {};
  }
  const auto not_taken = bytes_not_taken(beast::get_lowest_layer(m_stream).socket().native_handle());
  // Since the last look a piece was taken, or bytes left the socket: the stall counts from now.
  const bool moved = !last.stalled_since || m_pieces_written != last.pieces ||
                     (not_taken && last.not_taken && *not_taken != *last.not_taken);
  if (moved) last.stalled_since = now;
  last.pieces = m_pieces_written;
  last.not_taken = not_taken;
  return now - *last.stalled_since;
}

asio::awaitable<CrateVoid> StreamErrorConvertor::send_requested_pings(PingRequest& request) {
  while (true) {
    if (request.wanted) {
      request.wanted = false;
      // A failed ping needs nothing here: the loops meet the broken stream themselves.
      auto [failed] = co_await m_stream.async_ping({}, asio::as_tuple(asio::use_awaitable));
      (void)failed;
    } else {
      request.wake.expires_at(asio::steady_timer::time_point::max());
      auto [woken] = co_await request.wake.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)woken;
    }
    // Only the end of the watch cancels this loop; a request only wakes it.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return CrateVoid{};
  }
}

asio::awaitable<CrateVoid> StreamErrorConvertor::end_stuck_write(Clock::duration idle, std::optional<CrateError>& cause) {
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(idle).count();
  NIMBO_LOG_WARN("{} reads too slowly: its writes are stuck, no bytes taken for {} ms, closing its connection", m_peer_name, waited);
  auto error = CrateError::located(fmt::format("{}writes stuck: no bytes taken for {} ms", slow_consumer_text, waited));
  if (!cause) cause = error;
  // The close frame cannot pass the stuck write: the close ends at its limit with the socket's close.
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() == asio::cancellation_type::none) {
    auto closing = close(websocket::close_code::policy_error, "slow consumer");
    co_await std::move(closing);
  }
  co_return std::unexpected(std::move(error));
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
