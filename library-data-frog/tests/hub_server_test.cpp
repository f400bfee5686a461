#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_message.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/distributed_server.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_setting.hpp"
#include "nimbo_test/descriptors_exhausted.hpp"
#include "support/hub_test_support.hpp"

namespace {

// The highest value `read` gives until stopped, sampled on a thread of its own.
class PeakSampler {
 public:
  explicit PeakSampler(std::function<std::size_t()> read)
      : m_thread([this, read = std::move(read)] {
          while (!m_done) {
            m_most = std::max(m_most.load(), read());
            std::this_thread::yield();
          }
        }) {}
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;
  ~PeakSampler() { (void)stop(); }

  // Ends the sampling (once); the peak.
  std::size_t stop() {
    if (m_thread.joinable()) {
      m_done = true;
      m_thread.join();
    }
    return m_most;
  }

 private:
  std::atomic<bool> m_done{false};
  std::atomic<std::size_t> m_most{0};
  // Last: it starts once the counters are made.
  std::thread m_thread;
};

using namespace hub_test;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::TraitWebSocketClientDevice;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::TraitDataStreamPacket;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed::once_ref_cell_server_distributed;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed::once_ref_cell_server_msg_distributed;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server::collector_token_header;
using nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server::HubConnectionSlot;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server::ServerWebSocket;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server::ServerWebSocketSetting;
using ::testing::HasSubstr;

const bool environment = install_hub_test_environment();

// One hub for the whole program; every test uses identities of its own.
const RunningHub& hub() {
  static const RunningHub running = start_hub();
  return running;
}

ProtoRemoteInfo hub_remote() { return static_remote(hub().port); }

std::string online_record(const ProtoClientInfo& who) { return "server: client online: " + TraitWebSocketClientDevice::debug_text(who); }
std::string offline_record(const ProtoClientInfo& who) { return "server: client offline: " + TraitWebSocketClientDevice::debug_text(who); }

TestClient must_connect(const ProtoClientInfo& who, TestClient::Options options = {}) {
  const std::size_t earlier = record_count(online_record(who));
  auto client = TestClient::connect(hub().port, who, std::move(options));
  if (!client) throw std::runtime_error("connect failed: " + client.error());
  // The identity is online once this connection's record is written.
  if (!eventually([&] { return record_count(online_record(who)) > earlier; })) {
    throw std::runtime_error("never online: " + online_record(who));
  }
  return std::move(*client);
}

// The "offline error: " record of the identity's first leave, once it has left; none when it
// left without an error or did not leave within the limit.
std::optional<std::string> leave_error(const ProtoClientInfo& who) {
  if (!wait_for_record(offline_record(who))) return std::nullopt;
  const auto messages = log_messages();
  const auto offline = std::find(messages.begin(), messages.end(), offline_record(who));
  // Records of other connections may come in between; this connection's error names none of them.
  for (auto at = offline; at != messages.begin();) {
    --at;
    if (*at == online_record(who)) return std::nullopt;
    if (at->starts_with("offline error: ")) return *at;
  }
  return std::nullopt;
}

bool left_with_error(const ProtoClientInfo& who, std::string_view error) {
  const auto recorded = leave_error(who);
  return recorded && recorded->find(error) != std::string::npos;
}

std::vector<std::string> online_ids(TestClient& asker, const ProtoClientInfo& who, const std::string& context) {
  EXPECT_TRUE(asker.send(packet_to_hub(who, hub_remote(), context)));
  auto answer = asker.receive();
  if (!answer) return {};
  EXPECT_EQ(answer->context_id(), context);
  EXPECT_TRUE(TraitWebSocketClientDevice::same_device(answer->client_info(), who));
  EXPECT_TRUE(TraitWebSocketClientDevice::same_device(answer->target_client_info(), who));
  std::vector<std::string> ids;
  for (const auto& listed : online_list(answer->to_target_data())) ids.push_back(listed.client_id());
  return ids;
}

// Applies a change to the hub's settings and takes it back at the end of the scope.
class ScopedSetting {
 public:
  explicit ScopedSetting(const std::function<void(ServerWebSocketSetting&)>& change) : m_kept(*ServerWebSocketSetting::current()) {
    auto changed = m_kept;
    change(changed);
    ServerWebSocketSetting::set_current(changed);
  }
  ~ScopedSetting() { ServerWebSocketSetting::set_current(m_kept); }

 private:
  ServerWebSocketSetting m_kept;
};

TEST(HubConnection, AClientComesOnlineIsListedAndLeavesWithAClose) {
  const auto page = identity(render_type, unique_id("page"));
  auto client = must_connect(page);
  EXPECT_THAT(online_ids(client, page, "q-1"), testing::Contains(page.client_id()));
  EXPECT_TRUE(client.close());
  EXPECT_TRUE(wait_for_record(offline_record(page)));
  // A close is a normal leave: no error is recorded for it.
  EXPECT_EQ(leave_error(page), std::nullopt);
}

TEST(HubConnection, PathFormsThatNameTheSameIdentity) {
  const std::vector<std::function<std::string(const std::string&)>> forms = {
      [](const std::string& hex) { return "/" + hex; },
      [](const std::string& hex) { return "///" + hex; },
      [](const std::string& hex) { return "/" + hex + "?token=abc"; },
      [](const std::string& hex) {
        std::string lower = hex;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return "/" + lower;
      },
  };
  for (const auto& form : forms) {
    const auto page = identity(render_type, unique_id("form"));
    const std::string target = form(TraitWebSocketClientDevice::into_path_url_string(page).value());
    auto client = TestClient::connect(hub().port, page, TestClient::Options{.target = target});
    ASSERT_TRUE(client.has_value()) << target << ": " << client.error();
    EXPECT_TRUE(wait_for_record(online_record(page))) << target;
  }
}

const std::string unread_request_text = "server: handshake failed: the request could not be read";
const std::string no_identity_text = "server: handshake refused: no valid client identity in the path";
const std::string reserved_type_text = "server: handshake refused: the collector's client type without its token";

TEST(HubHandshake, RefusedRequestsGetTheirStatusBeforeAnyUpgrade) {
  const std::uint16_t port = hub().port;
  const std::string path = "/" + TraitWebSocketClientDevice::into_path_url_string(identity(render_type, unique_id("raw"))).value();
  const std::string host_text = "server: handshake refused: host not allowed";
  const std::string origin_text = "server: handshake refused: origin not allowed";
  struct Case {
    std::string name;
    std::string request;
    int status;
    // The text the refusal is counted under.
    std::string counted{};
  };
  const std::vector<Case> cases = {
      {"valid", upgrade_request(port, path), 101},
      {"localhost", upgrade_request(port, path, "", fmt::format("localhost:{}", port)), 101},
      {"origin null", upgrade_request(port, path, "Origin: null\r\n"), 101},
      {"origin file", upgrade_request(port, path, "Origin: file://\r\n"), 101},
      {"not hex", upgrade_request(port, "/zz"), 400, no_identity_text},
      {"empty path", upgrade_request(port, "/"), 400, no_identity_text},
      {"no device id", upgrade_request(port, "/08011200"), 400, no_identity_text},
      {"undeclared type", upgrade_request(port, "/08031203616263"), 400, no_identity_text},
      // The type read last counts: 1 and then the undeclared 7.
      {"undeclared type read last", upgrade_request(port, "/080108071203616263"), 400, no_identity_text},
      {"bad protobuf", upgrade_request(port, "/0A"), 400, no_identity_text},
      {"foreign host", upgrade_request(port, path, "", fmt::format("evil.example:{}", port)), 403, host_text},
      {"other port", upgrade_request(port, path, "", fmt::format("127.0.0.1:{}", port + 1)), 403, host_text},
      {"web origin", upgrade_request(port, path, "Origin: http://evil.example\r\n"), 403, origin_text},
      {"not an upgrade", fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", path, port), 400,
       "server: handshake refused: not a WebSocket upgrade"},
  };
  const std::size_t from = fresh_limited_window();
  std::map<std::string, std::size_t> expected;
  for (const auto& c : cases) {
    const auto answer = raw_exchange(port, c.request, c.status == 101 ? 300ms : 5s);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.text;
    if (!c.counted.empty()) ++expected[c.counted];
  }
  expect_counted_since(from, expected);
  // The first refusal of each text in the window is written whole (connections end in any order).
  EXPECT_GE(records_since(from, "rx.await error: "), 1u);
  EXPECT_GE(records_since(from, "ServerWebClosureOnce error: peer refused: origin not allowed: \"http://evil.example\""), 1u);
  EXPECT_GE(records_since(from, "ServerWebClosureOnce error: peer refused: host not allowed: \""), 1u);
  EXPECT_EQ(record_count(online_record(identity(render_type, ""))), 0u);
}

TEST(HubHandshake, TheCollectorsTypeIsReservedToTheHolderOfTheLaunchToken) {
  const std::uint16_t port = hub().port;
  const auto collector_path = [](const std::string& stem) {
    return "/" + TraitWebSocketClientDevice::into_path_url_string(identity(collector_type, unique_id(stem))).value();
  };
  const std::string token_line = fmt::format("{}: {}\r\n", collector_token_header, ServerWebSocket::collector_token());
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", upgrade_request(port, collector_path("impostor")), 403},
      {"wrong token", upgrade_request(port, collector_path("impostor"), fmt::format("{}: 0123\r\n", collector_token_header)), 403},
      {"the token and origin null", upgrade_request(port, collector_path("impostor"), token_line + "Origin: null\r\n"), 101},
      {"the token", upgrade_request(port, collector_path("own"), token_line), 101},
  };
  const std::size_t from = fresh_limited_window();
  for (const auto& c : cases) {
    const auto answer = raw_exchange(port, c.request, c.status == 101 ? 300ms : 5s);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.text;
  }
  expect_counted_since(from, {{reserved_type_text, 2}});
  EXPECT_GE(records_since(from, "peer refused: the collector's client type is reserved"), 1u);

  // An impostor cannot take the collector's place: the connection holding it stays.
  const auto collector = identity(collector_type, unique_id("held"));
  auto own = must_connect(collector);
  auto impostor = TestClient::connect(port, collector, TestClient::Options{.collector_proof = false});
  ASSERT_FALSE(impostor.has_value());
  EXPECT_THAT(impostor.error(), HasSubstr("403"));
  const auto page = identity(render_type, unique_id("asks"));
  auto asker = must_connect(page);
  ASSERT_TRUE(asker.send(packet_to_client(page, hub_remote(), "to-collector", collector, text_command("x"))));
  auto got = own.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->context_id(), "to-collector");
}

TEST(HubHandshake, OriginsOfTheEnvironmentSettingAreAllowedToo) {
  ::setenv("NIMBO_HUB_ALLOWED_ORIGINS", "http://localhost:5173, https://app.example", 1);
  ScopedSetting from_environment([](ServerWebSocketSetting& setting) { setting.allowed_origins = ServerWebSocketSetting::default_allowed_origins(); });
  ::unsetenv("NIMBO_HUB_ALLOWED_ORIGINS");
  const std::uint16_t port = hub().port;
  const std::string path = "/" + TraitWebSocketClientDevice::into_path_url_string(identity(render_type, unique_id("env"))).value();
  const std::pair<std::string, int> cases[] = {
      {"http://localhost:5173", 101}, {"https://app.example", 101}, {"null", 101}, {"http://localhost:5174", 403}, {"https://app.example.evil", 403}};
  for (const auto& [origin, status] : cases) {
    const auto answer = raw_exchange(port, upgrade_request(port, path, "Origin: " + origin + "\r\n"), status == 101 ? 300ms : 5s);
    EXPECT_EQ(answer.status, status) << origin << ": " << answer.text;
  }
}

