#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/stream_error_convertor.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

}  // namespace

std::string system_error_text(const boost::system::error_code& error) {
  return fmt::format("{} ({}:{})", error.message(), error.category().name(), error.value());
}

asio::awaitable<CrateResult<std::optional<WebSocketMessage>>> StreamErrorConvertor::next() {
  std::string payload;
  auto buffer = asio::dynamic_buffer(payload);
  auto [failed, size] = co_await m_stream.async_read(buffer, tuple_awaitable);
  if (failed == websocket::error::closed) co_return std::nullopt;
  if (failed) co_return located_error(system_error_text(failed));
  (void)size;
  if (m_stream.got_text()) co_return WebSocketMessage::text(std::move(payload));
  co_return WebSocketMessage::binary(std::move(payload));
}

asio::awaitable<CrateVoid> StreamErrorConvertor::send(const WebSocketMessage& message) {
  m_stream.binary(message.kind == WebSocketMessage::Kind::binary);
  auto [failed, size] = co_await m_stream.async_write(asio::buffer(message.payload), tuple_awaitable);
  (void)size;
  if (failed) co_return located_error(system_error_text(failed));
  co_return CrateVoid{};
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
