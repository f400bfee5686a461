#pragma once

// Helpers of the hub tests: the process set-up (temporary data root, a logger that keeps every
// record, the stop and final wait at the end), a hub on a free port, packets, a Beast client with
// bounded waits, and raw HTTP exchanges for the handshake refusals.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"

namespace hub_test {

using namespace std::chrono_literals;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::ArcWebSocketPortBridge;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::CommandDataToTarget;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::ProtoClientInfo;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::ProtoClientType;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::ProtoPacketData;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::ProtoRemoteInfo;

inline constexpr ProtoClientType collector_type = ProtoClientInfo::ZizudTencentLiveFaceCollector;
inline constexpr ProtoClientType render_type = ProtoClientInfo::VideoRenderWebpage;
inline constexpr ProtoClientType browser_type = ProtoClientInfo::ElectronBrowserExt;

// Registers the hub tests' global environment; call from a static initializer of each test file.
bool install_hub_test_environment();

// The message texts of every record logged so far, in order.
std::vector<std::string> log_messages();
std::size_t record_count(std::string_view text);
// Whether a record containing `text` appears within the limit.
bool wait_for_record(std::string_view text, std::chrono::milliseconds limit = 10s);
// Polls until `done` holds or the limit passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s);
// Records from index `from` on that contain `text`.
std::size_t records_since(std::size_t from, std::string_view text);
// The first line of each of the first `most` records from index `from` on, for a failure message.
std::string first_lines_since(std::size_t from, std::size_t most = 20);

// While it lives, records below Debug are not made (the hub traces every stream it accepts).
class ScopedDebugLogLevel {
 public:
  ScopedDebugLogLevel();
  ScopedDebugLogLevel(const ScopedDebugLogLevel&) = delete;
  ScopedDebugLogLevel& operator=(const ScopedDebugLogLevel&) = delete;
  ~ScopedDebugLogLevel();
};

// The rate-limited logger's levels (launch parameter values).
inline constexpr std::int32_t limited_error = 2;
inline constexpr std::int32_t limited_warn = 3;
// The rate-limited logger's summaries of everything recorded so far are written now; records
// from the returned index on hold what comes after.
std::size_t fresh_limited_window();
// Occurrences of `text` that the rate-limited logger's summaries from index `from` on count.
std::size_t limited_count_since(std::size_t from, const std::string& text);
// The same and those its level still holds for a summary to come.
std::size_t limited_counted_since(std::size_t from, const std::string& text, std::int32_t level);
// Waits (at most the limit) until the rate-limited logger has counted each text at the level as
// often as expected since `from`, writes its summaries and expects the counts they give.
void expect_counted_since(std::size_t from, const std::map<std::string, std::size_t>& expected,
                          std::int32_t level = limited_error, std::chrono::milliseconds limit = 20s);

// While it lives (or until released), a thread that logs a record containing `text` stays inside
// that logging statement; the record is kept first, so wait_for_record sees the thread there.
// One hold at a time.
class RecordHold {
 public:
  explicit RecordHold(std::string text);
  RecordHold(const RecordHold&) = delete;
  RecordHold& operator=(const RecordHold&) = delete;
  ~RecordHold();
  void release();

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

// A port of the loopback interface that nothing listens on right now.
std::uint16_t free_port();

struct RunningHub {
  ArcWebSocketPortBridge bridge;
  std::uint16_t port = 0;
};
// A hub started on a bridge at `first_port` (a free one unless given), once it has bound.
RunningHub start_hub(std::optional<std::uint16_t> first_port = std::nullopt);
// The bridge's bound port, waiting at most the limit.
std::optional<std::uint16_t> bound_port_within(const ArcWebSocketPortBridge& bridge, std::chrono::milliseconds limit);

// A unique device id for this test process.
std::string unique_id(std::string_view stem);
ProtoClientInfo identity(ProtoClientType type, std::string id);
ProtoRemoteInfo static_remote(std::uint32_t port);
// A command carrying a text (the display message of a face-render request).
CommandDataToTarget text_command(std::string text);
std::string text_of(const CommandDataToTarget& command);
CommandDataToTarget online_request();
// The identities of an online answer.
std::vector<ProtoClientInfo> online_list(const CommandDataToTarget& command);

ProtoPacketData packet_to_client(const ProtoClientInfo& from, const ProtoRemoteInfo& hub, std::string context_id,
                                 const ProtoClientInfo& to, CommandDataToTarget command);
ProtoPacketData packet_to_type(const ProtoClientInfo& from, const ProtoRemoteInfo& hub, std::string context_id,
                               ProtoClientType to, CommandDataToTarget command);
ProtoPacketData packet_to_hub(const ProtoClientInfo& from, const ProtoRemoteInfo& hub, std::string context_id);

// One Beast client of the hub; every wait is bounded.
class TestClient {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    // The request target; "/" and the identity's path text unless given.
    std::optional<std::string> target{};
    std::vector<std::pair<std::string, std::string>> headers{};
    // An identity of the collector's type shows the hub's token, as the process's own collector does.
    bool collector_proof = true;
  };