TEST(HubHandshake, APeerThatNeverCompletesItsRequestIsClosed) {
  ScopedSetting quick([](ServerWebSocketSetting& setting) { setting.handshake_time_limit = 300ms; });
  const std::size_t from = fresh_limited_window();
  const auto started = std::chrono::steady_clock::now();
  const auto answer = raw_exchange(hub().port, "GET / HTTP/1.1\r\n", 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  EXPECT_EQ(answer.status, 0);
  expect_counted_since(from, {{unread_request_text, 1}});
}

// Reads (and ignores) what the hub sends until it ends the connection; false when it is still
// open at the deadline.
bool ended_before(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::time_point deadline) {
  const timeval step{0, 200'000};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    const auto got = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
    if (got == 0) return true;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
  }
  return false;
}

TEST(HubHandshake, RefusalsOfAFullHubAreCountedByTheRateLimitedLogger) {
  EXPECT_TRUE(eventually([] { return HubConnectionSlot::live() == 0; }));
  ScopedSetting few([](ServerWebSocketSetting& setting) { setting.max_connections = 2; });
  auto first = must_connect(identity(render_type, unique_id("cap")));
  auto second = must_connect(identity(render_type, unique_id("cap")));
  const std::string refused = "server: 2 connections open, closing new ones";
  const std::size_t from = fresh_limited_window();
  constexpr std::size_t attempts = 40;
  for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
    EXPECT_FALSE(TestClient::connect(hub().port, identity(render_type, unique_id("cap"))).has_value());
  }
  SharedMemoryShared61ErrorLimited::flush_pending_summaries();
  EXPECT_EQ(limited_count_since(from, refused), attempts);
  // Not one record per refusal: a summary per window of the logger.
  EXPECT_LE(records_since(from, "connections open"), 2u);
}

// A connection whose handshake has begun: connected, with part of a request line sent.
boost::asio::ip::tcp::socket held_open_handshake(boost::asio::io_context& context) {
  boost::asio::ip::tcp::socket socket(context);
  socket.connect({boost::asio::ip::address_v4::loopback(), hub().port});
  boost::asio::write(socket, boost::asio::buffer(std::string_view("GET /")));
  return socket;
}

TEST(HubHandshake, HeldOpenHandshakesNeverLockOutAClientThatCompletesItsOwn) {
  EXPECT_TRUE(eventually([] { return HubConnectionSlot::live() == 0; }));
  ScopedSetting few([](ServerWebSocketSetting& setting) {
    setting.max_connections = 8;
    setting.max_handshakes = 4;
    // The handshakes left waiting end with the test, not by their limit meanwhile.
    setting.handshake_time_limit = 120s;
  });
  const std::string dropping = "server: 4 handshakes under way, dropping the oldest";
  const std::size_t from = fresh_limited_window();
  boost::asio::io_context context;
  // More than every connection the hub takes, all accepted (in this order) before the client.
  std::vector<boost::asio::ip::tcp::socket> held;
  for (int opened = 0; opened < 12; ++opened) held.push_back(held_open_handshake(context));

  const auto page = identity(render_type, unique_id("prompt"));
  auto client = must_connect(page);
  EXPECT_THAT(online_ids(client, page, "served"), testing::Contains(page.client_id()));
  // The oldest nine are dropped for newer ones, the last of them for the client.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (std::size_t index = 0; index < 9; ++index) EXPECT_TRUE(ended_before(held[index], deadline)) << index;
  SharedMemoryShared61ErrorLimited::flush_pending_summaries();
  EXPECT_EQ(limited_count_since(from, dropping), 9u);
  // A drop is no failure of the dropped connection.
  EXPECT_EQ(limited_count_since(from, unread_request_text), 0u);
  EXPECT_EQ(records_since(from, "ServerWebClosureOnce error: "), 0u);
}

TEST(HubHandshake, AHandshakeThatFindsEveryConnectionTakenIsAnswered503) {
  EXPECT_TRUE(eventually([] { return HubConnectionSlot::live() == 0; }));
  ScopedSetting one([](ServerWebSocketSetting& setting) { setting.max_connections = 1; });
  const std::uint16_t port = hub().port;
  const std::size_t from = fresh_limited_window();
  const std::size_t accepted_before = record_count("server accept new stream: ");
  boost::asio::io_context context;
  auto earlier = held_open_handshake(context);
  auto later = held_open_handshake(context);
  // Both are past the accept, with no connection open yet.
  ASSERT_TRUE(eventually([&] { return record_count("server accept new stream: ") >= accepted_before + 2; }));
  const auto rest_of = [&](std::string_view kind) {
    const auto path = TraitWebSocketClientDevice::into_path_url_string(identity(render_type, unique_id(kind)));
    return upgrade_request(port, "/" + path.value()).substr(std::string_view("GET /").size());
  };
  const auto answer_to = [&](boost::asio::ip::tcp::socket& socket, const std::string& rest) {
    boost::asio::write(socket, boost::asio::buffer(rest));
    boost::asio::streambuf answer;
    boost::system::error_code failed;
    boost::asio::read_until(socket, answer, "\r\n\r\n", failed);
    return std::string(boost::asio::buffers_begin(answer.data()), boost::asio::buffers_end(answer.data()));
  };
  EXPECT_THAT(answer_to(earlier, rest_of("first")), testing::StartsWith("HTTP/1.1 101"));
  EXPECT_THAT(answer_to(later, rest_of("second")), testing::StartsWith("HTTP/1.1 503"));
  SharedMemoryShared61ErrorLimited::flush_pending_summaries();
  EXPECT_EQ(limited_count_since(from, "server: 1 connections open, closing new ones"), 1u);
}

// A failed handshake of one kind: the text it is counted under, the answer it gets (0: none) and
// its request at each attempt, every one with particulars of its own.
struct HandshakeFailureKind {
  std::string counted;
  int status;
  // The peer ends its sending side after the request.
  bool ends_sending;
  std::function<std::string(std::uint16_t port, std::size_t attempt)> request;
};

std::string page_path(std::size_t attempt) {
  return "/" + TraitWebSocketClientDevice::into_path_url_string(identity(render_type, fmt::format("flood-{}", attempt))).value();
}

TEST(HubHandshake, AFloodOfFailedHandshakesGrowsTheLogByAFewRecordsPerKindWithEveryOneCounted) {
  const std::uint16_t port = hub().port;
  const std::vector<HandshakeFailureKind> kinds = {
      {unread_request_text, 0, true,
       [](std::uint16_t, std::size_t n) { return fmt::format("GET /{}{}", std::string(n % 50, 'p'), n); }},
      {"server: handshake refused: not a WebSocket upgrade", 400, false,
       [](std::uint16_t at, std::size_t n) {
         return fmt::format("GET /plain/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Attempt: {}\r\n\r\n", n, at, n);
       }},
      {no_identity_text, 400, false, [](std::uint16_t at, std::size_t n) { return upgrade_request(at, fmt::format("/zz{:x}", n)); }},
      {"server: handshake refused: origin not allowed", 403, false,
       [](std::uint16_t at, std::size_t n) {
         return upgrade_request(at, page_path(n), fmt::format("Origin: http://site{}.example:{}\r\n", n, 1024 + n));
       }},
      {"server: handshake refused: host not allowed", 403, false,
       [](std::uint16_t at, std::size_t n) {
         return upgrade_request(at, page_path(n), "", fmt::format("127.0.0.1:{}", (at + 1 + n) % 65536));
       }},
      {reserved_type_text, 403, false,
       [](std::uint16_t at, std::size_t n) {
         const auto path = TraitWebSocketClientDevice::into_path_url_string(identity(collector_type, fmt::format("claim-{}", n)));
         const std::string token = n % 2 == 0 ? "" : fmt::format("{}: {:064x}\r\n", collector_token_header, n);
         return upgrade_request(at, "/" + path.value(), token);
       }},
  };
  constexpr std::size_t attempts = 2000;
  ScopedDebugLogLevel no_traces;
  const std::size_t from = fresh_limited_window();
  // The kinds one after another, each attempt with its own socket.
  std::vector<std::size_t> answered_otherwise(kinds.size());
  for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
      const auto& each = kinds[kind];
      const auto answer = raw_exchange(port, each.request(port, attempt), 10s, each.ends_sending);
      if (answer.status != each.status) ++answered_otherwise[kind];
    }
  }
  std::map<std::string, std::size_t> expected;
  for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
    EXPECT_EQ(answered_otherwise[kind], 0u) << kinds[kind].counted;
    expected[kinds[kind].counted] = attempts;
  }
  expect_counted_since(from, expected, limited_error, 120s);
  // Per kind its first occurrence written whole and its summary, twice when a window of the
  // logger ends during the flood; a few records of other causes besides.
  EXPECT_LE(log_messages().size() - from, 4 * kinds.size() + 8) << first_lines_since(from);
  for (const auto& each : kinds) EXPECT_LE(records_since(from, each.counted), 2u) << each.counted;
}

TEST(HubMessages, PingsAreAnsweredAndTheConnectionStays) {
  const auto page = identity(render_type, unique_id("ping"));
  auto client = must_connect(page);
  ASSERT_TRUE(client.ping());
  EXPECT_TRUE(client.pong_within());
  EXPECT_THAT(online_ids(client, page, "after-ping"), testing::Contains(page.client_id()));
}

// The header of a masked binary frame that announces `length` payload bytes.
std::string frame_header_announcing(std::uint64_t length) {
  std::string header{'\x82', '\xFF'};
  for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((length >> shift) & 0xFF));
  header.append("\x01\x02\x03\x04", 4);
  return header;
}

TEST(HubMessages, PeersThatStopAnsweringAreEndedAtTheIdleLimit) {
  ScopedSetting quick([](ServerWebSocketSetting& setting) { setting.idle_time_limit = 1s; });
  struct Case {
    std::string name;
    std::string sent_after_upgrade;
  };
  // Silent from the start, or breaking the protocol and then ignoring the hub's close.
  const std::vector<Case> cases = {
      {"silent", ""},
      {"oversize message announced", frame_header_announcing((std::uint64_t{64} << 20) + 1)},
      {"unmasked frame", std::string("\x82\x01\x00", 3)},
  };
  for (const auto& c : cases) {
    const auto peer = identity(render_type, unique_id("quiet"));
    const auto path = TraitWebSocketClientDevice::into_path_url_string(peer);
    ASSERT_TRUE(path.has_value());
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    socket.connect({boost::asio::ip::address_v4::loopback(), hub().port});
    boost::asio::write(socket, boost::asio::buffer(upgrade_request(hub().port, "/" + *path)));
    boost::asio::streambuf answer;
    boost::asio::read_until(socket, answer, "\r\n\r\n");
    ASSERT_TRUE(wait_for_record(online_record(peer))) << c.name;
    if (!c.sent_after_upgrade.empty()) boost::asio::write(socket, boost::asio::buffer(c.sent_after_upgrade));
    EXPECT_TRUE(ended_before(socket, std::chrono::steady_clock::now() + 15s)) << c.name;
    EXPECT_TRUE(wait_for_record(offline_record(peer), 15s)) << c.name;
  }
}

TEST(HubMessages, AQuietClientThatAnswersPingsStays) {
  ScopedSetting quick([](ServerWebSocketSetting& setting) { setting.idle_time_limit = 1s; });
  const auto page = identity(render_type, unique_id("quiet"));
  auto client = must_connect(page);
  // Reading for three idle limits: the client answers the hub's pings meanwhile.
  EXPECT_FALSE(client.receive(3s).has_value());
  EXPECT_THAT(online_ids(client, page, "after-quiet"), testing::Contains(page.client_id()));
  EXPECT_EQ(record_count(offline_record(page)), 0u);
}

