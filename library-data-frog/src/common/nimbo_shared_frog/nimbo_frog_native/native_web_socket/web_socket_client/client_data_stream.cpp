#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_data_stream.hpp"

#include <chrono>
#include <optional>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/future_adapters.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_remote_address.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/trait_from_data_stream_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_native.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using namespace asio::experimental::awaitable_operators;
using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_log::LogFacade;
using crossed_shared_zoviviroz::crossed_system_log::LogLevel;
using crossed_shared_zoviviroz::crossed_system_run_time::on_own_strand;
using crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using web_socket_basic::DataStreamSocket;
using web_socket_basic::TraitWebSocketClientDevice;
using web_socket_basic::TraitWebSocketRemoteAddress;
using web_socket_basic::WebSocketStream;

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds reconnect_pause{1};
// A hub that takes a connection but never answers must not hold the attempt for good.
constexpr std::chrono::seconds connect_time_limit{10};
constexpr std::size_t message_limit_bytes = std::size_t{64} << 20;
constexpr std::size_t write_frame_bytes = std::size_t{1} << 20;
constexpr std::string_view uri_scheme = "ws://";

// The attempt's failure as the connect reports it: this place and the cause's text.
CrateError attempt_error(const std::string& cause, std::source_location where = std::source_location::current()) {
  return CrateError::located(cause, where);
}

std::string error_code_text(const boost::system::error_code& failed) { return web_socket_basic::system_error_text(failed); }

// Host, port and target of "ws://<host>:<port><target>".
CrateResult<ClientRequest> parse_request(std::string uri) {
  if (!uri.starts_with(uri_scheme)) return located_error("invalid uri: " + uri);
  const std::string_view rest = std::string_view(uri).substr(uri_scheme.size());
  const auto path_at = rest.find('/');
  const std::string_view authority = rest.substr(0, path_at);
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == authority.size()) {
    return located_error("invalid uri: " + uri);
  }
  ClientRequest request;
  request.host = std::string(authority.substr(0, colon));
  request.port = std::string(authority.substr(colon + 1));
  request.target = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  request.uri = std::move(uri);
  return request;
}

// Whether the pause ran out before the process was asked to stop.
asio::awaitable<bool> pause_unless_stopped() {
  auto pause = CrossedAsyncSleep::from_duration(reconnect_pause);
  auto stop_wait = ProcessStop::wait();
  auto race = on_own_strand(std::move(pause) || std::move(stop_wait));
  auto first = co_await std::move(race);
  co_return first.index() == 0;
}

// Logs "<prefix><hub url>, <identity>" at Info; the url is only looked up when Info is on.
asio::awaitable<void> log_connection_change(std::string_view prefix, const ProtoRemoteInfo& hub, const ProtoClientInfo& identity) {
  BaseLogBuilder::check_log_init();
  if (!LogFacade::enabled(LogLevel::Info)) co_return;
  auto url_wait = TraitWebSocketRemoteAddress::wss_url(hub);
  auto url = co_await std::move(url_wait);
  NATIVE_LOG_INFO("{}{}, {}", prefix, url ? *url : url.error().to_string(), TraitWebSocketClientDevice::debug_text(identity));
}

// The TCP connection and the client handshake of one attempt, on the connection's strand, which
// every step of the connection keeps (its handshake's timer included).
asio::awaitable<CrateResult<std::unique_ptr<WebSocketStream>>> connect_on_strand(ClientRequest request) {
  const auto strand = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(strand);
  auto [resolve_failed, endpoints] = co_await resolver.async_resolve(request.host, request.port, tuple_awaitable);
  if (resolve_failed) co_return std::unexpected(attempt_error(error_code_text(resolve_failed)));
  WebSocketStream stream(strand);
  beast::get_lowest_layer(stream).expires_after(connect_time_limit);
  auto [connect_failed, endpoint] = co_await beast::get_lowest_layer(stream).async_connect(endpoints, tuple_awaitable);
  (void)endpoint;
  if (connect_failed) co_return std::unexpected(attempt_error(error_code_text(connect_failed)));
  beast::get_lowest_layer(stream).expires_never();
  // Packets are small messages as often as large ones: no waiting for more to fill a segment.
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream).socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
  timeouts.handshake_timeout = connect_time_limit;
  stream.set_option(timeouts);
  stream.read_message_max(message_limit_bytes);
  // Masked frames are built in the write buffer: frames of 1 MiB, as the hub writes them, instead of
  // thousands of small ones per large message.
  stream.auto_fragment(true);
  stream.write_buffer_bytes(write_frame_bytes);
  if (!request.headers.empty()) {
    stream.set_option(websocket::stream_base::decorator([headers = request.headers](websocket::request_type& upgrade) {
      for (const auto& [name, value] : headers) upgrade.set(name, value);
    }));
  }
  auto [handshake_failed] = co_await stream.async_handshake(request.host + ":" + request.port, request.target, tuple_awaitable);
  if (handshake_failed) co_return std::unexpected(attempt_error(error_code_text(handshake_failed)));
  co_return std::make_unique<WebSocketStream>(std::move(stream));
}