  TestClient(TestClient&&) noexcept;
  TestClient& operator=(TestClient&&) noexcept;
  ~TestClient();

  // Connects and completes the handshake, or the error text.
  static std::expected<TestClient, std::string> connect(std::uint16_t port, const ProtoClientInfo& identity, Options options);
  static std::expected<TestClient, std::string> connect(std::uint16_t port, const ProtoClientInfo& identity);

  bool send(const ProtoPacketData& packet, std::chrono::milliseconds limit = 10s);
  bool send_binary(std::string payload, std::chrono::milliseconds limit = 10s);
  bool send_text(std::string text);
  bool ping();
  // Sends a close frame (normal closure) and waits for the hub's answer.
  bool close();
  // Drops the TCP connection without a closing handshake.
  void drop();
  // Bytes the hub has sent that wait unread in this client's socket.
  std::size_t unread_bytes();

  // The next packet, or nothing when none arrives within the limit or the connection ended.
  std::optional<ProtoPacketData> receive(std::chrono::milliseconds limit = 5s);
  // Whether the hub ends the connection within the limit (no packet may arrive meanwhile).
  bool ended_within(std::chrono::milliseconds limit = 5s);
  // Whether a pong came within the limit.
  bool pong_within(std::chrono::milliseconds limit = 5s);

  [[nodiscard]] const std::string& last_error() const;
  // The code and reason of the hub's close frame, once the connection has ended ("1006 " when none came).
  [[nodiscard]] std::string close_reason() const;

 private:
  struct Impl;
  explicit TestClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// A peer of the hub on a plain socket, for what a WebSocket library would not do: it writes the
// frames it is given, reads only when asked and never answers a ping. Its blocking calls may run
// on another thread than the one that shuts it down.
class RawPeer {
 public:
  struct Options {
    // Socket buffer sizes, set before connecting; the system's own when none. A small receive
    // buffer makes the hub's writes to a peer that stops reading soon stall.
    std::optional<int> receive_buffer{};
    std::optional<int> send_buffer{};
  };

  RawPeer(RawPeer&&) noexcept;
  RawPeer& operator=(RawPeer&&) noexcept;
  ~RawPeer();

  // Connected and upgraded with the identity's path, or the error text.
  static std::expected<RawPeer, std::string> connect(std::uint16_t port, const ProtoClientInfo& identity, Options options);
  // A masked frame of the opcode holding the payload (the key 0 leaves it as it is).
  static std::string frame(std::uint8_t opcode, std::string_view payload);
  static std::string binary_frame(std::string_view payload) { return frame(0x2, payload); }

  // Writes all the bytes, waiting as long as the hub takes; `written`, when given, follows the
  // bytes the socket has taken so far.
  bool write(std::string_view bytes, std::atomic<std::size_t>* written = nullptr);
  bool send_ping() { return write(frame(0x9, "")); }
  bool send(const ProtoPacketData& packet);
  // Waits for bytes from the hub and takes at most `most` of them (none once it closed).
  std::string read_some(std::size_t most);
  // Shuts the socket down at once: a write or read waiting on another thread ends.
  void shutdown();
  boost::asio::ip::tcp::socket& socket();

 private:
  struct Impl;
  explicit RawPeer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// The answer's status code and its whole text.
struct HttpAnswer {
  int status = 0;
  std::string text;
};
// Sends the raw request text and reads the answer until the hub closes or the limit passes;
// `end_sending` shuts the sending side down after the request.
HttpAnswer raw_exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit = 5s,
                        bool end_sending = false);
// An upgrade request for the target, with extra header lines ("Name: value\r\n" each).
std::string upgrade_request(std::uint16_t port, std::string_view target, std::string_view extra_headers = "",
                            std::optional<std::string> host = std::nullopt);

}  // namespace hub_test