// Packets `stem`-0 .. `stem`-(count-1) of `size` bytes each to the target; the number sent.
int send_numbered(TestClient& from, const ProtoClientInfo& sender, const ProtoClientInfo& target, const std::string& stem, int count,
                  std::size_t size) {
  const std::string body(size, 'w');
  for (int i = 0; i < count; ++i) {
    if (!from.send(packet_to_client(sender, hub_remote(), fmt::format("{}-{}", stem, i), target, text_command(body)))) return i;
  }
  return count;
}

TEST(HubStuckWrites, APeerThatTakesNoBytesIsEndedWhateverItSendsAndItsPacketsWait) {
  ScopedSetting quick([](ServerWebSocketSetting& setting) { setting.idle_time_limit = 1s; });
  struct Case {
    std::string name;
    // Whether packets flow to the peer.
    bool flows;
    // What the peer does meanwhile, every 100 ms.
    std::function<bool(RawPeer&, const ProtoClientInfo&)> act;
    std::string error;
  };
  const std::string stuck = "slow consumer: writes stuck";
  const std::vector<Case> cases = {
      {"silent", true, nullptr, stuck},
      {"sending pings", true, [](RawPeer& peer, const ProtoClientInfo&) { return peer.send_ping(); }, stuck},
      {"sending packets", true,
       // To a type nobody is online under: routed, answered with nothing.
       [](RawPeer& peer, const ProtoClientInfo& self) {
         return peer.send(packet_to_type(self, hub_remote(), "alive", browser_type, text_command("")));
       },
       stuck},
      // Nothing flows: the silent peer is ended by the idle limit, with no answer to the ping.
      {"silent, nothing flows", false, nullptr, "message_from_remote error: "},
  };
  constexpr int count = 40;
  constexpr std::size_t size = 512 * 1024;
  for (const auto& c : cases) {
    const auto sender = identity(render_type, unique_id("stuck-s"));
    const auto stalled = identity(render_type, unique_id("stuck"));
    auto from = must_connect(sender);
    auto connected = RawPeer::connect(hub().port, stalled, RawPeer::Options{.receive_buffer = 16 * 1024});
    ASSERT_TRUE(connected) << c.name << ": " << connected.error();
    RawPeer& peer = *connected;
    ASSERT_TRUE(wait_for_record(online_record(stalled))) << c.name;
    std::atomic<int> sent{0};
    std::thread sending([&] { sent = c.flows ? send_numbered(from, sender, stalled, "w", count, size) : 0; });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (record_count(offline_record(stalled)) == 0 && std::chrono::steady_clock::now() < deadline) {
      if (c.act) c.act(peer, stalled);
      std::this_thread::sleep_for(100ms);
    }
    sending.join();
    EXPECT_TRUE(left_with_error(stalled, c.error)) << c.name << ": " << leave_error(stalled).value_or("still online");
    const std::string warned = "server: " + TraitWebSocketClientDevice::debug_text(stalled) + " reads too slowly: its writes are stuck";
    EXPECT_EQ(record_count(warned), c.error == stuck ? 1u : 0u) << c.name;
    // The hub closed the socket: behind what the buffers still held, the peer finds the end.
    EXPECT_TRUE(ended_before(peer.socket(), std::chrono::steady_clock::now() + 10s)) << c.name;
    if (!c.flows) continue;
    // The sender was never held up.
    EXPECT_EQ(sent.load(), count) << c.name;
    // The packets not written wait for the identity's next connection, in order, the one cut off
    // mid-write first and whole.
    auto again = must_connect(stalled);
    std::vector<int> numbers;
    while (numbers.empty() || numbers.back() != count - 1) {
      auto got = again.receive(10s);
      if (!got) break;
      numbers.push_back(std::stoi(got->context_id().substr(2)));
      EXPECT_EQ(text_of(got->to_target_data()).size(), size) << c.name;
    }
    if (numbers.empty()) {
      ADD_FAILURE() << c.name << ": nothing came";
      continue;
    }
    EXPECT_EQ(numbers.back(), count - 1) << c.name;
    for (std::size_t at = 1; at < numbers.size(); ++at) EXPECT_EQ(numbers[at], numbers[at - 1] + 1) << c.name;
  }
}

// A client that reads at most `step` bytes at a time, from a receive buffer of `buffer` bytes,
// and waits after each read as `pace` says (given the bytes read so far). The packets it read,
// until `count` have come or the connection ended.
std::vector<ProtoPacketData> read_paced(std::uint16_t port, const ProtoClientInfo& who, int count, std::size_t step, std::size_t buffer_bytes,
                                        const std::function<void(std::size_t)>& pace) {
  namespace beast = boost::beast;
  boost::asio::io_context context;
  beast::websocket::stream<boost::asio::ip::tcp::socket> stream(context);
  auto& socket = stream.next_layer();
  socket.open(boost::asio::ip::tcp::v4());
  socket.set_option(boost::asio::socket_base::receive_buffer_size(static_cast<int>(buffer_bytes)));
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  stream.read_message_max(std::size_t{80} << 20);
  stream.handshake(fmt::format("127.0.0.1:{}", port), "/" + TraitWebSocketClientDevice::into_path_url_string(who).value());
  std::vector<ProtoPacketData> packets;
  beast::flat_buffer buffer;
  boost::system::error_code failed;
  std::size_t taken = 0;
  while (static_cast<int>(packets.size()) < count) {
    taken += stream.read_some(buffer, step, failed);
    if (failed) break;
    pace(taken);
    if (!stream.is_message_done()) continue;
    auto packet = TraitDataStreamPacket::from_msg(
        nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::WebSocketMessage::binary(beast::buffers_to_string(buffer.data())));
    buffer.consume(buffer.size());
    if (!packet) break;
    packets.push_back(std::move(*packet));
  }
  return packets;
}

// A client on a slow link: a receive buffer of `step` bytes, at most that many read at a time
// and a pause after each.
std::vector<ProtoPacketData> read_slowly(std::uint16_t port, const ProtoClientInfo& who, int count, std::size_t step,
                                         std::chrono::milliseconds pause) {
  return read_paced(port, who, count, step, step, [pause](std::size_t) { std::this_thread::sleep_for(pause); });
}

TEST(HubStuckWrites, AClientOnASlowLinkTakingBytesOfALargePacketStays) {
  ScopedSetting quick([](ServerWebSocketSetting& setting) { setting.idle_time_limit = 500ms; });
  const auto sender = identity(render_type, unique_id("link-s"));
  const auto slow = identity(render_type, unique_id("link"));
  auto from = must_connect(sender);
  // 6 MiB, more than the socket buffers hold, read at most 16 KiB at a time with 10 ms after each:
  // at least 3.8 s, the 2 MiB past any buffer more than two idle limits. The system grants the
  // hub's write room only once a good part of its buffer is free, so the pieces of the write
  // complete further apart than the limit: the bytes taken in between keep the connection.
  constexpr std::size_t size = std::size_t{6} << 20;
  std::thread sending([&] {
    send_numbered(from, sender, slow, "l", 1, size);
    send_numbered(from, sender, slow, "after", 1, 10);
  });
  const auto packets = read_slowly(hub().port, slow, 2, 16 * 1024, 10ms);
  sending.join();
  ASSERT_EQ(packets.size(), 2u) << leave_error(slow).value_or("still online");
  EXPECT_EQ(packets[0].context_id(), "l-0");
  EXPECT_EQ(text_of(packets[0].to_target_data()), std::string(size, 'w'));
  // Queued behind the large one: the connection outlived its whole write.
  EXPECT_EQ(packets[1].context_id(), "after-0");
  EXPECT_EQ(record_count("server: " + TraitWebSocketClientDevice::debug_text(slow) + " reads too slowly"), 0u);
}

TEST(HubMessages, EveryOtherMessageEndsTheConnectionWithItsError) {
  struct Case {
    std::string name;
    std::function<void(TestClient&, const ProtoClientInfo&)> act;
    std::string error;
    bool recorded_twice;
    // The code and the start of the reason of the hub's close frame.
    std::string close = "1007 bad packet: ";
  };
  const std::vector<Case> cases = {
      {"text", [](TestClient& c, const ProtoClientInfo&) { c.send_text("hello"); }, "msg type not support: Text(\"hello\")", false, "1003 text frame"},
      {"garbage", [](TestClient& c, const ProtoClientInfo&) { c.send_binary("\x0A\x05\x08"); }, "DecodeError", false},
      {"empty", [](TestClient& c, const ProtoClientInfo&) { c.send_binary(""); }, "client_info different from the connection's identity: client_type: ZizudTencentLiveFaceCollector client_id: \"\"", true, "1008 identity mismatch"},
      {"decoded far larger than its bytes",
       [](TestClient& c, const ProtoClientInfo& who) {
         // A million and one empty entries of an undeclared field: two bytes each on the wire.
         std::string entries;
         for (int i = 0; i <= 1'000'000; ++i) entries.append("\x78\x00", 2);
         c.send_binary(TraitDataStreamPacket::to_msg(packet_to_hub(who, hub_remote(), "bomb")).payload + entries);
       },
       "too many entries: more than 1000000", false},
      {"client then undeclared type",
       [](TestClient& c, const ProtoClientInfo& who) {
         // The destination read last is the undeclared client type 3.
         const auto packet = packet_to_client(who, hub_remote(), "t", who, text_command("x"));
         c.send_binary(packet.SerializePartialAsString() + std::string("\x30\x03", 2));
       },
       "ProtoClientType error: 3", true},
      {"no destination",
       [](TestClient& c, const ProtoClientInfo& who) {
         auto packet = packet_to_hub(who, hub_remote(), "n");
         packet.clear_target_remote_info();
         c.send(packet);
       },
       "destination empty", true},
      {"type 3",
       [](TestClient& c, const ProtoClientInfo& who) {
         // A packet, its destination replaced by the undeclared client type 3.
         ProtoPacketData packet = packet_to_hub(who, hub_remote(), "t");
         packet.clear_target_remote_info();
         c.send_binary(packet.SerializePartialAsString() + std::string("\x30\x03", 2));
       },
       "ProtoClientType error: 3", true},
      {"foreign hub",
       [](TestClient& c, const ProtoClientInfo& who) {
         auto packet = packet_to_hub(who, hub_remote(), "f");
         *packet.mutable_target_remote_info() = static_remote(1);
         c.send(packet);
       },
       "Destination::TargetRemoteInfo different: ", true},
      {"spoofed sender",
       [](TestClient& c, const ProtoClientInfo&) {
         c.send(packet_to_client(identity(collector_type, "someone-else"), hub_remote(), "s", identity(render_type, "x"),
                                 text_command("forged")));
       },
       "client_info different from the connection's identity", true, "1008 identity mismatch"},
      {"dropped", [](TestClient& c, const ProtoClientInfo&) { c.drop(); }, "message_from_remote error: ", false, ""},
  };
  for (const auto& c : cases) {
    const auto page = identity(render_type, unique_id("kind"));
    auto client = must_connect(page);
    c.act(client, page);
    EXPECT_TRUE(left_with_error(page, c.error)) << c.name;
    if (c.name != "dropped") {
      EXPECT_TRUE(client.ended_within()) << c.name;
      EXPECT_THAT(client.close_reason(), testing::StartsWith(c.close)) << c.name;
    }
    // The read loop records a refused packet, and the connection's leave records it again.
    if (c.recorded_twice) {
      EXPECT_TRUE(eventually([&] { return record_count(c.error) >= 2; })) << c.name;
    }
  }
}