// The service's report, logged once a connection is up; a report that cannot be made fails the
// attempt.
asio::awaitable<CrateVoid> on_success_connected(ProtoRemoteInfo hub) {
  using nimbo_frog_both::service_launcher_parameter::ServiceParameterResponseExtra;
  auto generating = ServiceParameterResponseExtra::generate_response(std::move(hub));
  auto report = co_await std::move(generating);
  if (!report) co_return std::unexpected(std::move(report.error()));
  NATIVE_LOG_INFO("on_success_connected: {}", web_socket_basic::PacketDebugText::short_text(*report));
  co_return CrateVoid{};
}

// The connection of one attempt, up and reported (boxed: a race needs results it can default).
asio::awaitable<CrateResult<std::unique_ptr<WebSocketStream>>> open_connection(ClientDataStream stream) {
  auto request_wait = stream.into_client_request();
  auto request = co_await std::move(request_wait);
  if (!request) co_return std::unexpected(attempt_error(request.error().to_string()));
  auto connect_wait = connect_on_strand(std::move(*request));
  auto connection = co_await std::move(connect_wait);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  // On failure the connection is released unclosed with the attempt.
  auto reporting = on_success_connected(stream.hub());
  if (auto reported = co_await std::move(reporting); !reported) co_return std::unexpected(std::move(reported.error()));
  co_return std::move(*connection);
}

// The opening of one attempt raced against the stop: nothing once the stop came first. Run on the
// connection's strand, as every step of the opening then is: the race's winner cancels the other
// there, never while the other runs on another thread.
asio::awaitable<std::optional<CrateResult<std::unique_ptr<WebSocketStream>>>> open_unless_stopped(ClientDataStream stream) {
  auto opening = open_connection(std::move(stream));
  auto stop = ProcessStop::wait();
  auto opened = co_await (std::move(opening) || std::move(stop));
  if (opened.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(opened));
}

asio::awaitable<CrateVoid> pump(WebSocketStream stream, SharedPacketReceiver receiver, std::shared_ptr<ReceiveClosureList> closures) {
  // Dispatching only starts the closures' tasks.
  auto handler = web_socket_basic::immediate_receive_handler([closures = std::move(closures)](std::shared_ptr<ProtoPacketData> packet) {
    return TraitFromDataStreamPacket::client_receive_packet(std::move(*packet), *closures);
  });
  auto pumping = DataStreamSocket::connect_stream_socket_base(DataStreamSocket(std::move(stream)), std::move(receiver),
                                                               std::move(handler));
  co_return co_await std::move(pumping);
}

// What the requests waiting on an ended connection are told: the identity and the pump's failure.
std::string connection_end_cause(const ProtoClientInfo& identity, const CrateVoid& pumped) {
  std::string cause = "hub connection ended: " + TraitWebSocketClientDevice::debug_text(identity);
  if (!pumped) cause += ": " + pumped.error().to_string();
  return cause;
}

}  // namespace

asio::awaitable<CrateVoid> ClientDataStream::loop_connect_web_socket_server(ClientDataStream stream,
                                                                            SharedPacketReceiver receiver) {
  while (!ProcessStop::is_requested()) {
    auto attempt = connect_once(stream, receiver);
    if (auto attempted = co_await std::move(attempt); !attempted) NATIVE_LOG_ERROR("{}", attempted.error().to_string());
    auto pause = pause_unless_stopped();
    if (!co_await std::move(pause)) break;
  }
  co_return CrateVoid{};
}

asio::awaitable<CrateVoid> ClientDataStream::connect_once(ClientDataStream stream, SharedPacketReceiver receiver) {
  // Only the opening races the stop: the pump, on the same strand, ends on the stop by itself.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto opening = asio::co_spawn(strand, open_unless_stopped(stream), asio::use_awaitable);
  auto opened = co_await std::move(opening);
  if (!opened) co_return CrateVoid{};
  auto& connection = *opened;
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  stream.m_connections->connection_up();
  auto connected_log = log_connection_change("client start new connect: ", stream.m_hub, stream.m_identity);
  co_await std::move(connected_log);
  auto pumping = pump(std::move(**connection), std::move(receiver), stream.m_closures);
  auto pumped = co_await std::move(pumping);
  stream.m_connections->connection_ended(connection_end_cause(stream.m_identity, pumped));
  if (!pumped) NATIVE_LOG_ERROR("{}", pumped.error().to_string());
  auto ended_log = log_connection_change("client dis connected: ", stream.m_hub, stream.m_identity);
  co_await std::move(ended_log);
  co_return CrateVoid{};
}

asio::awaitable<CrateResult<ClientRequest>> ClientDataStream::into_client_request() const {
  auto path = TraitWebSocketClientDevice::into_path_url_string(m_identity);
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto url_wait = TraitWebSocketRemoteAddress::wss_url(m_hub);
  auto url = co_await std::move(url_wait);
  if (!url) co_return std::unexpected(std::move(url.error()));
  std::string uri = *url + "/" + *path;
  NATIVE_LOG_INFO("client request uri: {}", uri);
  auto request = parse_request(std::move(uri));
  // Only the hub of this process knows the token; a hub elsewhere refuses the collector's type.
  if (request && TraitWebSocketClientDevice::get_device_type(m_identity) == ProtoClientInfo::ZizudTencentLiveFaceCollector) {
    request->headers.emplace_back(web_socket_server::collector_token_header, web_socket_server::ServerWebSocket::collector_token());
  }
  co_return request;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client
