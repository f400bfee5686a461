/*
 * Runs the hub's WebSocket listener, from binding a port to the end of a client connection.
 * spawn_bind_task starts a loop that binds a port and accepts sockets until the process stops; an
 * accepted socket becomes a task that checks the HTTP request, upgrades it, registers the identity
 * online, pumps messages and registers it offline. Two process-wide records bound the load: an
 * atomic count of open connections and a locked queue of handshakes under way. A ticket covers the
 * handshake and a slot the upgraded connection, and both are given back by their destructors at
 * the latest.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_native.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <expected>
#include <iterator>
#include <list>
#include <mutex>
#include <random>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/future_adapters.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_socket.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/distributed_server.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_closure_once.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_setting.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using crossed_shared_zoviviroz::crossed_system_run_time::on_own_strand;
using crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using export_closure::SharedMemoryShared61ErrorLimited;
using web_socket_basic::DataStreamSocket;
using web_socket_basic::system_error_text;
using web_socket_basic::TraitWebSocketClientDevice;
using web_socket_basic::WebSocketPortBridgeArc;
using web_socket_basic::WebSocketStream;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Completions arrive as a tuple that starts with the error code instead of throwing, hence the
// structured bindings at the awaits below.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
// 64 << 20 is 67,108,864 bytes, the largest incoming message that configure lets a stream read.
constexpr std::size_t message_limit = std::size_t{64} << 20;
// Frames of at most 1 MiB: far below the 16 MiB that peers accept, without thousands per message.
constexpr std::size_t write_frame_size = std::size_t{1} << 20;
// 16,384 bytes for the request line and headers together; a longer header fails the read in
// upgrade.
constexpr std::uint32_t request_header_limit = 16 * 1024;

// Raised by HubConnectionSlot::try_take and lowered by the destructor of a slot that is still
// held, nowhere else.
std::atomic<std::size_t> g_live_connections{0};

using UpgradeRequest = http::request<http::string_body>;

// The slot travels with the stream, so the connection stays counted for as long as this object
// lives.
struct Upgraded {
  WebSocketStream stream;
  ProtoClientInfo identity;
  HubConnectionSlot slot;
};

// The ways a handshake fails, each counted under a text of its own.
enum class HandshakeFailure : std::uint8_t {
  unread_request,
  not_an_upgrade,
  host_refused,
  origin_refused,
  no_identity,
  reserved_type,
  upgrade_broken,
};

// Indexed by HandshakeFailure: texts without the request's particulars, so a flood of any kind
// is one entry of the rate-limited logger.
constexpr std::string_view handshake_failure_texts[] = {
    "server: handshake failed: the request could not be read",
    "server: handshake refused: not a WebSocket upgrade",
    "server: handshake refused: host not allowed",
    "server: handshake refused: origin not allowed",
    "server: handshake refused: no valid client identity in the path",
    "server: handshake refused: the collector's client type without its token",
    "server: handshake failed: the upgrade did not complete",
};

// upgrade_broken has the value 6, so seven texts are needed. A kind added before it without a text
// stops the build; the order of the texts is not checked and has to follow the enum by hand.
static_assert(std::size(handshake_failure_texts) == static_cast<std::size_t>(HandshakeFailure::upgrade_broken) + 1);

// The error side of UpgradeResult. The value side is either an Upgraded or an empty optional,
// which means that no slot was free and that this has been logged already.
struct FailedHandshake {
  HandshakeFailure kind;
  CrateError error;
};

using UpgradeResult = std::expected<std::optional<Upgraded>, FailedHandshake>;

std::unexpected<FailedHandshake> failed_handshake(HandshakeFailure kind, CrateError error) {
  return std::unexpected(FailedHandshake{kind, std::move(error)});
}

using LaunchLogLevel = business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum;

void log_peer_driven(std::string_view text, LaunchLogLevel level, std::string_view whole) {
  // When the limited logger itself reports an error, that error goes to the base log, so the
  // failure to log leaves a trace.
  if (auto kept = SharedMemoryShared61ErrorLimited::log_with_level_limited(text, level, whole); !kept) {
    BaseLogBuilder::log_message_for_error(kept.error().to_string());
  }
}

}  // namespace

void log_refusal_limited(const std::string& text) {
  log_peer_driven(text, business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum_Warn, {});
}

void log_peer_failure_limited(std::string_view text, std::string_view whole) {
  log_peer_driven(text, business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum_Error, whole);
}

namespace {

void log_handshake_failure(const FailedHandshake& failed) {
  log_peer_failure_limited(handshake_failure_texts[static_cast<std::size_t>(failed.kind)], failed.error.to_string());
}

// Names the limit and no peer, so the early check in accept_loop and the later one in upgrade
// produce the same text and count as one entry.
std::string connections_full_text(std::size_t limit) {
  return fmt::format("server: {} connections open, closing new ones", limit);
}

std::string lower(std::string_view text) {
  std::string lowered(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char can give for bytes above 127.
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// Why the request's peer may not join, if it may not: only this machine's own names with this
// port as Host ...
std::optional<std::string> host_refusal(const UpgradeRequest& request, std::uint16_t port) {
  // A missing Host reads as an empty string and is refused. With port 8080 "LocalHost:8080"
  // passes, while "localhost" without its port does not.
  const std::string host = lower(request[http::field::host]);
  if (host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port)) return std::nullopt;
  // The {:?} format quotes the header value and escapes control characters, so what the peer sent
  // stays on one line.
  return fmt::format("host not allowed: {:?}", std::string(request[http::field::host]));
}

// ... and no Origin or one of the allowed ones (a web page of any site would carry its own).
std::optional<std::string> origin_refusal(const UpgradeRequest& request, const ServerWebSocketSetting& setting) {
  const auto origin = request.find(http::field::origin);
  if (origin == request.end()) return std::nullopt;
  const std::string offered = lower(origin->value());
  for (const auto& allowed : setting.allowed_origins) {
    // The whole value is compared without regard to case; there is no prefix or wildcard match.
    if (offered == lower(allowed)) return std::nullopt;
  }
  return fmt::format("origin not allowed: {:?}", std::string(origin->value()));
}

bool same_secret(std::string_view offered, std::string_view kept) {
  // Compares without stopping at the first difference, so the time taken does not tell how much of
  // the token matched. The length flag is needed for a longer offer: "abc" against "ab" agrees in
  // both compared bytes and differs by size alone. A shorter offer is filled up with zeros, which
  // keeps the index in range.
  unsigned char differ = offered.size() == kept.size() ? 0 : 1;
  for (std::size_t at = 0; at < kept.size(); ++at) differ |= static_cast<unsigned char>(kept[at] ^ (at < offered.size() ? offered[at] : 0));
  return differ == 0;
}

// The collector's identity is the process's own: any other claimant of its type is refused.
std::optional<std::string> identity_refusal(const UpgradeRequest& request, const ProtoClientInfo& identity) {
  // Other client types pass without a token; the header is looked at for the collector's type
  // alone.
  if (TraitWebSocketClientDevice::get_device_type(identity) != ProtoClientInfo::ZizudTencentLiveFaceCollector) return std::nullopt;
  const auto offered = request.find(collector_token_header);
  if (offered != request.end() && same_secret(offered->value(), ServerWebSocket::collector_token())) return std::nullopt;
  return "the collector's client type is reserved to the service's own collector";
}

asio::awaitable<void> answer_refusal(beast::tcp_stream& stream, const UpgradeRequest& request, http::status status,
                                     std::string reason) {
  http::response<http::string_body> response{status, request.version()};
  response.set(http::field::content_type, "text/plain");
  // A refused peer gets no second request on this connection.
  response.keep_alive(false);
  response.body() = std::move(reason);
  // Has to follow the body, since it sets Content-Length from the body's size.
  response.prepare_payload();
  // The write's result is not looked at: the handshake ends the same way whether or not the peer
  // received the answer.
  co_await http::async_write(stream, response, tuple_awaitable);
}

// Answers 403 with the reason and fails the handshake with it.
asio::awaitable<UpgradeResult> refuse_peer(beast::tcp_stream& stream, const UpgradeRequest& request, HandshakeFailure kind,
                                           std::string reason) {
  // The error copies the reason before the next line moves it into the response.
  auto error = CrateError::located("ServerWebClosureOnce error: peer refused: " + reason);
  co_await answer_refusal(stream, request, http::status::forbidden, std::move(reason));
  co_return failed_handshake(kind, std::move(error));
}

CrateError handshake_error(const boost::system::error_code& failed) {
  return CrateError::located("ServerWebClosureOnce error: " + system_error_text(failed));
}

// Has to run before async_accept, because the handshake time limit set here governs the accept
// itself.
void configure(WebSocketStream& stream, const ServerWebSocketSetting& setting) {
  // Switches off the deadline that upgrade set on the TCP stream. It would otherwise keep running
  // under the upgraded connection; from here on the WebSocket stream's own timeouts apply.
  beast::get_lowest_layer(stream).expires_never();
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = setting.handshake_time_limit;
  timeout.idle_timeout = setting.idle_time_limit;
  // A quiet peer is pinged before the idle limit runs out, so one that still answers stays
  // connected while a dead one times out.
  timeout.keep_alive_pings = true;
  stream.set_option(timeout);
  stream.read_message_max(message_limit);
  // Fragmenting uses the write buffer's size as its bound, so the two settings belong together: an
  // uncompressed 3 MiB message leaves in at least three frames.
  stream.auto_fragment(true);
  stream.write_buffer_bytes(write_frame_size);
}

// The checked server handshake: the request is read, its peer checked, its path read by the
// closure; refusals are answered with 400 or 403 before any upgrade, and with 503 when every
// connection is taken (nothing then: the refusal is logged rate-limited).
asio::awaitable<UpgradeResult> upgrade(tcp::socket socket) {
  const auto setting = ServerWebSocketSetting::current();
  boost::system::error_code ignored;
  // Read before the socket moves into the stream. This is the listener's port, which host_refusal
  // expects in the Host header; if it cannot be read it is 0 and ordinary Host values fail that
  // check.
  const std::uint16_t port = socket.local_endpoint(ignored).port();
  beast::tcp_stream stream(std::move(socket));
  // One deadline covers reading the request and writing a refusal on this stream, so a peer that
  // sends or reads slowly cannot stretch the handshake.
  stream.expires_after(setting->handshake_time_limit);

  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(request_header_limit);
  // An upgrade request carries no body; one that announces a body fails the read and counts as
  // unread_request.
  parser.body_limit(0);
  auto [read_failed, read_size] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
  (void)read_size;
  // No answer is written here, as there is no complete request to answer.
  if (read_failed) co_return failed_handshake(HandshakeFailure::unread_request, handshake_error(read_failed));
  UpgradeRequest request = parser.release();

  if (!websocket::is_upgrade(request)) {
    // The implementation's own refusal (400) and error.
    WebSocketStream refused(std::move(stream));
    auto [failed] = co_await refused.async_accept(request, tuple_awaitable);
    // The fallback code gives the failure an error text even if the accept were to report none.
    co_return failed_handshake(HandshakeFailure::not_an_upgrade,
                               handshake_error(failed ? failed : websocket::error::no_connection_upgrade));
  }
  if (auto refusal = host_refusal(request, port)) {
    co_return co_await refuse_peer(stream, request, HandshakeFailure::host_refused, std::move(*refusal));
  }
  if (auto refusal = origin_refusal(request, *setting)) {
    co_return co_await refuse_peer(stream, request, HandshakeFailure::origin_refused, std::move(*refusal));
  }

  auto [sender, receiver] = crossed_shared_zoviviroz::crossed_system_run_time::oneshot_channel<ProtoClientInfo>();
  ServerWebClosureOnce closure(std::move(sender));
  // Runs to its end before the receiver is awaited: the sender has by then either sent the
  // identity or been destroyed, so the wait below has its outcome ready and cannot hang on the
  // closure.
  closure(request.target());
  auto handed_wait = receiver.recv();
  auto handed = co_await std::move(handed_wait);
  if (!handed) {
    auto error = CrateError::located(
        fmt::format("rx.await error: {}", crossed_shared_zoviviroz::crossed_system_run_time::recv_error_text(handed.error())));
    // The closed hand-over says just that nothing came; the closure's refusal adds why. Both go to
    // the log, while the peer is told a fixed text.
    if (auto refusal = closure.take_refusal()) error = std::move(error).err(std::move(*refusal));
    co_await answer_refusal(stream, request, http::status::bad_request, "no valid client identity in the path");
    co_return failed_handshake(HandshakeFailure::no_identity, std::move(error));
  }
  if (auto refusal = identity_refusal(request, *handed)) {
    co_return co_await refuse_peer(stream, request, HandshakeFailure::reserved_type, std::move(*refusal));
  }

  // Taken after the checks, so refused peers never use up a connection. Until the return below the
  // slot is a local, and a failed accept gives it back.
  auto slot = HubConnectionSlot::try_take(setting->max_connections);
  if (!slot) {
    log_refusal_limited(connections_full_text(setting->max_connections));
    co_await answer_refusal(stream, request, http::status::service_unavailable, "every connection is taken");
    co_return std::nullopt;
  }

  WebSocketStream upgraded(std::move(stream));
  configure(upgraded, *setting);
  auto [accept_failed] = co_await upgraded.async_accept(request, tuple_awaitable);
  if (accept_failed) co_return failed_handshake(HandshakeFailure::upgrade_broken, handshake_error(accept_failed));
  co_return Upgraded{std::move(upgraded), std::move(*handed), std::move(*slot)};
}

std::string peer_text(const tcp::socket& socket) {
  boost::system::error_code failed;
  const auto peer = socket.remote_endpoint(failed);
  // A peer that has already gone makes remote_endpoint fail; the error becomes part of the text
  // instead of an exception.
  if (failed) return "Err(" + system_error_text(failed) + ")";
  return fmt::format("{}:{}", peer.address().to_string(), peer.port());
}

// Accept failures that leave the listener sound: the process or system is short of descriptors
// or memory, or a peer gave up before it was accepted.
bool is_transient(const boost::system::error_code& failed) {
  using boost::system::errc::errc_t;
  static constexpr errc_t transient[] = {errc_t::too_many_files_open, errc_t::too_many_files_open_in_system,
                                         errc_t::connection_aborted, errc_t::no_buffer_space, errc_t::not_enough_memory};
  // Comparing with portable conditions lets the platform's own codes match, for example EMFILE
  // with too_many_files_open.
  return std::ranges::any_of(transient, [&](errc_t code) { return failed == boost::system::errc::make_error_condition(code); });
}

void spawn_connection(tcp::socket socket, HubHandshakeTicket ticket) {
  // The connection runs on its socket's strand: the stream's timers and both of its loops then
  // never touch it at once.
  const auto strand = socket.get_executor();
  // Creating the coroutine runs none of it yet; the socket and ticket move into its frame and wait
  // there until it is started on the strand.
  auto connection = ServerWebSocket::accept_listener(std::move(socket), std::move(ticket));
  auto spawned = ConstRunTimeNative::spawn_future_result(asio::co_spawn(strand, std::move(connection), asio::use_awaitable));
  // A failed start costs this one connection; the accept loop goes on to the next.
  if (!spawned) {
    const std::string text = spawned.error().to_string();
    BaseLogBuilder::log_message_for_error(text);
    NIMBO_LOG_ERROR("{}", text);
  }
}

// Where a new connection runs: a strand on the runtime's next lane, so that a packet handed from
// one connection's reader to another's writer wakes one thread, not a pool; on the workers when
// the lanes cannot start.
asio::any_io_executor connection_executor(tcp::acceptor& acceptor) {
  auto lane = ConstRunTimeNative::lane_executor();
  // Each call makes a new strand, so connections that share a lane still have their steps ordered
  // separately.
  if (lane) return asio::make_strand(*lane);
  static std::once_flag reported;
  // The fallback applies to each connection while the lanes are missing, but it is reported once
  // per process.
  std::call_once(reported, [&] { NIMBO_LOG_ERROR("connections run on the runtime's workers: {}", lane.error().to_string()); });
  return asio::make_strand(acceptor.get_executor());
}

// Ends with success when the accept is cancelled and with an error when the listener is no longer
// usable; the error sends bind_forever on to another set-up.
asio::awaitable<CrateVoid> accept_loop(tcp::acceptor& acceptor) {
  bool transient_reported = false;
  while (true) {
    // The socket gets its executor before the accept, so the accepted connection belongs to its
    // own strand from the start, not to the acceptor's executor.
    tcp::socket socket(connection_executor(acceptor));
    auto [failed] = co_await acceptor.async_accept(socket, tuple_awaitable);
    // Cancelled: the process is stopping.
    if (failed == asio::error::operation_aborted) co_return CrateVoid{};
    // Read anew after each accept, so the limits used are the ones current at that moment.
    const auto setting = ServerWebSocketSetting::current();
    if (failed && is_transient(failed)) {
      // One warning per run of failures: five in a row log once, and the next successful accept
      // clears the flag. The pause keeps the loop from spinning while descriptors or memory are
      // short.
      if (!transient_reported) NIMBO_LOG_WARN("listener accept paused: {}", system_error_text(failed));
      transient_reported = true;
      auto pause = CrossedAsyncSleep::from_duration(setting->accept_retry_pause);
      co_await std::move(pause);
      continue;
    }
    if (failed) {
      boost::system::error_code ignored;
      // Closing first releases the port before the caller sets up a new listener.
      acceptor.close(ignored);
      auto error = CrateError::located("listener accept error: " + system_error_text(failed));
      NIMBO_LOG_ERROR("{}", error.to_string());
      co_return std::unexpected(std::move(error));
    }
    transient_reported = false;
    // Packets are small messages as often as large ones: no waiting for more to fill a segment.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // An early look that saves the handshake; leaving the iteration closes the socket without an
    // HTTP answer. It reserves nothing, so several handshakes may pass it with one place left, and
    // try_take in upgrade decides between them.
    if (HubConnectionSlot::live() >= setting->max_connections) {
      log_refusal_limited(connections_full_text(setting->max_connections));
      continue;
    }
    // Entered here and not in the spawned task, so the queue follows the order of the accepts and
    // the limit already holds before the task first runs.
    auto entered = HubHandshakeTicket::enter(socket, setting->max_handshakes);
    if (!entered) {
      log_refusal_limited("server: a handshake cannot be watched, closing it: " + entered.error().to_string());
      continue;
    }
    if (entered->dropped_oldest) {
      log_refusal_limited(fmt::format("server: {} handshakes under way, dropping the oldest", setting->max_handshakes));
    }
    spawn_connection(std::move(socket), std::move(entered->ticket));
  }
}

asio::awaitable<CrateVoid> bind_forever(ArcWebSocketPortBridge bridge) {
  const std::uint64_t handle = WebSocketPortBridgeArc::create_dynamic_pointer(bridge);
  // Divides the run of failures below, so the window has to hold at least one port.
  const std::size_t window = bridge->port_window().info().size;
  std::uint64_t count = 0;
  std::size_t failed_in_row = 0;
  while (!ProcessStop::is_requested()) {
    ++count;
    bool bound = false;
    // With a window of 3, rounds 1 to 3 log their own errors. The third failure makes the count 3,
    // which writes the summary and pauses; rounds 4 to 6 are quiet and end in the next summary. A
    // successful bind sets the count back to 0 and makes later rounds speak again.
    const bool quiet = failed_in_row >= window;
    auto set_up = ServerWebSocket::bind_loop_closure(handle, count, quiet, bound);
    auto ended = co_await std::move(set_up);
    // Goes by whether a port was bound, not by how the round ended: a listener that bound and
    // failed later starts a new run and is replaced without a pause.
    failed_in_row = bound ? 0 : failed_in_row + 1;
    if (!ended && !quiet) NIMBO_LOG_ERROR("{}", ended.error().to_string());
    if (failed_in_row != 0 && failed_in_row % window == 0) {
      const auto pause = ServerWebSocketSetting::current()->window_retry_pause;
      NIMBO_LOG_ERROR("ServerWebSocket bind window failed: none of {} ports from {} could be bound, next try in {} ms, last: {}",
                      window, bridge->port_window().info().first, pause.count(),
                      ended ? std::string("Ok(())") : ended.error().to_string());
      auto sleep = CrossedAsyncSleep::from_duration(pause);
      co_await std::move(sleep);
    }
  }
  co_return CrateVoid{};
}

// The bind loop and the stop wait race on a strand of their own: the one that ends first cancels
// the other, which must not be running on another worker meanwhile.
asio::awaitable<CrateVoid> bind_until_stop(ArcWebSocketPortBridge bridge) {
  auto binding = bind_forever(std::move(bridge));
  auto stop = ProcessStop::wait();
  auto race = on_own_strand(std::move(binding) || std::move(stop));
  // The result of the race is dropped; the task reports success whichever side ended first.
  co_await std::move(race);
  co_return CrateVoid{};
}

}  // namespace

// Checks and counts in one atomic step. A failed exchange reloads live, so the limit is tested
// again before another try: with limit 2 and one open, two callers may both read 1, but the loser
// then sees 2 and gets nothing. Spurious failures of the weak exchange just loop.
std::optional<HubConnectionSlot> HubConnectionSlot::try_take(std::size_t limit) {
  std::size_t live = g_live_connections.load(std::memory_order_relaxed);
  do {
    if (live >= limit) return std::nullopt;
  } while (!g_live_connections.compare_exchange_weak(live, live + 1, std::memory_order_acq_rel));
  return HubConnectionSlot();
}

std::size_t HubConnectionSlot::live() { return g_live_connections.load(std::memory_order_acquire); }

HubConnectionSlot::~HubConnectionSlot() {
  // A moved-from slot has m_held false, so a slot passed from upgrade to the connection is given
  // back once, by its last holder.
  if (m_held) g_live_connections.fetch_sub(1, std::memory_order_acq_rel);
}

// The socket of a handshake under way, watched through a descriptor of its own: a drop shuts the
// socket down however far its handshake has gone, and never touches a descriptor number that a
// handshake already ended has given back.
struct HubHandshakeTicket::Watch {
  // Takes ownership of the descriptor, which the destructor closes.
  explicit Watch(int watched) : descriptor(watched) {}
  // A copy would close the same descriptor number twice, the second time perhaps after it had been
  // given to another file.
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { ::close(descriptor); }

  const int descriptor;
  // Atomic because the ticket reads it without taking the registry's lock.
  std::atomic<bool> dropped{false};
  // Guarded by the registry's lock.
  bool queued = false;
  // Meaningful while queued is true. List iterators survive the removal of other entries, so a
  // ticket can take itself out of the middle without a search.
  std::list<std::shared_ptr<Watch>>::iterator place;
};

namespace {

// The handshakes under way, oldest first.
struct PendingHandshakes {
  std::mutex lock;
  std::list<std::shared_ptr<HubHandshakeTicket::Watch>> queue;
};

PendingHandshakes& pending_handshakes() {
  // Never destroyed, so a ticket that ends while the process exits still finds a valid lock and
  // queue.
  static auto* const pending = new PendingHandshakes();
  return *pending;
}

}  // namespace

CrateResult<HubHandshakeTicket::Entered> HubHandshakeTicket::enter(tcp::socket& socket, std::size_t limit) {
  // A second descriptor for the same open socket, so a shutdown through it reaches the connection.
  // The close-on-exec flag keeps it out of programs the process starts.
  const int watched = ::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (watched < 0) return located_error("handshake watch error: " + std::error_code(errno, std::generic_category()).message());
  auto watch = std::make_shared<Watch>(watched);
  std::shared_ptr<Watch> oldest;
  {
    auto& pending = pending_handshakes();
    const std::lock_guard guard(pending.lock);
    // A limit of 0 is treated as 1, so a newcomer is admitted either way. With limit 2 and the
    // queue [a, b], c drops a and leaves [b, c]; one entry drops at most one handshake.
    if (!pending.queue.empty() && pending.queue.size() >= std::max<std::size_t>(limit, 1)) {
      oldest = std::move(pending.queue.front());
      pending.queue.pop_front();
      // Tells the dropped ticket's leave that its place in the list is gone.
      oldest->queued = false;
      // Set before the socket is shut down, so the handshake that fails because of the shutdown
      // already finds itself marked as dropped. The shutdown itself waits until the lock is
      // released.
      oldest->dropped.store(true);
    }
    // Place and flag are set under the same lock as the insertion, so another enter cannot pop
    // this entry before both are valid.
    watch->place = pending.queue.insert(pending.queue.end(), watch);
    watch->queued = true;
  }
  // The watch held here keeps its descriptor open until the shutdown has been made.
  if (oldest) ::shutdown(oldest->descriptor, SHUT_RDWR);
  // dropped_oldest lets the accept loop log the drop, since the dropped connection stays silent
  // about it.
  return Entered{HubHandshakeTicket(std::move(watch)), oldest != nullptr};
}

// Once leave has let go of the watch, the answer comes from the copy it kept.
bool HubHandshakeTicket::dropped() const { return m_watch ? m_watch->dropped.load() : m_dropped; }

void HubHandshakeTicket::leave() {
  // Makes a repeated call harmless: the destructor calls leave again after an explicit one, and a
  // moved-from ticket has no watch at all.
  if (!m_watch) return;
  {
    auto& pending = pending_handshakes();
    const std::lock_guard guard(pending.lock);
    // If a newer handshake has already popped this entry, its place is no longer valid and must
    // not be erased.
    if (m_watch->queued) {
      pending.queue.erase(m_watch->place);
      m_watch->queued = false;
    }
  }
  // The watching descriptor goes with the handshake: it would keep the connection's socket open.
  m_dropped = m_watch->dropped.load();
  // Usually closes the watching descriptor; if an enter is just shutting this socket down, its
  // shared pointer keeps the descriptor open until that is done.
  m_watch.reset();
}

HubHandshakeTicket::~HubHandshakeTicket() { leave(); }

const std::string& ServerWebSocket::collector_token() {
  // Made on the first call, once even if threads race for it, and unchanged afterwards. Eight
  // 32-bit words of eight hex digits give 64 characters; the zero padding keeps the length fixed,
  // so 255 becomes "000000ff".
  static const std::string token = [] {
    std::random_device source;
    std::string made;
    for (int word = 0; word < 8; ++word) made += fmt::format("{:08x}", source());
    return made;
  }();
  return token;
}

asio::awaitable<CrateVoid> ServerWebSocket::accept_listener(tcp::socket stream, HubHandshakeTicket ticket) {
  // The connection's every step runs on its socket's strand: the handshake's timer, reads and
  // writes never run at once.
  auto strand = stream.get_executor();
  // spawn_connection has already started this coroutine on the same strand; the inner spawn
  // upholds the rule for a caller that runs it on another executor.
  co_return co_await asio::co_spawn(strand, connection_on_strand(std::move(stream), std::move(ticket)), asio::use_awaitable);
}

asio::awaitable<CrateVoid> ServerWebSocket::connection_on_strand(tcp::socket stream, HubHandshakeTicket ticket) {
  // The peer's address has to be read here, before the socket moves into the upgrade.
  NIMBO_LOG_TRACE("server accept new stream: {}", peer_text(stream));
  auto upgrading = upgrade(std::move(stream));
  auto result = co_await std::move(upgrading);
  // Comes before the pump, so newer handshakes cannot drop an established connection and its place
  // in the queue is free. It also fixes the answer of dropped() for the check below.
  ticket.leave();
  // A failed handshake is counted by the rate-limited logger, not recorded as the task's error; a
  // dropped one ends by the drop, counted already.
  if (!result) {
    if (!ticket.dropped()) log_handshake_failure(result.error());
    co_return CrateVoid{};
  }
  // No slot was free; upgrade has already logged this and answered with 503.
  if (!*result) co_return CrateVoid{};
  // A reference into result, which lives until this coroutine ends. The slot inside it therefore
  // counts the connection through the pump and the offline registration.
  auto& upgraded = **result;
  const ProtoClientInfo identity = std::move(upgraded.identity);
  const std::string shown = TraitWebSocketClientDevice::debug_text(identity);

  // The identity goes online before its queue is fetched and the pump starts. The claim's serial
  // is kept for the offline call, so that call names this very registration and not merely the
  // identity.
  auto claim = web_socket_distributed::once_ref_cell_server_device_online(identity);
  NIMBO_LOG_INFO("server: client online: {}", shown);
  auto queue = web_socket_distributed::once_ref_cell_server_msg_distributed(identity);
  auto pump = DataStreamSocket::connect_stream_socket_server(DataStreamSocket(std::move(upgraded.stream)),
                                                             std::move(queue.receiver), identity, std::move(claim.replaced));
  auto pumped = co_await std::move(pump);
  // Logged and not returned, so the offline registration below still runs and the task ends with
  // success.
  if (!pumped) NIMBO_LOG_ERROR("offline error: {}", pumped.error().to_string());
  // Lets go of what is left of the queue, whose receiver went to the pump, before the identity is
  // registered offline.
  queue = {};
  web_socket_distributed::once_ref_cell_server_device_offline(identity, claim.connection_serial);
  NIMBO_LOG_INFO("server: client offline: {}", shown);
  co_return CrateVoid{};
}

CrateResult<tcp::acceptor> ServerWebSocket::bind_port(const tcp::endpoint& address) {
  auto executor = ConstRunTimeNative::executor();
  if (!executor) return std::unexpected(std::move(executor.error()));
  tcp::acceptor acceptor(*executor);
  boost::system::error_code failed;
  // Captures the error code by reference, so it reports whichever step below failed last. The
  // local acceptor is closed by its destructor on these returns.
  const auto refuse = [&] { return located_error("bind_port error: " + system_error_text(failed)); };
  if (acceptor.open(address.protocol(), failed)) return refuse();
  // Has to stand between open and bind: it needs an open socket and affects the bind. It lets a
  // port be bound again while old connections on it are still in TIME_WAIT.
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), failed)) return refuse();
  if (acceptor.bind(address, failed)) return refuse();
  if (acceptor.listen(tcp::acceptor::max_listen_connections, failed)) return refuse();
  return acceptor;
}

asio::awaitable<CrateVoid> ServerWebSocket::bind_loop_closure(std::uint64_t handle, std::uint64_t count, bool quiet,
                                                             bool& bound) {
  // The bridge is looked up from its handle in each round, and a failed lookup ends the round with
  // bound still false, counting as a failed bind.
  auto bridge = WebSocketPortBridgeArc::from_dynamic_pointer(handle);
  if (!bridge) co_return std::unexpected(std::move(bridge.error()));
  auto address = WebSocketPortBridgeArc::generate_web_socket_server(*bridge, handle);
  if (!address) co_return std::unexpected(std::move(address.error()));
  if (!quiet) {
    NIMBO_LOG_DEBUG("ServerWebSocket bind_loop_closure process: {}:{}, count: {}", address->address().to_string(),
                    address->port(), count);
  }
  auto acceptor = bind_port(*address);
  if (!acceptor) co_return std::unexpected(std::move(acceptor.error()));
  // The lanes start before the port is known, not on the accept path.
  (void)ConstRunTimeNative::lane_executor();
  // Set once the listener exists and before the accept loop, so bind_forever sees the success even
  // if that loop later ends in an error. The client port is published after listen, so a client
  // that reads it finds a port that already queues connections.
  bound = true;
  (*bridge)->set_client_port(address->port());
  // The loop holds the acceptor by reference; awaiting it here keeps the acceptor in this frame
  // alive for as long as the loop runs.
  auto accepting = accept_loop(*acceptor);
  co_return co_await std::move(accepting);
}

asio::awaitable<CrateVoid> ServerWebSocket::bind_task(ArcWebSocketPortBridge bridge) {
  // Not a coroutine itself: it returns the awaitable unstarted, and nothing is bound until
  // somebody awaits or spawns it.
  return bind_until_stop(std::move(bridge));
}

CrateVoid ServerWebSocket::spawn_bind_task(ArcWebSocketPortBridge bridge) {
  // The result tells whether the task could be started; bind failures come later and reach the
  // log, not this caller.
  return ConstRunTimeNative::spawn_future_result(bind_task(std::move(bridge)));
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server