TEST(HubRouting, OneClientReceivesWhatIsAddressedToIt) {
  const auto sender = identity(render_type, unique_id("sender"));
  const auto receiver = identity(collector_type, unique_id("receiver"));
  auto from = must_connect(sender);
  auto to = must_connect(receiver);
  ASSERT_TRUE(from.send(packet_to_client(sender, hub_remote(), "ctx-once", receiver, text_command("to you"))));
  auto got = to.receive();
  ASSERT_TRUE(got.has_value()) << to.last_error();
  EXPECT_EQ(got->context_id(), "ctx-once");
  EXPECT_TRUE(TraitWebSocketClientDevice::same_device(got->client_info(), sender));
  EXPECT_TRUE(TraitWebSocketClientDevice::same_device(got->target_client_info(), receiver));
  EXPECT_EQ(got->remote_info().port_info().static_listening_port(), hub().port);
  EXPECT_EQ(text_of(got->to_target_data()), "to you");
  EXPECT_FALSE(from.receive(200ms).has_value());

  // Targets taking turns: each packet reaches its own (the hub reads a header anew when it changes).
  const auto other = identity(render_type, unique_id("receiver-2"));
  auto to_other = must_connect(other);
  const std::pair<const ProtoClientInfo*, TestClient*> turns[] = {{&other, &to_other}, {&receiver, &to}, {&other, &to_other}};
  int turn = 0;
  for (const auto& [target, client] : turns) {
    const std::string context = fmt::format("turn-{}", turn++);
    ASSERT_TRUE(from.send(packet_to_client(sender, hub_remote(), context, *target, text_command(context))));
    auto arrived = client->receive();
    ASSERT_TRUE(arrived.has_value()) << context;
    EXPECT_EQ(arrived->context_id(), context);
    EXPECT_TRUE(TraitWebSocketClientDevice::same_device(arrived->target_client_info(), *target)) << context;
  }
}

TEST(HubRouting, ATypeFanOutReachesEveryOnlineClientOfTheType) {
  const auto collector = identity(collector_type, unique_id("fan-c"));
  const auto first = identity(render_type, unique_id("fan-p"));
  const auto second = identity(render_type, unique_id("fan-p"));
  auto c = must_connect(collector);
  auto p1 = must_connect(first);
  auto p2 = must_connect(second);
  ASSERT_TRUE(p1.send(packet_to_type(first, hub_remote(), "ctx-fan", render_type, text_command("all pages"))));
  std::set<std::string> reached;
  for (auto* client : {&p1, &p2}) {
    // Other tests' pages may be online too; this test's two are among those reached.
    auto got = client->receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->context_id(), "ctx-fan");
    EXPECT_TRUE(TraitWebSocketClientDevice::same_device(got->client_info(), first));
    EXPECT_EQ(text_of(got->to_target_data()), "all pages");
    reached.insert(got->target_client_info().client_id());
  }
  EXPECT_EQ(reached, (std::set<std::string>{first.client_id(), second.client_id()}));
  EXPECT_FALSE(c.receive(200ms).has_value());
  // No browser shell is online: accepted and dropped, the connection goes on.
  ASSERT_TRUE(p1.send(packet_to_type(first, hub_remote(), "ctx-none", browser_type, text_command("nobody"))));
  EXPECT_THAT(online_ids(p1, first, "still-here"), testing::Contains(first.client_id()));
  EXPECT_TRUE(wait_for_record("server_process ToClientType on device: {}"));
}

// Sends `count` packets to the offline `target`, then connects it: they arrive, in order.
void expect_delivered_once_connected(const ProtoClientInfo& target, int count) {
  const auto sender = identity(render_type, unique_id("queued-s"));
  auto from = must_connect(sender);
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(from.send(packet_to_client(sender, hub_remote(), fmt::format("queued-{}", i), target, text_command("x"))));
  }
  ASSERT_THAT(online_ids(from, sender, "sync"), testing::Not(testing::Contains(target.client_id())));
  auto to = must_connect(target);
  for (int i = 0; i < count; ++i) {
    auto got = to.receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->context_id(), fmt::format("queued-{}", i));
  }
}

TEST(HubRouting, PacketsForAnOfflineIdentityArriveInOrderOnceItConnects) {
  expect_delivered_once_connected(identity(collector_type, unique_id("never-seen")), 3);
  const auto away = identity(render_type, unique_id("away"));
  {
    auto first = must_connect(away);
    ASSERT_TRUE(first.close());
  }
  ASSERT_TRUE(wait_for_record(offline_record(away)));
  expect_delivered_once_connected(away, 4);
}

TEST(HubRouting, ANewerConnectionOfAnIdentityReplacesTheOlder) {
  const auto sender = identity(render_type, unique_id("dup-s"));
  const auto twice = identity(collector_type, unique_id("dup"));
  auto from = must_connect(sender);
  auto older = must_connect(twice);
  auto newer = TestClient::connect(hub().port, twice);
  ASSERT_TRUE(newer.has_value());
  EXPECT_TRUE(older.ended_within());
  EXPECT_EQ(older.close_reason(), "1008 replaced by a newer connection");
  EXPECT_TRUE(left_with_error(twice, "connection replaced by a newer connection of"));
  const auto listed = online_ids(from, sender, "dup-list");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), twice.client_id()), 1);
  ASSERT_TRUE(from.send(packet_to_client(sender, hub_remote(), "to-newer", twice, text_command("x"))));
  auto got = newer->receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->context_id(), "to-newer");
}

TEST(HubRouting, APacketCutOffMidWriteIsSentAgainOnTheNextConnection) {
  const auto sender = identity(render_type, unique_id("cut-s"));
  const auto slow = identity(render_type, unique_id("cut"));
  auto from = must_connect(sender);
  auto stalled = must_connect(slow);
  // The receiver reads nothing, so the hub's write of a large packet stalls in the socket.
  const std::string big(48 << 20, 'b');
  // A generous limit: a sanitizer build on a busy machine takes its time to hand the hub 48 MiB.
  ASSERT_TRUE(from.send(packet_to_client(sender, hub_remote(), "big", slow, text_command(big)), 60s));
  ASSERT_TRUE(from.send(packet_to_client(sender, hub_remote(), "after", slow, text_command("small"))));
  ASSERT_THAT(online_ids(from, sender, "sync"), testing::Contains(slow.client_id()));
  // The write has begun once its first bytes wait unread, and is cut by the drop: the socket
  // buffers hold far less than the packet.
  ASSERT_TRUE(eventually([&] { return stalled.unread_bytes() > 0; }, 10s));
  EXPECT_LT(stalled.unread_bytes(), big.size());
  stalled.drop();
  ASSERT_TRUE(wait_for_record(offline_record(slow)));
  auto again = must_connect(slow);
  auto first = again.receive(60s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->context_id(), "big");
  EXPECT_EQ(text_of(first->to_target_data()).size(), big.size());
  auto second = again.receive();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->context_id(), "after");
}

TEST(HubLimits, MessagesUpTo64MiBPassAndLargerOnesEndTheConnection) {
  const auto sender = identity(render_type, unique_id("huge-s"));
  const auto receiver = identity(render_type, unique_id("huge"));
  auto from = must_connect(sender);
  auto to = must_connect(receiver);
  // Above the WebSocket implementation's usual 16 MiB, below the hub's 64 MiB.
  const std::string large(40 << 20, 'L');
  ASSERT_TRUE(from.send(packet_to_client(sender, hub_remote(), "large", receiver, text_command(large))));
  auto got = to.receive(20s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(text_of(got->to_target_data()), large);
  // The hub answers with a close ("message too big"); the client's answer to it ends the connection.
  const bool sent = from.send(packet_to_client(sender, hub_remote(), "too large", receiver, text_command(std::string(64 << 20, 'L'))), 15s);
  EXPECT_TRUE(from.ended_within(15s)) << sent << " " << from.last_error();
  EXPECT_TRUE(left_with_error(sender, "message_from_remote error: "));
}

TEST(HubLimits, QueuedBytesAreBoundedOldestFirst) {
  ScopedSetting small([](ServerWebSocketSetting& setting) { setting.identity_queue_bytes = 64 * 1024; });
  const auto sender = identity(render_type, unique_id("cap-s"));
  const auto offline = identity(render_type, unique_id("cap-target"));
  auto from = must_connect(sender);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(from.send(packet_to_client(sender, hub_remote(), fmt::format("cap-{}", i), offline, text_command(std::string(20000, 'q')))));
  }
  ASSERT_THAT(online_ids(from, sender, "sync"), testing::Contains(sender.client_id()));
  EXPECT_TRUE(wait_for_record("server: queue of " + TraitWebSocketClientDevice::debug_text(offline)));
  auto to = must_connect(offline);
  std::vector<std::string> contexts;
  while (auto got = to.receive(500ms)) contexts.push_back(got->context_id());
  EXPECT_EQ(contexts, (std::vector<std::string>{"cap-7", "cap-8", "cap-9"}));
}

TEST(HubLimits, AllQueuesTogetherAreBoundedToo) {
  ScopedSetting small([](ServerWebSocketSetting& setting) { setting.all_queue_bytes = 100 * 1024; });
  const auto sender = identity(render_type, unique_id("all-s"));
  const auto first = identity(render_type, unique_id("all-a"));
  const auto second = identity(render_type, unique_id("all-b"));
  auto from = must_connect(sender);
  for (int i = 0; i < 6; ++i) {
    const auto& target = i % 2 == 0 ? first : second;
    ASSERT_TRUE(from.send(packet_to_client(sender, hub_remote(), fmt::format("all-{}", i), target, text_command(std::string(30000, 'a')))));
  }
  ASSERT_THAT(online_ids(from, sender, "sync"), testing::Contains(sender.client_id()));
  EXPECT_TRUE(wait_for_record("server: all queues over 102400 bytes, dropped the oldest packet"));
  std::vector<std::string> contexts;
  for (const auto& target : {first, second}) {
    auto to = must_connect(target);
    while (auto got = to.receive(500ms)) contexts.push_back(got->context_id());
  }
  EXPECT_EQ(contexts, (std::vector<std::string>{"all-4", "all-3", "all-5"}));
}

TEST(HubLimits, QueuesOfIdentitiesOfflineTooLongAreDropped) {
  ScopedSetting brief([](ServerWebSocketSetting& setting) { setting.offline_queue_expiry = 300ms; });
  const auto sender = identity(render_type, unique_id("exp-s"));
  const auto gone = identity(render_type, unique_id("exp"));
  auto from = must_connect(sender);
  ASSERT_TRUE(from.send(packet_to_client(sender, hub_remote(), "expired", gone, text_command("old"))));
  std::this_thread::sleep_for(700ms);
  // Routing sweeps the expired queues.
  ASSERT_THAT(online_ids(from, sender, "sweep"), testing::Contains(sender.client_id()));
  EXPECT_TRUE(wait_for_record("server: " + TraitWebSocketClientDevice::debug_text(gone) + " offline too long, dropped its 1 queued"));
  auto to = must_connect(gone);
  EXPECT_FALSE(to.receive(300ms).has_value());
}

