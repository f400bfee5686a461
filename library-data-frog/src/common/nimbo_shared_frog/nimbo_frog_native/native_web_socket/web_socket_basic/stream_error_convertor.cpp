#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/stream_error_convertor.hpp"

#include <fmt/format.h>

#include <array>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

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
namespace websocket = boost::beast::websocket;

constexpr std::chrono::seconds close_answer_limit{1};

const auto continuing_tuple_awaitable = stream_detail::AsContinuation<asio::as_tuple_t<asio::use_awaitable_t<>>>{
    asio::as_tuple(asio::use_awaitable)};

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

asio::awaitable<CrateVoid> StreamErrorConvertor::send(WebSocketMessage::Kind kind, std::string_view payload) {
  m_stream.binary(kind == WebSocketMessage::Kind::binary);
  auto [failed, size] = co_await m_stream.async_write(asio::buffer(payload), continuing_tuple_awaitable);
  (void)size;
  if (failed) co_return located_error(system_error_text(failed));
  co_return CrateVoid{};
}

asio::awaitable<CrateVoid> StreamErrorConvertor::send_binary(std::string_view head, std::string_view tail) {
  m_stream.binary(true);
  const std::array<asio::const_buffer, 2> pieces{asio::buffer(head), asio::buffer(tail)};
  auto [failed, size] = co_await m_stream.async_write(pieces, continuing_tuple_awaitable);
  (void)size;
  if (failed) co_return located_error(system_error_text(failed));
  co_return CrateVoid{};
}

asio::awaitable<void> StreamErrorConvertor::close(std::uint16_t code, std::string_view reason) {
  // A close frame carries at most 123 bytes of reason.
  constexpr std::size_t reason_limit = 123;
  websocket::close_reason frame(code);
  frame.reason = std::string(reason.substr(0, reason_limit));
  while (!frame.reason.empty() && (static_cast<unsigned char>(frame.reason.back()) & 0xC0) == 0x80) frame.reason.pop_back();
  if (!frame.reason.empty() && static_cast<unsigned char>(frame.reason.back()) >= 0xC0) frame.reason.pop_back();
  // A peer that does not answer the close soon is left without waiting for it.
  asio::steady_timer limit(m_stream.get_executor());
  limit.expires_after(close_answer_limit);
  limit.async_wait([this](const boost::system::error_code& failed) {
    if (!failed) boost::beast::get_lowest_layer(m_stream).close();
  });
  auto [failed] = co_await m_stream.async_close(frame, asio::as_tuple(asio::use_awaitable));
  (void)failed;
  limit.cancel();
}

void StreamErrorConvertor::hold_idle_limit(bool held) {
  // Released, the limit counts from now.
  if (m_idle_held && !held) ++m_received;
  m_idle_held = held;
}

asio::awaitable<CrateVoid> StreamErrorConvertor::watch_idle_limit() {
  websocket::stream_base::timeout limits;
  m_stream.get_option(limits);
  asio::steady_timer timer(m_stream.get_executor());
  if (limits.idle_timeout == websocket::stream_base::none()) {
    timer.expires_at(asio::steady_timer::time_point::max());
    auto [ended] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ended;
    co_return CrateVoid{};
  }
  const auto idle = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.idle_timeout);
  const bool pings = limits.keep_alive_pings;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  m_stream.set_option(limits);
  m_stream.control_callback([this](websocket::frame_type, boost::beast::string_view) { ++m_received; });
  std::uint64_t seen = m_received;
  bool pinged = false;
  while (true) {
    timer.expires_after(pings ? idle / 2 : idle);
    auto [cancelled] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (cancelled) co_return CrateVoid{};
    if (m_received != seen || m_idle_held) {
      seen = m_received;
      pinged = false;
      continue;
    }
    if (pings && !pinged) {
      pinged = true;
      auto [ping_failed] = co_await m_stream.async_ping({}, asio::as_tuple(asio::use_awaitable));
      (void)ping_failed;
      continue;
    }
    co_return located_error("message_from_remote error: " + system_error_text(boost::beast::error::timeout));
  }
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
