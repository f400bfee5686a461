// One packet between two clients through the hub, beside a plain Beast echo of the same bytes:
// round trips (latency) and one-way streams (packets per second), for small and large packets;
// the same with the process's own hub client (send queue, receive closures) at one end.

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_web_socket_launcher.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_native.hpp"
#include "nimbo_test/temporary_data_root.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace basic = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
namespace client = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client;
using asio::ip::tcp;
using Stream = websocket::stream<tcp::socket>;

constexpr std::size_t message_limit = std::size_t{80} << 20;

// The data root of this run, in the temporary directory (logging set up by a task stays there).
const std::string& data_root() {
  static const nimbo_test::TemporaryDataRoot root("hub-bench", false);
  return root.path();
}

std::uint16_t free_port() {
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

std::uint16_t hub_port() {
  static const std::uint16_t port = [] {
    (void)data_root();
    auto bridge = basic::WebSocketPortBridge::from_port(free_port());
    if (!nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server::ServerWebSocket::spawn_bind_task(bridge)) {
      std::abort();
    }
    auto bound = crossed_shared_zoviviroz::crossed_system_run_time::block_on(bridge->get_client_port());
    return bound.value();
  }();
  return port;
}

void tune(Stream& stream);

asio::awaitable<void> echo_session(tcp::socket socket) {
  Stream stream(std::move(socket));
  tune(stream);
  co_await stream.async_accept(asio::use_awaitable);
  beast::flat_buffer buffer;
  while (true) {
    co_await stream.async_read(buffer, asio::use_awaitable);
    co_await stream.async_write(buffer.data(), asio::use_awaitable);
    buffer.consume(buffer.size());
  }
}

asio::awaitable<void> echo_accept(tcp::acceptor& acceptor) {
  while (true) {
    // Each session on a strand of its own, as the hub's connections are.
    auto strand = asio::make_strand(acceptor.get_executor());
    auto socket = co_await acceptor.async_accept(strand, asio::use_awaitable);
    asio::co_spawn(strand, echo_session(tcp::socket(std::move(socket))), asio::detached);
  }
}

// A plain Beast echo server served by `threads` threads of its own.
std::uint16_t start_echo(int threads) {
  auto* context = new asio::io_context(threads);
  auto* acceptor = new tcp::acceptor(*context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::co_spawn(*context, echo_accept(*acceptor), asio::detached);
  for (int i = 0; i < threads; ++i) std::thread([context] { context->run(); }).detach();
  return acceptor->local_endpoint().port();
}

std::uint16_t echo_port() {
  static const std::uint16_t port = start_echo(1);
  return port;
}

// The same echo on as many threads as the runtime the hub runs on.
std::uint16_t echo_pool_port() {
  static const std::uint16_t port = start_echo(10);
  return port;
}

void tune(Stream& stream) {
  stream.next_layer().set_option(tcp::no_delay(true));
  stream.read_message_max(message_limit);
  stream.auto_fragment(true);
  stream.write_buffer_bytes(std::size_t{1} << 20);
  stream.binary(true);
}

// Forwards every message of the first connection of a pair to the second.
asio::awaitable<void> relay_pair(tcp::acceptor& acceptor) {
  while (true) {
    Stream from(co_await acceptor.async_accept(asio::use_awaitable));
    tune(from);
    co_await from.async_accept(asio::use_awaitable);
    Stream to(co_await acceptor.async_accept(asio::use_awaitable));
    tune(to);
    co_await to.async_accept(asio::use_awaitable);
    beast::flat_buffer buffer;
    while (true) {
      auto [read_failed, size] = co_await from.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (read_failed) break;
      auto [write_failed, written] = co_await to.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
      if (write_failed) break;
      buffer.consume(buffer.size());
    }
  }
}

// A plain Beast relay on a thread of its own: each two connections in a row make a pair.
std::uint16_t relay_port() {
  static const std::uint16_t port = [] {
    auto* context = new asio::io_context();
    auto* acceptor = new tcp::acceptor(*context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::co_spawn(*context, relay_pair(*acceptor), asio::detached);
    std::thread([context] { context->run(); }).detach();
    return acceptor->local_endpoint().port();
  }();
  return port;
}

struct Client {
  asio::io_context context;
  Stream stream{context};
  beast::flat_buffer buffer;

  Client(std::uint16_t port, const std::string& target) {
    stream.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    tune(stream);
    stream.handshake("127.0.0.1:" + std::to_string(port), target);
  }

  void send(const std::string& payload) { stream.write(asio::buffer(payload)); }
  std::size_t receive() {
    buffer.consume(buffer.size());
    return stream.read(buffer);
  }
};

std::string target_of(const basic::ProtoClientInfo& identity) {
  return "/" + basic::TraitWebSocketClientDevice::into_path_url_string(identity).value();
}

// A packet of about `size` bytes from one client to the other.
basic::ProtoPacketData packet_of(const basic::ProtoClientInfo& from, const basic::ProtoClientInfo& to, std::size_t size) {
  basic::ProtoPacketData packet;
  *packet.mutable_client_info() = from;
  packet.mutable_remote_info()->set_remote_type(basic::ProtoRemoteInfo::ProcessBinaryRouter);
  packet.mutable_remote_info()->mutable_port_info()->set_static_listening_port(hub_port());
  packet.set_context_id("bench");
  *packet.mutable_target_client_info() = to;
  packet.mutable_to_target_data()->mutable_to_face_render_request_data()->mutable_a_display_message_10_request()->set_display_message(
      std::string(size, 'p'));
  return packet;
}

// The same, encoded once.
std::string packet_bytes(const basic::ProtoClientInfo& from, const basic::ProtoClientInfo& to, std::size_t size) {
  return basic::TraitDataStreamPacket::to_msg(packet_of(from, to, size)).payload;
}

struct HubPair {
  basic::ProtoClientInfo a;
  basic::ProtoClientInfo b;
  Client first;
  Client second;
  std::string a_to_b;
  std::string b_to_a;

  explicit HubPair(std::size_t size)
      : a(make("bench-a")), b(make("bench-b")), first(hub_port(), target_of(a)), second(hub_port(), target_of(b)),
        a_to_b(packet_bytes(a, b, size)), b_to_a(packet_bytes(b, a, size)) {}

  static basic::ProtoClientInfo make(const std::string& stem) {
    static std::atomic<int> counter{0};
    return basic::TraitWebSocketClientDevice::make(basic::ProtoClientInfo::VideoRenderWebpage, stem + std::to_string(++counter));
  }
};

void set_counters(benchmark::State& state, std::size_t bytes_per_iteration, double packets_per_iteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_iteration));
  state.counters["packets_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * packets_per_iteration, benchmark::Counter::kIsRate);
}

// A to B and back through the hub: each iteration is one round trip of two routed packets.
void BM_HubRoundTrip(benchmark::State& state) {
  HubPair pair(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    pair.first.send(pair.a_to_b);
    pair.second.receive();
    pair.second.send(pair.b_to_a);
    benchmark::DoNotOptimize(pair.first.receive());
  }
  set_counters(state, 2 * pair.a_to_b.size(), 2);
}

void echo_round_trips(benchmark::State& state, std::uint16_t port) {
  HubPair pair(static_cast<std::size_t>(state.range(0)));
  Client client(port, "/");
  for (auto _ : state) {
    client.send(pair.a_to_b);
    benchmark::DoNotOptimize(client.receive());
  }
  set_counters(state, 2 * pair.a_to_b.size(), 2);
}

// The same bytes to a plain Beast echo on one thread and back.
void BM_EchoRoundTrip(benchmark::State& state) { echo_round_trips(state, echo_port()); }

// The same on ten threads with a strand per connection, the hub's threading.
void BM_EchoPoolRoundTrip(benchmark::State& state) { echo_round_trips(state, echo_pool_port()); }

// `send_one` sends without pause, at most a window ahead of `to`, which receives; each iteration
// is one message received.
void stream_into(benchmark::State& state, Client& to, const std::function<void()>& send_one, std::size_t bytes) {
  constexpr std::int64_t window = 16;
  std::atomic<bool> done{false};
  std::atomic<bool> finished{false};
  std::atomic<std::int64_t> sent{0};
  std::atomic<std::int64_t> received{0};
  std::thread sender([&] {
    while (!done.load()) {
      if (sent.load() - received.load() >= window) {
        std::this_thread::yield();
        continue;
      }
      ++sent;
      send_one();
    }
    finished = true;
  });
  for (auto _ : state) {
    to.receive();
    ++received;
  }
  done = true;
  // What is still on its way is read, so that the sender never stays blocked.
  while (!finished.load() || received.load() < sent.load()) {
    if (received.load() < sent.load()) {
      to.receive();
      ++received;
    } else {
      std::this_thread::yield();
    }
  }
  sender.join();
  set_counters(state, bytes, 1);
}

void stream_through(benchmark::State& state, Client& from, Client& to, const std::string& payload) {
  stream_into(state, to, [&] { from.send(payload); }, payload.size());
}

// A streams to B through the hub.
void BM_HubStream(benchmark::State& state) {
  HubPair pair(static_cast<std::size_t>(state.range(0)));
  stream_through(state, pair.first, pair.second, pair.a_to_b);
}

// A streams to B through a plain Beast relay.
void BM_RelayStream(benchmark::State& state) {
  HubPair pair(static_cast<std::size_t>(state.range(0)));
  const std::uint16_t port = relay_port();
  Client from(port, "/");
  Client to(port, "/");
  stream_through(state, from, to, pair.a_to_b);
}

void packet_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(100)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_HubRoundTrip)->Apply(packet_sizes);
BENCHMARK(BM_EchoRoundTrip)->Apply(packet_sizes);
BENCHMARK(BM_EchoPoolRoundTrip)->Apply(packet_sizes);
BENCHMARK(BM_HubStream)->Apply(packet_sizes);
BENCHMARK(BM_RelayStream)->Apply(packet_sizes);

boost::asio::awaitable<crossed_shared_zoviviroz::crossed_error_system::CrateVoid> answered(client::ClientWebSocketLauncher own,
                                                                                          client::DataStreamPacketClientSide packet) {
  basic::DataStreamPacketMeta meta{std::move(packet.meta.context_id), own.identity(), own.hub()};
  basic::DataStreamPacketContentToClientOnce back{std::move(packet.meta.self_device_id), std::move(packet.packet_content_message)};
  own.launch_packet(basic::TraitDataStreamPacket::from_meta_content(std::move(meta), std::move(back)));
  co_return crossed_shared_zoviviroz::crossed_error_system::CrateVoid{};
}

// The process's own hub client, connected once; its receive closure answers every packet, in a
// task of its own, with the same command back to the sender.
const client::ClientWebSocketLauncher& own_client() {
  static const client::ClientWebSocketLauncher launcher = [] {
    auto made = client::web_socket_client_connecting(basic::ProtoClientInfo::ElectronBrowserExt,
                                                     client::from_remote_type_static(basic::ProtoRemoteInfo::ProcessBinaryRouter, hub_port()));
    const client::ReceiveClosure answering([made](client::DataStreamPacketClientSide packet) { return answered(made, std::move(packet)); });
    if (!made.append_process_closure_connected(answering)) std::abort();
    return made;
  }();
  return launcher;
}

// A to the process's own client and its answer back: each iteration is one round trip of two
// routed packets, one received and one sent by the own client.
void BM_ClientRoundTrip(benchmark::State& state) {
  const auto& own = own_client();
  const auto page = HubPair::make("bench-page");
  Client first(hub_port(), target_of(page));
  const std::string to_own = packet_bytes(page, own.identity(), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    first.send(to_own);
    benchmark::DoNotOptimize(first.receive());
  }
  set_counters(state, 2 * to_own.size(), 2);
}

// The own client streams to B through the hub from its send queue.
void BM_ClientStream(benchmark::State& state) {
  const auto& own = own_client();
  const auto page = HubPair::make("bench-page");
  Client to(hub_port(), target_of(page));
  const auto packet = packet_of(own.identity(), page, static_cast<std::size_t>(state.range(0)));
  stream_into(state, to, [&] { own.launch_packet(basic::ProtoPacketData(packet)); }, basic::TraitDataStreamPacket::msg_size(packet));
}

BENCHMARK(BM_ClientRoundTrip)->Apply(packet_sizes);
BENCHMARK(BM_ClientStream)->Apply(packet_sizes);

}  // namespace

namespace {

// The hub's own work on one packet, without sockets: decode, split, rebuild, encode.
void BM_HubPacketCodec(benchmark::State& state) {
  HubPair pair(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto packet = basic::TraitDataStreamPacket::from_msg(basic::WebSocketMessage::binary(pair.a_to_b));
    auto split = basic::TraitDataStreamPacket::into_meta_content(std::move(*packet));
    auto rebuilt = basic::TraitDataStreamPacket::from_meta_content(std::move(split->first), std::move(split->second));
    benchmark::DoNotOptimize(basic::TraitDataStreamPacket::to_msg(rebuilt));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pair.a_to_b.size()));
}

BENCHMARK(BM_HubPacketCodec)->Apply(packet_sizes);

}  // namespace