TEST(HubLimits, AFullQueueTableRefusesNewIdentitiesAndKeepsTheSenderAndEveryStoredPacket) {
  const auto registry = once_ref_cell_server_distributed();
  const auto page = identity(render_type, unique_id("table-page"));
  const auto flooder = identity(render_type, unique_id("table-flood"));
  const std::vector<ProtoClientInfo> stored{identity(render_type, unique_id("table-a")), identity(browser_type, unique_id("table-b"))};
  auto from = must_connect(page);
  auto flood = must_connect(flooder);
  for (const auto& target : stored) {
    ASSERT_TRUE(from.send(packet_to_client(page, hub_remote(), "kept-" + target.client_id(), target, text_command("kept"))));
  }
  ASSERT_THAT(online_ids(from, page, "stored"), testing::Contains(page.client_id()));
  // A flood of tiny packets to identities that never connect fills what is left of the table.
  const std::size_t left = 3;
  ScopedSetting full([&](ServerWebSocketSetting& setting) { setting.max_identity_queues = registry->identity_queue_count() + left; });
  const std::size_t from_record = fresh_limited_window();
  for (std::size_t index = 0; index < left + 2; ++index) {
    ASSERT_TRUE(flood.send(packet_to_client(flooder, hub_remote(), "flood", identity(render_type, unique_id("invented")), text_command("x"))));
  }
  ASSERT_THAT(online_ids(flood, flooder, "flooded"), testing::Contains(flooder.client_id()));
  const auto late = identity(render_type, unique_id("table-late"));
  ASSERT_TRUE(from.send(packet_to_client(page, hub_remote(), "refused", late, text_command("late"))));
  // Both senders are still served: a refused packet ends no connection.
  EXPECT_THAT(online_ids(from, page, "after-refusal"), testing::Contains(page.client_id()));
  EXPECT_THAT(online_ids(flood, flooder, "after-flood"), testing::Contains(flooder.client_id()));
  SharedMemoryShared61ErrorLimited::flush_pending_summaries();
  const std::string refusal = fmt::format("server: the queue table is full ({} identities have queues), refusing packets for new identities",
                                          registry->identity_queue_count());
  EXPECT_EQ(limited_count_since(from_record, refusal), 3u);
  EXPECT_EQ(records_since(from_record, "once_ref_cell_server_msg_distributed send error: "), 0u);
  // Nothing stored for others made way for the refused packets.
  for (const auto& target : stored) {
    auto to = must_connect(target);
    auto got = to.receive();
    ASSERT_TRUE(got.has_value()) << target.client_id();
    EXPECT_EQ(got->context_id(), "kept-" + target.client_id());
  }
  auto latecomer = must_connect(late);
  EXPECT_FALSE(latecomer.receive(300ms).has_value());
}

TEST(HubBackPressure, ABurstToAReadingClientLosesNothingAndTheQueuesStayNearTheirLimit) {
  struct Case {
    int count;
    std::size_t size;
    std::size_t limit;
  };
  const Case cases[] = {{100, std::size_t{1} << 20, std::size_t{4} << 20}, {2000, std::size_t{64} << 10, std::size_t{1} << 20}};
  const auto registry = once_ref_cell_server_distributed();
  for (const auto& c : cases) {
    ScopedSetting limited([&](ServerWebSocketSetting& setting) { setting.identity_queue_bytes = c.limit; });
    const auto sender = identity(render_type, unique_id("burst-s"));
    const auto receiver = identity(render_type, unique_id("burst-r"));
    auto from = must_connect(sender);
    auto to = must_connect(receiver);
    PeakSampler most([&] { return registry->queued_bytes(); });
    std::thread sending([&] {
      const std::string body(c.size, 'b');
      for (int i = 0; i < c.count; ++i) {
        if (!from.send(packet_to_client(sender, hub_remote(), fmt::format("b-{}", i), receiver, text_command(body)))) break;
      }
    });
    int received = 0;
    while (received < c.count) {
      auto got = to.receive(20s);
      if (!got) break;
      EXPECT_EQ(got->context_id(), fmt::format("b-{}", received));
      ++received;
    }
    sending.join();
    EXPECT_EQ(received, c.count) << c.size;
    // The queue stops its sender once over its limit: it holds at most one packet beyond it.
    EXPECT_LE(most.stop(), c.limit + c.size + 1024) << c.size;
    EXPECT_EQ(record_count("server: queue of " + TraitWebSocketClientDevice::debug_text(receiver)), 0u);
  }
}

TEST(HubBackPressure, AReaderThatStopsDrainingIsEndedAndItsSenderGoesOn) {
  ScopedSetting limited([](ServerWebSocketSetting& setting) {
    setting.identity_queue_bytes = std::size_t{1} << 20;
    setting.idle_time_limit = 1s;
  });
  const auto sender = identity(render_type, unique_id("slow-s"));
  const auto stalled = identity(render_type, unique_id("slow"));
  auto from = must_connect(sender);
  // A raw peer that keeps sending packets but never reads what the hub sends.
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  socket.open(boost::asio::ip::tcp::v4());
  socket.set_option(boost::asio::socket_base::receive_buffer_size(64 * 1024));
  socket.connect({boost::asio::ip::address_v4::loopback(), hub().port});
  boost::asio::write(socket, boost::asio::buffer(upgrade_request(hub().port, "/" + TraitWebSocketClientDevice::into_path_url_string(stalled).value())));
  boost::asio::streambuf answer;
  boost::asio::read_until(socket, answer, "\r\n\r\n");
  ASSERT_TRUE(wait_for_record(online_record(stalled)));
  std::atomic<bool> sent_all{false};
  std::thread sending([&] {
    const std::string body(256 * 1024, 's');
    for (int i = 0; i < 64; ++i) {
      if (!from.send(packet_to_client(sender, hub_remote(), fmt::format("s-{}", i), stalled, text_command(body)))) return;
    }
    sent_all = true;
  });
  // Addressed to a type nobody is online under; masked with the key 0, which leaves it as it is.
  const std::string alive = TraitDataStreamPacket::to_msg(packet_to_type(stalled, hub_remote(), "alive", browser_type, text_command(""))).payload;
  ASSERT_LT(alive.size(), 126u);
  const std::string frame = std::string{'\x82', static_cast<char>(0x80 | alive.size()), '\0', '\0', '\0', '\0'} + alive;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (record_count(offline_record(stalled)) == 0 && std::chrono::steady_clock::now() < deadline) {
    boost::system::error_code ignored;
    boost::asio::write(socket, boost::asio::buffer(frame), ignored);
    std::this_thread::sleep_for(100ms);
  }
  sending.join();
  EXPECT_TRUE(left_with_error(stalled, "slow consumer: "));
  EXPECT_TRUE(wait_for_record("server: " + TraitWebSocketClientDevice::debug_text(stalled) + " reads too slowly"));
  // The sender was held, never ended: all of its packets went, and it is served again.
  EXPECT_TRUE(sent_all.load());
  EXPECT_THAT(online_ids(from, sender, "after-slow"), testing::Contains(sender.client_id()));
}

// A raw peer that reads what the hub sends it only as `read_most` allows (nothing at all with 0),
// a chunk every `pause`, and sends a packet after each so it never counts as idle.
class RationedReader {
 public:
  // `sent` after each chunk read: by default a packet to nobody.
  RationedReader(const ProtoClientInfo& who, std::size_t read_most, std::chrono::milliseconds pause,
                 std::optional<ProtoPacketData> sent = std::nullopt)
      : m_peer(RawPeer::connect(hub().port, who, RawPeer::Options{.receive_buffer = static_cast<int>(std::max<std::size_t>(read_most, 64 * 1024))})
                   .value()),
        m_alive(RawPeer::binary_frame(
            TraitDataStreamPacket::to_msg(sent.value_or(packet_to_type(who, hub_remote(), "alive", browser_type, text_command("")))).payload)),
        m_thread([this, read_most, pause] { run(read_most, pause); }) {}
  RationedReader(const RationedReader&) = delete;
  RationedReader& operator=(const RationedReader&) = delete;
  ~RationedReader() {
    m_stop = true;
    m_peer.shutdown();
    m_thread.join();
  }

 private:
  void run(std::size_t read_most, std::chrono::milliseconds pause) {
    while (!m_stop) {
      if (!m_peer.write(m_alive)) return;
      if (read_most != 0 && m_peer.read_some(read_most).empty()) return;
      std::this_thread::sleep_for(pause);
    }
  }

  RawPeer m_peer;
  const std::string m_alive;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST(HubBackPressure, ATargetThatReadsTooLittleIsEndedWithinTheHoldLimitAndTheSendersOtherTargetsGoOn) {
  struct Case {
    const char* name;
    std::size_t read_most;
    std::chrono::milliseconds pause;
  };
  // Each takes far less than half its queue within the hold limit, though many packets' worth in
  // that time, and more than the hub's socket buffers hold at a time.
  const Case cases[] = {{"in chunks now and then", 256 * 1024, 100ms}, {"in rare larger chunks", 1024 * 1024, 400ms}};
  const std::size_t limit = std::size_t{16} << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSetting limited([&](ServerWebSocketSetting& setting) { setting.identity_queue_bytes = limit; });
    const auto sender = identity(collector_type, unique_id("ration-s"));
    const auto slow = identity(render_type, unique_id("ration"));
    const auto other = identity(render_type, unique_id("ration-o"));
    auto from = must_connect(sender);
    auto to_other = must_connect(other);
    // How long its sender is held back.
    ScopedSetting brief([](ServerWebSocketSetting& setting) { setting.hold_time_limit = 2s; });
    auto reader = std::make_unique<RationedReader>(slow, c.read_most, c.pause);
    ASSERT_TRUE(wait_for_record(online_record(slow)));
    const std::string slow_record = "server: " + TraitWebSocketClientDevice::debug_text(slow) + " reads too slowly";
    constexpr int every = 20;
    constexpr int most = 4000;
    std::atomic<int> others_sent{0};
    std::atomic<bool> sending_done{false};
    std::atomic<bool> slow_ended{false};
    std::thread sending([&] {
      const std::string body(64 * 1024, 'r');
      // As long as it takes the target to be ended, however fast each side runs.
      for (int i = 0; i < most && !slow_ended; ++i) {
        if (!from.send(packet_to_client(sender, hub_remote(), fmt::format("s-{}", i), slow, text_command(body)))) break;
        if (i % every != 0) continue;
        if (!from.send(packet_to_client(sender, hub_remote(), fmt::format("o-{}", i / every), other, text_command("answer")))) break;
        ++others_sent;
        slow_ended = record_count(slow_record) != 0;
      }
      sending_done = true;
    });
    // The sender is held back while the slow target's queue is full, so its packets to the other
    // page come only once that target has been ended; they come all, in order.
    std::vector<std::string> contexts;
    while (!sending_done || static_cast<int>(contexts.size()) < others_sent) {
      auto got = to_other.receive(20s);
      if (!got) break;
      contexts.push_back(got->context_id());
    }
    sending.join();
    std::vector<std::string> expected;
    for (int i = 0; i < others_sent; ++i) expected.push_back(fmt::format("o-{}", i));
    EXPECT_EQ(contexts, expected);
    EXPECT_TRUE(slow_ended.load());
    EXPECT_TRUE(left_with_error(slow, "slow consumer: "));
    // Its queue keeps to the offline rules, and the sender is served on.
    EXPECT_THAT(online_ids(from, sender, "after-ration"), testing::Contains(sender.client_id()));
    EXPECT_LE(once_ref_cell_server_msg_distributed(slow).queue->bytes(), limit);
    reader.reset();
  }
}

// A raw peer with a small send buffer that sends one large message: how much of it the hub took,
// and whether the hub answered a query sent after it (it has then routed the message).
struct QueryingSender {
  QueryingSender(ProtoClientInfo who_, RawPeer peer_, std::string frame_) : who(std::move(who_)), peer(std::move(peer_)), frame(std::move(frame_)) {}

  // Writes the frame from `from` on, then the query, and waits for its answer.
  void send_from(std::size_t from) {
    const auto query = RawPeer::binary_frame(TraitDataStreamPacket::to_msg(packet_to_hub(who, hub_remote(), "routed")).payload);
    if (!peer.write(std::string_view(frame).substr(from), &written) || !peer.write(query)) return;
    std::string answer;
    while (answer.find("routed") == std::string::npos) {
      const auto more = peer.read_some(4096);
      if (more.empty()) return;
      answer += more;
    }
    answered = true;
  }

  ProtoClientInfo who;
  RawPeer peer;
  std::string frame;
  std::atomic<std::size_t> written{0};
  std::atomic<bool> answered{false};
};

