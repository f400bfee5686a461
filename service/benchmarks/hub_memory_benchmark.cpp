// The service's peak resident memory ("VmHWM") while many pages send it large messages at once
// that no reader takes: to an identity that is not connected, to a page that never reads, with
// the command in front of the routing fields, and to a type with no client online. A fresh
// service per case, with its default settings; every sender connects first, then all send at
// once, each two messages of varied text (of the MiB the second argument gives), then asks the hub
// a query whose answer says its messages were taken. "peak_growth_MiB" is the peak after the sends
// less the resident memory before (the peak is started afresh then).
// Beside the service of another build folder (NIMBO_BASELINE_BIN_DIR, a build of main, say).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"
#include "nimbo_test/service_launch_parameter.hpp"
#include "nimbo_test/spawned_output.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"
#include "proto_google_nimbo/web_socket/proto_packet_data.pb.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using business::parameter_launching::service_parameter::ServiceParameterResponse;
using command::command_data_to_target::CommandDataToTarget;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::TraitWebSocketClientDevice;
using web_socket::proto_client_info::ProtoClientInfo;
using web_socket::proto_packet_data::ProtoPacketData;

constexpr int messages_per_sender = 2;

fs::path bin_directory() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The service and the schema library of a build folder in a folder of their own.
fs::path service_in_folder(const fs::path& built, const std::string& name) {
  const fs::path folder = bin_directory().parent_path() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* file : {"service", "libnimbo-proto.so"}) fs::copy_file(built / file, folder / file);
  return folder / "service";
}

// The hub's port from the console report, reading the service's output until it comes.
std::optional<std::uint16_t> reported_port(int descriptor) {
  constexpr std::string_view open = "[launch-parameter]";
  constexpr std::string_view close = "[/launch-parameter]";
  std::string output;
  char buffer[65536];
  while (output.find(close) == std::string::npos) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  const auto from = output.find(open) + open.size();
  const std::string hex = output.substr(from, output.find(close) - from);
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  ServiceParameterResponse response;
  if (!response.ParseFromString(bytes)) return std::nullopt;
  return static_cast<std::uint16_t>(response.current_web_socket_listening_port());
}

// Starts the process's peak resident memory afresh from its resident memory now.
void reset_peak(pid_t pid) { std::ofstream(fmt::format("/proc/{}/clear_refs", pid)) << "5"; }

// "VmHWM" of the process, in MiB.
double peak_mib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

ProtoClientInfo page(std::string id, ProtoClientInfo::ProtoClientType type = ProtoClientInfo::VideoRenderWebpage) {
  return TraitWebSocketClientDevice::make(type, std::move(id));
}

using Stream = websocket::stream<tcp::socket>;

// A page connected to the hub; a small receive buffer when it is never to read.
std::unique_ptr<Stream> connected(asio::io_context& context, std::uint16_t port, const ProtoClientInfo& who, bool reads = true) {
  auto stream = std::make_unique<Stream>(context);
  auto& socket = stream->next_layer();
  socket.open(tcp::v4());
  if (!reads) socket.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
  socket.connect({asio::ip::address_v4::loopback(), port});
  stream->read_message_max(std::size_t{80} << 20);
  stream->binary(true);
  stream->handshake(fmt::format("127.0.0.1:{}", port), "/" + TraitWebSocketClientDevice::into_path_url_string(who).value());
  return stream;
}

enum class Case { offline_identity, page_never_reads, command_field_first, type_without_client };

// Field 10 holding a display message of varied text: the body every sender sends.
std::string command_field(std::size_t body_bytes) {
  std::string text(body_bytes, ' ');
  std::mt19937_64 random(47);
  for (auto& letter : text) letter = static_cast<char>('a' + random() % 26);
  CommandDataToTarget command;
  command.mutable_to_face_render_request_data()->mutable_a_display_message_10_request()->set_display_message(std::move(text));
  ProtoPacketData holder;
  *holder.mutable_to_target_data() = std::move(command);
  return holder.SerializePartialAsString();
}

// The routing fields of a sender's message: to the target, or to the type.
std::string header(const ProtoClientInfo& sender, std::uint16_t port, const std::string& context, Case kind, const ProtoClientInfo& target) {
  ProtoPacketData packet;
  *packet.mutable_client_info() = sender;
  packet.mutable_remote_info()->set_remote_type(web_socket::proto_remote_info::ProtoRemoteInfo::ProcessBinaryRouter);
  packet.mutable_remote_info()->mutable_port_info()->set_static_listening_port(port);
  packet.set_context_id(context);
  if (kind == Case::type_without_client) {
    packet.set_target_type_info(ProtoClientInfo::ElectronBrowserExt);
  } else if (context == "done") {
    *packet.mutable_target_remote_info() = packet.remote_info();
  } else {
    *packet.mutable_target_client_info() = target;
  }
  return packet.SerializePartialAsString();
}