// `count` of them connected, each with the packet `packet_of` makes for it.
std::vector<std::unique_ptr<QueryingSender>> querying_senders(int count, std::string_view stem,
                                                              const std::function<ProtoPacketData(const ProtoClientInfo&, int)>& packet_of) {
  std::vector<std::unique_ptr<QueryingSender>> senders;
  for (int index = 0; index < count; ++index) {
    const auto who = identity(render_type, unique_id(stem));
    auto peer = RawPeer::connect(hub().port, who, RawPeer::Options{.send_buffer = 64 * 1024});
    if (!peer || !wait_for_record(online_record(who))) {
      ADD_FAILURE() << "sender " << index << " not connected";
      return {};
    }
    senders.push_back(std::make_unique<QueryingSender>(who, std::move(*peer), RawPeer::binary_frame(TraitDataStreamPacket::to_msg(packet_of(who, index)).payload)));
  }
  return senders;
}

TEST(HubBackPressure, LargePacketsToAPageThatDoesNotReadWaitWithTheirSendersUnreadAndItsQueueKeepsItsLimit) {
  constexpr std::size_t limit = std::size_t{6} << 20;
  constexpr std::size_t body = std::size_t{4} << 20;
  constexpr int sender_count = 8;
  ScopedSetting limited([&](ServerWebSocketSetting& setting) { setting.identity_queue_bytes = limit; });
  const auto page = identity(render_type, unique_id("big-page"));
  auto silent = RawPeer::connect(hub().port, page, RawPeer::Options{.receive_buffer = 64 * 1024});
  ASSERT_TRUE(silent.has_value()) << silent.error();
  ASSERT_TRUE(wait_for_record(online_record(page)));
  const auto senders = querying_senders(sender_count, "big-s", [&](const ProtoClientInfo& who, int index) {
    return packet_to_client(who, hub_remote(), fmt::format("big-{}", index), page, text_command(std::string(body, 'b')));
  });
  ASSERT_EQ(senders.size(), static_cast<std::size_t>(sender_count));
  const auto page_queue = once_ref_cell_server_msg_distributed(page).queue;
  PeakSampler most([&] { return page_queue->occupied_bytes(); });
  std::vector<std::thread> writing;
  for (auto& sender : senders) {
    writing.emplace_back([&sender = *sender] { sender.send_from(0); });
  }
  const auto finish = [&] {
    for (auto& sender : senders) sender->peer.shutdown();
    for (auto& thread : writing) thread.join();
    (void)most.stop();
  };
  // One packet fits; every other sender waits once its header has been read, its body unread.
  const std::string waits = "waits for room for ";
  const std::string in_page = " in the queue of " + TraitWebSocketClientDevice::debug_text(page);
  const bool all_waiting = eventually([&] {
    const auto messages = log_messages();
    return std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
             return message.find(waits) != std::string::npos && message.ends_with(in_page);
           }) >= sender_count - 1;
  });
  if (!all_waiting) finish();
  ASSERT_TRUE(all_waiting);
  const auto whole = std::count_if(senders.begin(), senders.end(), [](const auto& sender) { return sender->written == sender->frame.size(); });
  EXPECT_LE(whole, 1);
  EXPECT_LE(page_queue->occupied_bytes(), limit + body + 1024);
  // Once the page is gone its senders go on, into a queue that keeps to its limit, oldest out first.
  silent->shutdown();
  EXPECT_TRUE(wait_for_record(offline_record(page)));
  EXPECT_TRUE(eventually([&] { return std::ranges::all_of(senders, [](const auto& sender) { return sender->answered.load(); }); }, 60s));
  finish();
  EXPECT_LE(most.stop(), limit + body + 1024);
  EXPECT_LE(page_queue->bytes(), limit);
  auto again = must_connect(page);
  auto newest = again.receive(20s);
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(text_of(newest->to_target_data()).size(), body);
  EXPECT_FALSE(again.receive(300ms).has_value());
}

// A packet's frame as a raw peer writes it.
std::string frame_of(const ProtoPacketData& packet) { return RawPeer::binary_frame(TraitDataStreamPacket::to_msg(packet).payload); }

// Whether a record containing `text` names the identity.
std::size_t records_naming(const ProtoClientInfo& who, std::string_view text) {
  const auto messages = log_messages();
  const std::string name = TraitWebSocketClientDevice::debug_text(who);
  return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
    return message.find(text) != std::string::npos && message.find(name) != std::string::npos;
  }));
}

// The records of senders waiting for room in the target's queue.
std::size_t waits_for(const ProtoClientInfo& target) {
  const std::string in_queue = " in the queue of " + TraitWebSocketClientDevice::debug_text(target);
  const auto messages = log_messages();
  return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
    return message.find("waits for room for ") != std::string::npos && message.ends_with(in_queue);
  }));
}

// The close frame a raw peer finds among what the hub sent it, up to the hub's close of the socket.
std::string close_frame_text(RawPeer& peer) {
  std::string seen;
  while (true) {
    const auto more = peer.read_some(64 * 1024);
    if (more.empty()) return seen;
    seen += more;
  }
}

// What an answer may take beyond the hold limit: a second, or more where a sanitizer slows every step.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::milliseconds answer_margin = 4s;
#else
constexpr std::chrono::milliseconds answer_margin = 1s;
#endif

// A page that asks the collector every second beside a page that asks as often but reads its
// large answers slowly: the slow page is ended once its queue has stayed full for the hold limit,
// and the other page's answers never wait longer than that.
TEST(HubHoldLimit, AnswersToAPageBesideOneThatReadsSlowlyComeWithinTheHoldLimit) {
  constexpr auto hold = 2s;
  ScopedSetting limited([&](ServerWebSocketSetting& setting) {
    setting.identity_queue_bytes = std::size_t{4} << 20;
    setting.hold_time_limit = hold;
  });
  const auto collector = identity(collector_type, unique_id("answers"));
  const auto fast = identity(render_type, unique_id("asks-fast"));
  const auto slow = identity(render_type, unique_id("asks-slow"));
  auto answering = must_connect(collector);
  auto asking = must_connect(fast);
  std::atomic<bool> stop{false};
  std::atomic<bool> answer_failed{false};
  std::thread answers([&] {
    const std::string large(256 * 1024, 'a');
    while (!stop) {
      auto asked = answering.receive(200ms);
      if (!asked) continue;
      const bool to_slow = asked->client_info().client_id() == slow.client_id();
      const auto answer = packet_to_client(collector, hub_remote(), asked->context_id(), asked->client_info(),
                                           text_command(to_slow ? large : "answer"));
      if (!answering.send(answer, 20s)) {
        answer_failed = true;
        return;
      }
    }
  });
  // Asks every 100 ms and reads 64 KiB every 500 ms.
  auto reader = std::make_unique<RationedReader>(slow, 64 * 1024, 100ms,
                                                 packet_to_client(slow, hub_remote(), "ask", collector, text_command("large")));
  ASSERT_TRUE(wait_for_record(online_record(slow)));
  std::vector<std::chrono::steady_clock::duration> waited;
  for (int i = 0; i < 8; ++i) {
    const auto asked_at = std::chrono::steady_clock::now();
    const std::string context = fmt::format("ask-{}", i);
    ASSERT_TRUE(asking.send(packet_to_client(fast, hub_remote(), context, collector, text_command("small"))));
    auto got = asking.receive(30s);
    if (!got) break;
    EXPECT_EQ(got->context_id(), context);
    waited.push_back(std::chrono::steady_clock::now() - asked_at);
    std::this_thread::sleep_until(asked_at + 1s);
  }
  stop = true;
  reader.reset();
  answers.join();
  EXPECT_FALSE(answer_failed.load());
  ASSERT_EQ(waited.size(), 8u);
  for (std::size_t i = 0; i < waited.size(); ++i) {
    EXPECT_LE(waited[i], hold + answer_margin) << "answer " << i << " waited "
                                    << std::chrono::duration_cast<std::chrono::milliseconds>(waited[i]).count() << " ms";
  }
  EXPECT_TRUE(left_with_error(slow, "slow consumer: "));
  // The record names the hold limit.
  EXPECT_EQ(records_naming(slow, "reads too slowly: its queue stayed over its limit of 4194304 bytes for 2000 ms"), 1u);
}

// A client that reads at `rate` bytes a second, from a small socket buffer.
std::vector<ProtoPacketData> read_at_rate(std::uint16_t port, const ProtoClientInfo& who, int count, double rate) {
  const auto started = std::chrono::steady_clock::now();
  return read_paced(port, who, count, 64 * 1024, 256 * 1024, [started, rate](std::size_t taken) {
    const std::chrono::duration<double> due(static_cast<double>(taken) / rate);
    std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(due));
  });
}

TEST(HubHoldLimit, APageReadingSteadilyTakesABurstOfThriceItsQueueWhole) {
  constexpr std::size_t limit = std::size_t{16} << 20;
  constexpr std::size_t size = std::size_t{1} << 20;
  constexpr int count = 3 * static_cast<int>(limit / size);
  ScopedSetting limited([&](ServerWebSocketSetting& setting) {
    setting.identity_queue_bytes = limit;
    setting.hold_time_limit = 2s;
  });
  const auto sender = identity(render_type, unique_id("steady-s"));
  const auto steady = identity(render_type, unique_id("steady"));
  auto from = must_connect(sender);
  std::atomic<int> sent{0};
  std::thread sending([&] {
    // Once the page is online: the burst goes to its queue, not to the offline rules.
    if (!wait_for_record(online_record(steady))) return;
    sent = send_numbered(from, sender, steady, "burst", count, size);
  });
  // 20 MiB a second: half the queue in 0.4 s, well within the hold limit.
  const auto packets = read_at_rate(hub().port, steady, count, 20.0 * (1 << 20));
  sending.join();
  EXPECT_EQ(sent.load(), count);
  ASSERT_EQ(packets.size(), static_cast<std::size_t>(count)) << leave_error(steady).value_or("still online");
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(packets[i].context_id(), fmt::format("burst-{}", i));
    EXPECT_EQ(text_of(packets[i].to_target_data()).size(), size);
  }
  EXPECT_EQ(records_naming(steady, "reads too slowly"), 0u);
}

TEST(HubHoldLimit, ASenderThatStopsInTheMiddleOfABodyIsEndedAndTheRoomItHeldGivenBack) {
  constexpr std::size_t size = std::size_t{3} << 20;
  ScopedSetting limited([&](ServerWebSocketSetting& setting) {
    setting.identity_queue_bytes = std::size_t{4} << 20;
    setting.hold_time_limit = 2s;
  });
  const auto stalling = identity(render_type, unique_id("stall-s"));
  const auto other = identity(render_type, unique_id("stall-o"));
  const auto target = identity(render_type, unique_id("stall-t"));
  auto to = must_connect(target);
  auto from = must_connect(other);
  auto peer = RawPeer::connect(hub().port, stalling, {});
  ASSERT_TRUE(peer.has_value()) << peer.error();
  ASSERT_TRUE(wait_for_record(online_record(stalling)));
  const auto frame = frame_of(packet_to_client(stalling, hub_remote(), "stalled", target, text_command(std::string(size, 's'))));
  // Half of it, then nothing: its room stays held in the target's queue meanwhile.
  ASSERT_TRUE(peer->write(std::string_view(frame).substr(0, frame.size() / 2)));
  const auto queue = once_ref_cell_server_msg_distributed(target).queue;
  ASSERT_TRUE(eventually([&] { return queue->occupied_bytes() >= size; }));
  // Another sender's message does not fit beside it.
  std::thread sending([&] { (void)from.send(packet_to_client(other, hub_remote(), "after", target, text_command(std::string(size, 'o'))), 30s); });
  EXPECT_TRUE(left_with_error(stalling, "message body stalled"));
  const std::string closed = close_frame_text(*peer);
  EXPECT_THAT(closed, HasSubstr("\x03\xf0message body stalled"));
  EXPECT_EQ(records_naming(stalling, "stopped sending the body of a message"), 1u);
  auto got = to.receive(20s);
  sending.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->context_id(), "after");
  EXPECT_EQ(text_of(got->to_target_data()).size(), size);
  EXPECT_FALSE(to.receive(300ms).has_value());
  // The room the stalled message held is given back.
  EXPECT_TRUE(eventually([&] { return queue->occupied_bytes() == 0; }));
  EXPECT_EQ(records_naming(other, "stopped sending"), 0u);
}

// A message to a type, whose room is held in its first target's queue while it waits for room in
// the second's, then whose body comes slowly: the wait does not count against its body.
TEST(HubHoldLimit, ATypeAddressedSenderHeldForItsSecondTargetIsNotEndedForItsBody) {
  constexpr auto hold = 2s;
  constexpr std::size_t size = std::size_t{2} << 20;
  ScopedSetting limited([&](ServerWebSocketSetting& setting) {
    setting.identity_queue_bytes = std::size_t{4} << 20;
    setting.hold_time_limit = hold;
  });
  // Taken in this order: the first reads, the second never does.
  const auto first = identity(browser_type, unique_id("held-a"));
  const auto second = identity(browser_type, unique_id("held-b"));
  const auto filler = identity(render_type, unique_id("held-f"));
  const auto typed = identity(render_type, unique_id("held-s"));
  auto reading = must_connect(first);
  auto silent = RawPeer::connect(hub().port, second, RawPeer::Options{.receive_buffer = 64 * 1024});
  ASSERT_TRUE(silent.has_value()) << silent.error();
  ASSERT_TRUE(wait_for_record(online_record(second)));
  auto fill = must_connect(filler);
  std::thread filling([&] { (void)send_numbered(fill, filler, second, "fill", 12, std::size_t{1} << 20); });
  ASSERT_TRUE(eventually([&] { return waits_for(second) >= 1; }));
  auto peer = RawPeer::connect(hub().port, typed, {});
  ASSERT_TRUE(peer.has_value()) << peer.error();
  ASSERT_TRUE(wait_for_record(online_record(typed)));
  const auto frame = frame_of(packet_to_type(typed, hub_remote(), "typed", browser_type, text_command(std::string(size, 't'))));
  ASSERT_TRUE(peer->write(std::string_view(frame).substr(0, 128 * 1024)));
  ASSERT_TRUE(eventually([&] { return waits_for(second) >= 2; }));
  // Held until the second target is ended as too slow; then its body comes in pieces, each
  // within the hold limit of the last, though the first came after longer than that.
  ASSERT_TRUE(wait_for_record("server: " + TraitWebSocketClientDevice::debug_text(second) + " reads too slowly"));
  std::string_view rest = std::string_view(frame).substr(128 * 1024);
  const std::size_t piece = rest.size() / 3 + 1;
  while (!rest.empty()) {
    std::this_thread::sleep_for(hold * 6 / 10);
    ASSERT_TRUE(peer->write(rest.substr(0, piece)));
    rest.remove_prefix(std::min(piece, rest.size()));
  }
  auto got = reading.receive(20s);
  silent->shutdown();
  filling.join();
  ASSERT_TRUE(got.has_value()) << leave_error(typed).value_or("still online");
  EXPECT_EQ(got->context_id(), "typed");
  EXPECT_EQ(text_of(got->to_target_data()).size(), size);
  EXPECT_EQ(records_naming(typed, "stopped sending"), 0u);
  EXPECT_EQ(record_count(offline_record(typed)), 0u);
}

// The queue of an identity that is not connected: room is reserved there before a body is read.
TEST(HubOfflineQueues, AnOfflineIdentityWhoseNextSenderStallsMidBodyLosesNothing) {
  constexpr std::size_t limit = std::size_t{8} << 20;
  constexpr std::size_t size = 512 * 1024;
  constexpr int kept = 15;
  ScopedSetting limited([&](ServerWebSocketSetting& setting) {
    setting.identity_queue_bytes = limit;
    setting.hold_time_limit = 2s;
  });
  const auto sender = identity(render_type, unique_id("keep-s"));
  const auto stalling = identity(render_type, unique_id("keep-x"));
  const auto away = identity(render_type, unique_id("keep"));
  auto from = must_connect(sender);
  ASSERT_EQ(send_numbered(from, sender, away, "kept", kept, size), kept);
  ASSERT_THAT(online_ids(from, sender, "sync"), testing::Contains(sender.client_id()));
  const auto queue = once_ref_cell_server_msg_distributed(away).queue;
  const std::size_t held = queue->bytes();
  ASSERT_GE(held, kept * size);
  auto peer = RawPeer::connect(hub().port, stalling, {});
  ASSERT_TRUE(peer.has_value()) << peer.error();
  ASSERT_TRUE(wait_for_record(online_record(stalling)));
  const auto frame = frame_of(packet_to_client(stalling, hub_remote(), "stalled", away, text_command(std::string(std::size_t{2} << 20, 'x'))));
  ASSERT_TRUE(peer->write(std::string_view(frame).substr(0, 256 * 1024)));
  // Room beyond the limit is reserved for it, and nothing is dropped for it yet.
  ASSERT_TRUE(eventually([&] { return queue->occupied_bytes() > limit; }));
  EXPECT_EQ(queue->bytes(), held);
  EXPECT_TRUE(left_with_error(stalling, "message body stalled"));
  EXPECT_TRUE(eventually([&] { return queue->occupied_bytes() == held; }));
  auto back = must_connect(away);
  for (int i = 0; i < kept; ++i) {
    auto got = back.receive(10s);
    ASSERT_TRUE(got.has_value()) << i;
    EXPECT_EQ(got->context_id(), fmt::format("kept-{}", i));
  }
  EXPECT_FALSE(back.receive(300ms).has_value());
  EXPECT_EQ(records_naming(away, "server: queue of "), 0u);
}

TEST(HubOfflineQueues, APageThatReconnectsDuringABodyGetsItsOlderPacketsFirst) {
  ScopedSetting limited([&](ServerWebSocketSetting& setting) { setting.hold_time_limit = 5s; });
  const auto sender = identity(render_type, unique_id("during-s"));
  const auto late = identity(render_type, unique_id("during-l"));
  const auto away = identity(render_type, unique_id("during"));
  auto from = must_connect(sender);
  ASSERT_EQ(send_numbered(from, sender, away, "older", 3, 10), 3);
  // Answered once they are queued.
  ASSERT_THAT(online_ids(from, sender, "sync"), testing::Contains(sender.client_id()));
  auto peer = RawPeer::connect(hub().port, late, {});
  ASSERT_TRUE(peer.has_value()) << peer.error();
  ASSERT_TRUE(wait_for_record(online_record(late)));
  constexpr std::size_t size = std::size_t{2} << 20;
  const auto frame = frame_of(packet_to_client(late, hub_remote(), "late", away, text_command(std::string(size, 'l'))));
  ASSERT_TRUE(peer->write(std::string_view(frame).substr(0, 256 * 1024)));
  const auto queue = once_ref_cell_server_msg_distributed(away).queue;
  ASSERT_TRUE(eventually([&] { return queue->occupied_bytes() >= size; }));
  auto back = must_connect(away);
  ASSERT_TRUE(peer->write(std::string_view(frame).substr(256 * 1024)));
  for (const std::string context : {"older-0", "older-1", "older-2", "late"}) {
    auto got = back.receive(10s);
    ASSERT_TRUE(got.has_value()) << context;
    EXPECT_EQ(got->context_id(), context);
  }
  EXPECT_FALSE(back.receive(300ms).has_value());
}

// Senders to an identity that is not connected, their bodies held back: room for one message
// beyond the queue's limit is reserved at a time, and the others wait in turn, their bodies unread.
TEST(HubOfflineQueues, SendersToAnOfflineIdentityReserveRoomInTurn) {
  constexpr std::size_t limit = std::size_t{6} << 20;
  constexpr std::size_t body = std::size_t{4} << 20;
  constexpr int sender_count = 6;
  ScopedSetting limited([&](ServerWebSocketSetting& setting) {
    setting.identity_queue_bytes = limit;
    setting.hold_time_limit = 10s;
  });
  const auto away = identity(render_type, unique_id("turn"));
  const auto senders = querying_senders(sender_count, "turn-s", [&](const ProtoClientInfo& who, int index) {
    return packet_to_client(who, hub_remote(), fmt::format("turn-{}", index), away, text_command(std::string(body, 'a' + index)));
  });
  ASSERT_EQ(senders.size(), static_cast<std::size_t>(sender_count));
  const auto queue = once_ref_cell_server_msg_distributed(away).queue;
  PeakSampler most([&] { return queue->occupied_bytes(); });
  std::atomic<bool> go{false};
  std::vector<std::thread> writing;
  for (auto& sender : senders) {
    writing.emplace_back([&sender = *sender, &go] {
      if (!sender.peer.write(std::string_view(sender.frame).substr(0, 256 * 1024))) return;
      while (!go) std::this_thread::sleep_for(10ms);
      sender.send_from(256 * 1024);
    });
  }
  const bool in_turn = eventually([&] { return waits_for(away) >= sender_count - 2; });
  go = true;
  EXPECT_TRUE(in_turn);
  EXPECT_TRUE(eventually([&] { return std::ranges::all_of(senders, [](const auto& sender) { return sender->answered.load(); }); }, 60s));
  for (auto& sender : senders) sender->peer.shutdown();
  for (auto& thread : writing) thread.join();
  EXPECT_LE(most.stop(), limit + body + 1024);
  EXPECT_LE(queue->bytes(), limit);
  // Every message was queued; those beyond the limit went oldest first, each with its record.
  std::size_t dropped = 0;
  for (const auto& message : log_messages()) {
    const std::string stem = "server: queue of " + TraitWebSocketClientDevice::debug_text(away) + " over ";
    if (!message.starts_with(stem)) continue;
    const auto at = message.find("dropped its ");
    if (at != std::string::npos) dropped += std::stoul(message.substr(at + 12));
  }
  auto back = must_connect(away);
  std::size_t delivered = 0;
  while (auto got = back.receive(1s)) {
    EXPECT_EQ(text_of(got->to_target_data()).size(), body);
    ++delivered;
  }
  EXPECT_EQ(delivered + dropped, static_cast<std::size_t>(sender_count));
  EXPECT_GE(delivered, 1u);
}

// The packet's fields in another order: the command first, the destination after it, or as written.
enum class FieldOrder { written, command_first, destination_after_command };
std::string encoded_in_order(const ProtoPacketData& packet, FieldOrder order) {
  ProtoPacketData command;
  *command.mutable_to_target_data() = packet.to_target_data();
  ProtoPacketData destination;
  if (packet.has_target_client_info()) *destination.mutable_target_client_info() = packet.target_client_info();
  ProtoPacketData header = packet;
  header.clear_to_target_data();
  switch (order) {
    case FieldOrder::written:
      break;
    case FieldOrder::command_first:
      return command.SerializePartialAsString() + header.SerializePartialAsString();
    case FieldOrder::destination_after_command:
      header.clear_target_client_info();
      return header.SerializePartialAsString() + command.SerializePartialAsString() + destination.SerializePartialAsString();
  }
  return packet.SerializePartialAsString();
}