// Sends the messages, then the query, and waits for its answer; a refusal ends it early.
void send_all(Stream& stream, const ProtoClientInfo& sender, std::uint16_t port, Case kind, const ProtoClientInfo& target,
              const std::string& body, const std::atomic<bool>& go) {
  while (!go) std::this_thread::yield();
  boost::system::error_code failed;
  for (int index = 0; index < messages_per_sender && !failed; ++index) {
    const std::string head = header(sender, port, fmt::format("m-{}", index), kind, target);
    const bool command_first = kind == Case::command_field_first;
    const std::array<asio::const_buffer, 2> pieces{asio::const_buffer(asio::buffer(command_first ? body : head)),
                                                   asio::const_buffer(asio::buffer(command_first ? head : body))};
    stream.write(pieces, failed);
  }
  if (failed) return;
  stream.write(asio::buffer(header(sender, port, "done", Case::offline_identity, target)), failed);
  boost::beast::flat_buffer answer;
  while (!failed) {
    stream.read(answer, failed);
    if (!failed && std::string_view(static_cast<const char*>(answer.data().data()), answer.size()).find("done") != std::string_view::npos) return;
    answer.consume(answer.size());
  }
}

void BM_HubMemoryWithSendersAtOnce(benchmark::State& state, Case kind, bool baseline) {
  const char* baseline_dir = std::getenv("NIMBO_BASELINE_BIN_DIR");
  if (baseline && (baseline_dir == nullptr || !fs::exists(fs::path(baseline_dir) / "service"))) {
    state.SkipWithError("NIMBO_BASELINE_BIN_DIR names no build folder with a service");
    return;
  }
  const auto senders = static_cast<int>(state.range(0));
  const fs::path program = service_in_folder(baseline ? fs::path(baseline_dir) : bin_directory(), baseline ? "hub-memory-baseline" : "hub-memory");
  const fs::path root = fs::temp_directory_path() / fmt::format("hub-memory-benchmark-{}", getpid());
  const std::string body = command_field(static_cast<std::size_t>(state.range(1)) << 20);
  double growth = 0;
  for (auto _ : state) {
    fs::remove_all(root);
    const nimbo_test::SpawnedOutput service = nimbo_test::spawn_with_output({program.string(), nimbo_test::service_launch_parameter(root)});
    const auto port = service.pid > 0 ? reported_port(service.output) : std::nullopt;
    if (!port) {
      state.SkipWithError("no console report");
      break;
    }
    // Its output is drained meanwhile, so that its records never block it.
    std::thread draining([descriptor = service.output] {
      char buffer[65536];
      while (::read(descriptor, buffer, sizeof buffer) > 0) {
      }
    });
    asio::io_context context;
    const auto target = page("memory-target");
    std::unique_ptr<Stream> silent;
    if (kind == Case::page_never_reads) silent = connected(context, *port, target, false);
    std::vector<std::unique_ptr<Stream>> streams;
    for (int index = 0; index < senders; ++index) streams.push_back(connected(context, *port, page(fmt::format("memory-sender-{}", index))));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reset_peak(service.pid);
    const double before = peak_mib(service.pid);
    std::atomic<bool> go{false};
    std::vector<std::thread> sending;
    for (int index = 0; index < senders; ++index) {
      sending.emplace_back([&, index] { send_all(*streams[index], page(fmt::format("memory-sender-{}", index)), *port, kind, target, body, go); });
    }
    go = true;
    for (auto& thread : sending) thread.join();
    growth += peak_mib(service.pid) - before;
    ::kill(service.pid, SIGTERM);
    draining.join();
    ::close(service.output);
    int status = 0;
    ::waitpid(service.pid, &status, 0);
  }
  state.counters["peak_growth_MiB"] = benchmark::Counter(growth, benchmark::Counter::kAvgIterations);
  fs::remove_all(root);
  fs::remove_all(program.parent_path());
}

void register_cases() {
  const std::pair<const char*, Case> cases[] = {{"offline_identity", Case::offline_identity},
                                                {"page_never_reads", Case::page_never_reads},
                                                {"command_field_first", Case::command_field_first},
                                                {"type_without_client", Case::type_without_client}};
  for (const bool baseline : {false, true}) {
    for (const auto& [name, kind] : cases) {
      benchmark::RegisterBenchmark(fmt::format("BM_HubMemoryWithSendersAtOnce/{}/{}", name, baseline ? "baseline_build" : "this_build").c_str(),
                                   [kind, baseline](benchmark::State& state) { BM_HubMemoryWithSendersAtOnce(state, kind, baseline); })
          ->Args({4, 32})
          ->Args({16, 32})
          ->Args({16, 48})
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

const bool registered = (register_cases(), true);

}  // namespace