// A raw peer that writes from a thread of its own, with a small send buffer, what it is given, in
// turn: a message can be written up to a point, and the rest later.
class HeldBackWrite {
 public:
  explicit HeldBackWrite(const ProtoClientInfo& who) : m_peer(RawPeer::connect(hub().port, who, RawPeer::Options{.send_buffer = 64 * 1024}).value()) {}
  HeldBackWrite(const HeldBackWrite&) = delete;
  HeldBackWrite& operator=(const HeldBackWrite&) = delete;
  ~HeldBackWrite() { finish(); }

  void write(std::string bytes) {
    if (m_thread.joinable()) m_thread.join();
    m_thread = std::thread([this, bytes = std::move(bytes)] { (void)m_peer.write(bytes); });
  }
  // What the hub sent until it closed the socket.
  std::string answer() { return close_frame_text(m_peer); }
  // What the hub sent until a text came in it.
  std::string answer_with(std::string_view text) {
    std::string seen;
    while (seen.find(text) == std::string::npos) {
      const auto more = m_peer.read_some(64 * 1024);
      if (more.empty()) break;
      seen += more;
    }
    return seen;
  }
  void finish() {
    m_peer.shutdown();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  RawPeer m_peer;
  std::thread m_thread;
};

TEST(HubHeads, ALargeMessageWithoutItsRoutingFieldsUpFrontIsRefusedAndASmallOneTakenInAnyOrder) {
  struct Case {
    std::string name;
    FieldOrder order;
    std::size_t body;
    std::size_t context;
    // What the peer writes of the frame before the hub answers: none, all of it.
    std::size_t written;
    bool refused;
  };
  constexpr std::size_t large = std::size_t{8} << 20;
  const Case cases[] = {
      {"command first, 200 KiB", FieldOrder::command_first, 200 * 1024, 1, 0, false},
      {"destination after the command, 200 KiB", FieldOrder::destination_after_command, 200 * 1024, 1, 0, false},
      {"as written, 8 MiB", FieldOrder::written, large, 1, 0, false},
      {"command first, 8 MiB", FieldOrder::command_first, large, 1, std::size_t{2} << 20, true},
      {"a context id of 1.4 MiB", FieldOrder::written, 16, std::size_t{11} << 17, std::size_t{5} << 18, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sender = identity(render_type, unique_id("order-s"));
    const auto target = identity(render_type, unique_id("order-t"));
    auto to = must_connect(target);
    HeldBackWrite writing(sender);
    ASSERT_TRUE(wait_for_record(online_record(sender)));
    const auto packet = packet_to_client(sender, hub_remote(), std::string(c.context, 'c'), target, text_command(std::string(c.body, 'o')));
    const auto frame = RawPeer::binary_frame(encoded_in_order(packet, c.order));
    writing.write(c.written == 0 ? frame : frame.substr(0, c.written));
    if (!c.refused) {
      auto got = to.receive(20s);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(text_of(got->to_target_data()).size(), c.body);
      EXPECT_EQ(got->context_id().size(), c.context);
      continue;
    }
    // Refused with only part of it written.
    EXPECT_TRUE(left_with_error(sender, "no sender and destination in front of the command"));
    EXPECT_THAT(writing.answer(), HasSubstr("\x03\xf0the routing fields must come before the command"));
    EXPECT_FALSE(to.receive(300ms).has_value());
  }
}

TEST(HubHeads, AHeadThatNamesAnotherSenderNoDestinationOrAnUndeclaredTypeEndsTheConnectionBeforeItsBodyIsRead) {
  constexpr std::size_t body = std::size_t{8} << 20;
  struct Case {
    std::string name;
    std::function<std::string(const ProtoClientInfo&)> payload;
    std::string error;
    std::string close;
  };
  const auto to_self = [](const ProtoClientInfo& who) { return packet_to_client(who, hub_remote(), "h", who, text_command(std::string(body, 'h'))); };
  const std::vector<Case> cases = {
      {"another sender",
       [](const ProtoClientInfo&) {
         return TraitDataStreamPacket::to_msg(packet_to_client(identity(render_type, "someone-else"), hub_remote(), "s",
                                                               identity(render_type, "x"), text_command(std::string(body, 's'))))
             .payload;
       },
       "client_info different from the connection's identity", "\x03\xf0identity mismatch"},
      {"no destination",
       [&](const ProtoClientInfo& who) {
         auto packet = to_self(who);
         packet.clear_target_client_info();
         return packet.SerializePartialAsString();
       },
       "destination empty", "\x03\xef" "bad packet: "},
      {"a destination after the command",
       [&](const ProtoClientInfo& who) { return encoded_in_order(to_self(who), FieldOrder::destination_after_command); },
       "destination empty", "\x03\xef" "bad packet: "},
      {"the undeclared type 7",
       [&](const ProtoClientInfo& who) {
         auto header = to_self(who);
         header.clear_target_client_info();
         header.clear_to_target_data();
         ProtoPacketData command;
         *command.mutable_to_target_data() = to_self(who).to_target_data();
         return header.SerializePartialAsString() + std::string("\x30\x07", 2) + command.SerializePartialAsString();
       },
       "ProtoClientType error: 7", "\x03\xef" "bad packet: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = identity(render_type, unique_id("head"));
    HeldBackWrite writing(page);
    ASSERT_TRUE(wait_for_record(online_record(page)));
    // Its head and a quarter of its body: the hub answers before the rest comes.
    writing.write(RawPeer::binary_frame(c.payload(page)).substr(0, body / 4));
    EXPECT_TRUE(left_with_error(page, c.error));
    EXPECT_THAT(writing.answer(), HasSubstr(c.close));
  }
}

// Messages no queue holds room for are read one after another while they would pass the largest
// message's size together; each is routed in its turn.
TEST(HubHeads, HubQueriesAndMessagesToATypeWithNoClientOnlineAreReadInTurn) {
  constexpr std::size_t body = std::size_t{40} << 20;
  // The first body waits until the others have come to wait.
  ScopedSetting patient([](ServerWebSocketSetting& setting) { setting.hold_time_limit = 10s; });
  // Little enough for the socket buffers: a write of it never waits for the hub.
  constexpr std::size_t first_part = 16 * 1024;
  struct Sender {
    explicit Sender(ProtoClientInfo who_) : who(std::move(who_)), writing(who) {}
    ProtoClientInfo who;
    HeldBackWrite writing;
    std::string frame;
  };
  std::vector<std::unique_ptr<Sender>> senders;
  for (int index = 0; index < 3; ++index) {
    senders.push_back(std::make_unique<Sender>(identity(render_type, unique_id("unrouted"))));
    ASSERT_TRUE(wait_for_record(online_record(senders.back()->who)));
  }
  // Nobody is online under the browser shell's type.
  for (std::size_t index = 0; index < senders.size(); ++index) {
    auto& sender = *senders[index];
    auto packet = packet_to_type(sender.who, hub_remote(), "typed", browser_type, text_command(std::string(body, 'b')));
    if (index == 0) {
      packet = packet_to_hub(sender.who, hub_remote(), "query");
      *packet.mutable_to_target_data() = text_command(std::string(body, 'q'));
    }
    // The hub's answer to a query after it says the message was routed.
    sender.frame = frame_of(packet) + frame_of(packet_to_hub(sender.who, hub_remote(), "routed"));
  }
  for (auto& sender : senders) sender->writing.write(sender->frame.substr(0, first_part));
  const std::string waits = "waits for room for ";
  const std::string unrouted = " bytes among messages no queue holds room for";
  const bool in_turn = eventually([&] {
    const auto messages = log_messages();
    return std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
             return message.find(waits) != std::string::npos && message.ends_with(unrouted);
           }) >= 2;
  });
  for (auto& sender : senders) sender->writing.write(sender->frame.substr(first_part));
  EXPECT_TRUE(in_turn);
  for (auto& sender : senders) EXPECT_THAT(sender->writing.answer_with("routed"), HasSubstr("routed"));
}

// Listeners on `count` consecutive free ports, from the returned first one.
std::pair<std::uint16_t, std::vector<boost::asio::ip::tcp::acceptor>> occupy(boost::asio::io_context& context, int count) {
  using boost::asio::ip::tcp;
  for (int attempt = 0; attempt < 50; ++attempt) {
    const std::uint16_t first = static_cast<std::uint16_t>(20000 + (free_port() % 30000));
    std::vector<tcp::acceptor> taken;
    for (int i = 0; i < count; ++i) {
      tcp::acceptor acceptor(context);
      boost::system::error_code failed;
      acceptor.open(tcp::v4(), failed);
      acceptor.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(first + i)), failed);
      if (!failed) acceptor.listen(16, failed);
      if (failed) break;
      taken.push_back(std::move(acceptor));
    }
    if (static_cast<int>(taken.size()) == count) return {first, std::move(taken)};
  }
  throw std::runtime_error("no free port range");
}

// The records of single failed binds (a round's record quotes its last one as well).
std::size_t bind_failures() {
  const auto messages = log_messages();
  return std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
    return message.find("bind_port error: ") != std::string::npos && message.find("bind window failed") == std::string::npos;
  });
}

TEST(HubBindLoop, ATakenPortMovesTheHubToTheNextOne) {
  boost::asio::io_context context;
  auto [first, taken] = occupy(context, 1);
  auto moved = start_hub(first);
  // The next port is first + 1 unless another test took it in the meantime.
  EXPECT_GT(moved.port, first);
  EXPECT_EQ(moved.bridge->server_listening_port(), moved.port);
  EXPECT_TRUE(wait_for_record(fmt::format("bind_port error: ")));
  EXPECT_TRUE(wait_for_record(fmt::format("ServerWebSocket bind_loop_closure process: 127.0.0.1:{}, count: 1", first)));
  EXPECT_TRUE(wait_for_record(
      fmt::format("ServerWebSocket bind_loop_closure process: 127.0.0.1:{}, count: {}", moved.port, moved.port - first + 1)));
  auto client = TestClient::connect(moved.port, identity(render_type, unique_id("moved")));
  EXPECT_TRUE(client.has_value());
}

TEST(HubBindLoop, AFullyTakenWindowIsRetriedAfterAPauseWithOneRecordPerRound) {
  ScopedSetting quick([](ServerWebSocketSetting& setting) { setting.window_retry_pause = 200ms; });
  boost::asio::io_context context;
  auto [first, taken] = occupy(context, 255);
  const std::size_t failures_before = bind_failures();
  auto bridge = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::WebSocketPortBridge::from_port(first);
  ASSERT_TRUE(nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server::ServerWebSocket::spawn_bind_task(bridge));
  const std::string round = fmt::format("ServerWebSocket bind window failed: none of 255 ports from {} could be bound", first);
  EXPECT_TRUE(eventually([&] { return record_count(round) >= 3; }));
  // Each port's failure is recorded in the first round only.
  EXPECT_EQ(bind_failures() - failures_before, 255u);
  taken[100].close();
  EXPECT_EQ(bound_port_within(bridge, 10s), std::optional<std::uint16_t>(first + 100));
}

// Takes every descriptor the process may still open, below a limit just above those open now.
using nimbo_test::DescriptorsExhausted;

TEST(HubBindLoop, RunningOutOfDescriptorsPausesAcceptingAndKeepsThePort) {
  const std::uint16_t port = hub().port;
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket waiting(context);
  {
    DescriptorsExhausted exhausted;
    // The connection takes the last descriptor; the hub's accept then finds none left for it.
    ASSERT_TRUE(exhausted.ready());
    exhausted.release();
    waiting.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    EXPECT_TRUE(wait_for_record("listener accept paused: Too many open files"));
  }
  waiting.close();
  auto client = TestClient::connect(port, identity(render_type, unique_id("fd")));
  EXPECT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(hub().bridge->bound_port(), std::optional<std::uint16_t>(port));
  EXPECT_EQ(record_count("listener accept error: "), 0u);
}

}  // namespace
