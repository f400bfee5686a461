/*
 * Runs a real hub inside the test process and talks to it over loopback, while every log record
 * that reaches the logger is kept for the tests to query. The logger's consumer appends each
 * record to one process-wide store, which the counting and waiting functions read as a copy; an
 * index into that list serves as the mark from which a test counts. Tests reach the hub through a
 * Beast WebSocket client, a raw blocking socket with hand-built frames, or a single HTTP exchange.
 * The Beast client has no thread of its own, so its reads advance only while one of its calls runs
 * its io_context. The global environment must be registered before the tests run, since its set-up
 * installs the capturing logger.
 */
#include "support/hub_test_support.hpp"

#include "nimbo_test/temporary_data_root.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_native.hpp"

namespace hub_test {

// Shared by the RecordHold and each thread waiting in it, so a thread that is still waking up
// keeps the state alive after the RecordHold is gone.
struct RecordHold::State {
  std::string text;
  std::mutex mutex;
  std::condition_variable released_signal;
  bool released = false;

  // Blocks the logging thread itself. The text is sought in the whole record, header included, and
  // is read without the lock because it is set before the state is published and not changed
  // afterwards.
  void keep_if_held(const std::string& record) {
    if (record.find(text) == std::string::npos) return;
    std::unique_lock guard(mutex);
    // The predicate covers a release that came before the wait: the thread then goes straight on
    // instead of missing the signal.
    released_signal.wait(guard, [this] { return released; });
  }
};

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace log = crossed_shared_zoviviroz::crossed_system_log;
namespace run_time = crossed_shared_zoviviroz::crossed_system_run_time;
namespace basic = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
namespace server = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server;
using asio::ip::tcp;
using nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited;

// The mutex guards both the list and the hold slot. Messages are only appended, so an index taken
// earlier stays a valid starting point for the `..._since` functions.
struct KeptRecords {
  std::mutex mutex;
  std::vector<std::string> messages;
  std::shared_ptr<RecordHold::State> hold;
};

// The store is never deleted, so a thread that logs while static objects are being destroyed still
// finds it.
KeptRecords& kept_records() {
  static KeptRecords* const records = new KeptRecords();
  return *records;
}

// The message of a record: what follows the pretty-printed header, without the closing blank line.
std::string message_of(const std::string& record) {
  // The header ends at the first closing brace standing alone on a line. In "{\n a\n}\nhello\n\n"
  // the match is at 4, the text from 7 on is "hello\n\n", and the trimmed result is "hello". A
  // record without such a line is kept whole.
  const auto header_end = record.find("\n}\n");
  std::string message = header_end == std::string::npos ? record : record.substr(header_end + 3);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

void install_capturing_logger() {
  // HUB_TEST_LOG=1 also prints every record, for a look at a failing test.
  static const bool echo = std::getenv("HUB_TEST_LOG") != nullptr;
  auto consumer = std::make_shared<const std::function<void(std::string)>>([](std::string record) {
    if (echo) std::fprintf(stderr, "%s", record.c_str());
    auto& records = kept_records();
    std::shared_ptr<RecordHold::State> hold;
    {
      // The message is stored before any hold takes effect, so a test can wait for the record to
      // appear and then know that its thread is being held. The hold is only copied here and
      // waited on after the lock is gone: waiting under this lock would block every reader of the
      // records and also release(), which needs the same lock.
      std::lock_guard guard(records.mutex);
      records.messages.push_back(message_of(record));
      hold = records.hold;
    }
    if (hold) hold->keep_if_held(record);
  });
  log::LogWriterList writers{
      std::make_shared<const log::BaseLogWriter<std::string>>(log::BaseLogWriter<std::string>::from_info_consumer_sync(consumer))};
  log::LogFacade::set_logger(new log::BaseLog(std::move(writers)));
  // The process's own set-up then finds a logger installed and keeps it.
  log::BaseLogBuilder::check_log_init();
  // Set after the initialisation above, so Trace is the level that stands whatever that call
  // leaves behind.
  log::LogFacade::set_max_level(log::LevelFilter::Trace);
}

// GoogleTest runs SetUp once before the tests and TearDown once after them, so all tests share one
// data directory and one list of records.
class HubEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    m_data_root = nimbo_test::make_temporary_directory("hub-test");
    ::setenv("CRISP_DATA_ROOT", m_data_root.c_str(), 1);
    install_capturing_logger();
    run_time::ConstTaskCenter::set_final_wait_limit(std::chrono::seconds(15));
  }

  // The process stop must end every task the hub started: the final wait then finds none left.
  void TearDown() override {
    const auto waited = run_time::ConstRunTimeNative::wait_on_future();
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a result that holds a value.
    EXPECT_TRUE(waited.has_value()) << waited.error().to_string();
    const auto live = run_time::ConstTaskCenter::live_task_ids(run_time::ConstTaskInfo::business_priority);
    // ASSERT leaves the function here, which keeps the next line from dereferencing an empty
    // result.
    ASSERT_TRUE(live.has_value());
    EXPECT_TRUE(live->empty()) << "tasks still running after the stop: " << live->size();
    std::error_code ignored;
    std::filesystem::remove_all(m_data_root, ignored);
  }

 private:
  std::string m_data_root;
};

}  // namespace

// The text is filled in before the state goes into the shared slot, where logging threads can see
// it. There is one slot: a newer hold replaces an older one, whose waiting threads still depend on
// the older object's own release.
RecordHold::RecordHold(std::string text) : m_state(std::make_shared<State>()) {
  m_state->text = std::move(text);
  auto& records = kept_records();
  std::lock_guard guard(records.mutex);
  records.hold = m_state;
}

RecordHold::~RecordHold() { release(); }

// Takes the state out of the slot first, so that later records no longer pick it up, then wakes
// the threads already waiting. The two locks are taken one after the other, never nested. Calling
// it again does no harm, which the destructor relies on.
void RecordHold::release() {
  {
    auto& records = kept_records();
    std::lock_guard guard(records.mutex);
    // A newer hold may have taken the slot; it must stay in force.
    if (records.hold == m_state) records.hold.reset();
  }
  {
    std::lock_guard guard(m_state->mutex);
    m_state->released = true;
  }
  m_state->released_signal.notify_all();
}

// The static local makes the registration happen once, however often this is called. GoogleTest
// takes ownership of the environment object.
bool install_hub_test_environment() {
  static const bool installed = [] {
    ::testing::AddGlobalTestEnvironment(new HubEnvironment());
    return true;
  }();
  return installed;
}

// Returns a copy made under the lock, so callers can walk it while the hub goes on logging.
std::vector<std::string> log_messages() {
  auto& records = kept_records();
  std::lock_guard guard(records.mutex);
  return records.messages;
}

// Counts messages, not occurrences: a message with the text in it twice adds one.
std::size_t record_count(std::string_view text) {
  std::size_t count = 0;
  for (const auto& message : log_messages()) count += message.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// Looks at all records since the logger was installed, so a text that an earlier test logged
// satisfies it at once. Use records_since with a mark to count only newer ones.
bool wait_for_record(std::string_view text, std::chrono::milliseconds limit) {
  return eventually([&] { return record_count(text) != 0; }, limit);
}

// The condition is tested before the clock, so even a limit of zero gives it one chance. It runs
// on the calling thread about every 5 ms, and a slow condition can overrun the limit.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::size_t records_since(std::size_t from, std::string_view text) {
  const auto messages = log_messages();
  // The start is clamped to the list's size, so a mark beyond the end gives 0 rather than an
  // iterator past the end.
  return static_cast<std::size_t>(std::count_if(messages.begin() + static_cast<std::ptrdiff_t>(std::min(from, messages.size())),
                                                messages.end(),
                                                [&](const std::string& message) { return message.find(text) != std::string::npos; }));
}

ScopedDebugLogLevel::ScopedDebugLogLevel() { log::LogFacade::set_max_level(log::LevelFilter::Debug); }
// Goes back to Trace, the level the environment sets, and not to whatever level was in force
// before; with nested scopes, the end of the inner one already restores Trace.
ScopedDebugLogLevel::~ScopedDebugLogLevel() { log::LogFacade::set_max_level(log::LevelFilter::Trace); }

// Gives the first line of each record, for failure messages. With `from` 3 and `most` 2 it takes
// records 3 and 4, or fewer when the list ends sooner.
std::string first_lines_since(std::size_t from, std::size_t most) {
  const auto messages = log_messages();
  std::string lines;
  for (std::size_t at = from; at < messages.size() && at < from + most; ++at) lines += messages[at].substr(0, messages[at].find('\n')) + "\n";
  return lines;
}

// Flushing first puts the summaries of earlier errors before the returned mark, so that they are
// not counted for the test that starts here.
std::size_t fresh_limited_window() {
  SharedMemoryShared61ErrorLimited::flush_pending_summaries();
  return log_messages().size();
}

// Adds up the counts of the written summaries. Two summaries of the same text ending in "count: 3"
// and "count: 2" give 5, although they are only two records.
std::size_t limited_count_since(std::size_t from, const std::string& text) {
  const auto messages = log_messages();
  std::size_t counted = 0;
  for (std::size_t at = from; at < messages.size(); ++at) {
    const std::string& message = messages[at];
    // The newline after the text demands a full first line: "lost" does not match a summary of
    // "lost packet".
    if (!message.starts_with(text + "\n")) continue;
    // The last such line is taken, so an earlier "count: " in the body is passed over. The 8 below
    // is the length of this marker, newline included.
    const auto count = message.rfind("\ncount: ");
    if (count != std::string::npos) counted += std::stoul(message.substr(count + 8));
  }
  return counted;
}

// Written summaries plus what is still pending in the level's store. The pending part knows
// nothing of `from`, so the mark should come from fresh_limited_window; otherwise older pending
// errors are included.
std::size_t limited_counted_since(std::size_t from, const std::string& text, std::int32_t level) {
  // The summaries first: a window that ends in between then leaves this count short, never over.
  const std::size_t written = limited_count_since(from, text);
  const auto store = SharedMemoryShared61ErrorLimited::once_cell_log_center_limited(level);
  // Held until the return, because the iterator and its count are read from a map that logging
  // threads change.
  std::lock_guard guard(store->lock);
  const auto pending = store->entries.find(text);
  return written + (pending == store->entries.end() ? 0 : pending->second.count);
}

// Waits until each text has at least its expected count, then flushes and demands the exact
// number. For an expected 3, two written and one pending end the wait; the flush writes the last
// one and the sum must be 3. An overshoot passes the wait but fails the final comparison.
void expect_counted_since(std::size_t from, const std::map<std::string, std::size_t>& expected, std::int32_t level,
                          std::chrono::milliseconds limit) {
  const auto all_counted = [&] {
    return std::ranges::all_of(expected, [&](const auto& each) { return limited_counted_since(from, each.first, level) >= each.second; });
  };
  EXPECT_TRUE(eventually(all_counted, limit));
  SharedMemoryShared61ErrorLimited::flush_pending_summaries();
  for (const auto& [text, count] : expected) EXPECT_EQ(limited_count_since(from, text), count) << text;
}

// Port 0 lets the system choose. The acceptor closes on return, so the number is free at that
// moment but not reserved.
std::uint16_t free_port() {
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

// Blocks the calling thread until the bridge reports a port, and gives nothing when the limit
// passes first.
std::optional<std::uint16_t> bound_port_within(const ArcWebSocketPortBridge& bridge, std::chrono::milliseconds limit) {
  auto port = run_time::block_on(crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep::time_out(
      bridge->get_client_port(), limit));
  if (!port) return std::nullopt;
  return *port;
}

// The returned port is the one the bridge reports, not the one asked for. GoogleTest's ASSERT
// macros cannot be used in a function that returns a value, so after a failure the test is marked
// failed but goes on with port 0.
RunningHub start_hub(std::optional<std::uint16_t> first_port) {
  auto bridge = basic::WebSocketPortBridge::from_port(first_port.value_or(free_port()));
  auto started = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server::ServerWebSocket::spawn_bind_task(bridge);
  EXPECT_TRUE(started.has_value());
  const auto port = bound_port_within(bridge, 10s);
  EXPECT_TRUE(port.has_value());
  return RunningHub{bridge, port.value_or(0)};
}

// The process id keeps apart test processes running side by side, and the atomic counter keeps
// apart calls within one: the stem "page" in process 4120 gives "page-4120-1", then "page-4120-2".
std::string unique_id(std::string_view stem) {
  static std::atomic<int> counter{0};
  return fmt::format("{}-{}-{}", stem, ::getpid(), ++counter);
}

ProtoClientInfo identity(ProtoClientType type, std::string id) {
  return basic::TraitWebSocketClientDevice::make(type, std::move(id));
}

ProtoRemoteInfo static_remote(std::uint32_t port) {
  ProtoRemoteInfo remote;
  remote.set_remote_type(ProtoRemoteInfo::ProcessBinaryRouter);
  remote.mutable_port_info()->set_static_listening_port(port);
  return remote;
}

CommandDataToTarget text_command(std::string text) {
  CommandDataToTarget command;
  command.mutable_to_face_render_request_data()->mutable_a_display_message_10_request()->set_display_message(std::move(text));
  return command;
}

// Reads the same field that text_command fills. Protobuf getters return defaults for members that
// are not set, so any other command gives "".
std::string text_of(const CommandDataToTarget& command) {
  return command.to_face_render_request_data().a_display_message_10_request().display_message();
}

CommandDataToTarget online_request() {
  CommandDataToTarget command;
  command.mutable_to_server_request_data()->mutable_s_online_10_request();
  return command;
}

// Copies the entries out, so the list outlives the command. A command that is no such answer gives
// an empty list.
std::vector<ProtoClientInfo> online_list(const CommandDataToTarget& command) {
  const auto& listed = command.to_server_response_data().s_online_10_response().online_device();
  return {listed.begin(), listed.end()};
}

namespace {

// Sets everything but the target. Each of the three builders below adds exactly one kind of
// target: a client, a client type or the hub.
ProtoPacketData packet_header(const ProtoClientInfo& from, const ProtoRemoteInfo& hub, std::string context_id,
                              CommandDataToTarget command) {
  ProtoPacketData packet;
  *packet.mutable_client_info() = from;
  *packet.mutable_remote_info() = hub;
  packet.set_context_id(std::move(context_id));
  *packet.mutable_to_target_data() = std::move(command);
  return packet;
}

}  // namespace

ProtoPacketData packet_to_client(const ProtoClientInfo& from, const ProtoRemoteInfo& hub, std::string context_id,
                                 const ProtoClientInfo& to, CommandDataToTarget command) {
  auto packet = packet_header(from, hub, std::move(context_id), std::move(command));
  *packet.mutable_target_client_info() = to;
  return packet;
}

ProtoPacketData packet_to_type(const ProtoClientInfo& from, const ProtoRemoteInfo& hub, std::string context_id,
                               ProtoClientType to, CommandDataToTarget command) {
  auto packet = packet_header(from, hub, std::move(context_id), std::move(command));
  packet.set_target_type_info(to);
  return packet;
}

ProtoPacketData packet_to_hub(const ProtoClientInfo& from, const ProtoRemoteInfo& hub, std::string context_id) {
  auto packet = packet_header(from, hub, std::move(context_id), online_request());
  *packet.mutable_target_remote_info() = hub;
  return packet;
}

// Used without locks, so one thread at a time may call into the client. The handlers capture the
// address of this object, which is why TestClient holds it by pointer: moving the client leaves it
// in place. The context is declared before the stream that refers to it, and so is destroyed after
// it.
struct TestClient::Impl {
  asio::io_context context;
  websocket::stream<beast::tcp_stream> stream{context};
  beast::flat_buffer buffer;
  std::deque<std::pair<bool, std::string>> messages;
  std::optional<boost::system::error_code> ended;
  int pongs = 0;
  std::string error;

  // Closes the TCP socket without a WebSocket close handshake.
  ~Impl() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
  }

  // Reads without pause: every message is kept until asked for.
  void keep_reading() {
    // One read is outstanding at a time, and each message starts the next. The first failure, a
    // close by the hub included, is recorded in `ended` and stops the chain.
    stream.async_read(buffer, [this](boost::system::error_code failed, std::size_t) {
      if (failed) {
        ended = failed;
        return;
      }
      messages.emplace_back(stream.got_text(), beast::buffers_to_string(buffer.data()));
      // Without this the next message would be appended to the bytes of this one.
      buffer.consume(buffer.size());
      keep_reading();
    });
  }

  // Tests the condition first, then runs one handler at a time, so it returns as soon as the
  // handler that fulfils the condition is through. Handlers of other operations, the standing read
  // among them, run here too.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      // A context that ran out of work stays stopped, and run_one_for would then return at once
      // without running newly started operations.
      context.restart();
      context.run_one_for(deadline - now);
    }
    return true;
  }

  // Runs one operation to its end (bounded); its error, or a time-out.
  template <typename Start>
  boost::system::error_code run_operation(Start start, std::chrono::milliseconds limit = 10s) {
    std::optional<boost::system::error_code> outcome;
    start([&outcome](boost::system::error_code failed, auto&&...) { outcome = failed; });
    if (!run_until([&] { return outcome.has_value(); }, limit)) {
      // The handler writes to the local `outcome`, so it should run before this function returns:
      // the cancel makes it finish and the second wait lets it. The cancel reaches every operation
      // on the socket, the standing read included, so a client is of no further use after a
      // time-out.
      beast::get_lowest_layer(stream).cancel();
      run_until([&] { return outcome.has_value(); }, 2s);
      return asio::error::timed_out;
    }
    if (*outcome) error = outcome->message();
    return *outcome;
  }
};

TestClient::TestClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
TestClient::TestClient(TestClient&&) noexcept = default;
TestClient& TestClient::operator=(TestClient&&) noexcept = default;
TestClient::~TestClient() = default;

std::expected<TestClient, std::string> TestClient::connect(std::uint16_t port, const ProtoClientInfo& identity) {
  return connect(port, identity, Options{});
}

// The steps depend on their order: TCP connection, then the stream's settings, then the handshake,
// and only then the standing read. On a failure the Impl is destroyed on return, which closes the
// socket.
std::expected<TestClient, std::string> TestClient::connect(std::uint16_t port, const ProtoClientInfo& identity, Options options) {
  auto impl = std::make_unique<Impl>();
  auto& lowest = beast::get_lowest_layer(impl->stream);
  const tcp::endpoint hub(asio::ip::address_v4::loopback(), port);
  if (const auto failed = impl->run_operation([&](auto done) { lowest.async_connect(hub, std::move(done)); })) {
    return std::unexpected("connect: " + failed.message());
  }
  // 80 << 20 is 83,886,080 bytes (80 MiB); a larger message ends the read with an error.
  impl->stream.read_message_max(std::size_t{80} << 20);
  auto headers = options.headers;
  if (options.collector_proof && basic::TraitWebSocketClientDevice::get_device_type(identity) == collector_type) {
    headers.emplace_back(server::collector_token_header, server::ServerWebSocket::collector_token());
  }
  impl->stream.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& request) {
    // set() replaces a field of the same name, so the last entry wins; a collector token appended
    // above beats one from the caller's own headers.
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  // A raw pointer is enough, as the callback lives in the stream that this Impl owns. Beast calls
  // it only from within a read, so pongs are counted by the standing read.
  impl->stream.control_callback([raw = impl.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) ++raw->pongs;
  });
  // The default path is built even when a target is given, so the identity must be convertible to
  // a path in either case.
  std::string target = options.target.value_or("/" + basic::TraitWebSocketClientDevice::into_path_url_string(identity).value());
  const std::string host = fmt::format("{}:{}", options.host, port);
  websocket::response_type answer;
  if (const auto failed = impl->run_operation(
          [&](auto done) { impl->stream.async_handshake(answer, host, target, std::move(done)); })) {
    return std::unexpected(fmt::format("handshake: {} (status {})", failed.message(), answer.result_int()));
  }
  impl->keep_reading();
  return TestClient(std::move(impl));
}

bool TestClient::send(const ProtoPacketData& packet, std::chrono::milliseconds limit) {
  return send_binary(basic::TraitDataStreamPacket::to_msg(packet).payload, limit);
}

// The payload is a by-value parameter, so it stays in place until the write has ended. True means
// that the bytes were handed to the connection, not that the hub has read them.
bool TestClient::send_binary(std::string payload, std::chrono::milliseconds limit) {
  m_impl->stream.binary(true);
  return !m_impl->run_operation([&](auto done) { m_impl->stream.async_write(asio::buffer(payload), std::move(done)); }, limit);
}

bool TestClient::send_text(std::string text) {
  m_impl->stream.text(true);
  return !m_impl->run_operation([&](auto done) { m_impl->stream.async_write(asio::buffer(text), std::move(done)); });
}

// True means only that the ping was sent; the reply is awaited with pong_within.
bool TestClient::ping() {
  return !m_impl->run_operation([&](auto done) { m_impl->stream.async_ping({}, std::move(done)); });
}

// True needs both the finished close handshake and the end of the standing read, the latter within
// 5 seconds.
bool TestClient::close() {
  if (m_impl->run_operation([&](auto done) { m_impl->stream.async_close(websocket::close_code::normal, std::move(done)); })) {
    return false;
  }
  return m_impl->run_until([&] { return m_impl->ended.has_value(); }, 5s);
}

// Cuts the connection without a close frame, unlike close().
void TestClient::drop() {
  boost::system::error_code ignored;
  beast::get_lowest_layer(m_impl->stream).socket().close(ignored);
}

// Counts what has arrived but not yet been read by the client. It can grow while the test makes no
// client call, because nothing reads in between.
std::size_t TestClient::unread_bytes() {
  boost::system::error_code ignored;
  return beast::get_lowest_layer(m_impl->stream).socket().available(ignored);
}

std::optional<ProtoPacketData> TestClient::receive(std::chrono::milliseconds limit) {
  if (!m_impl->run_until([&] { return !m_impl->messages.empty() || m_impl->ended.has_value(); }, limit)) return std::nullopt;
  // Messages kept before the end are still handed out after it: with two kept, two calls give
  // packets and the third gives nothing.
  if (m_impl->messages.empty()) return std::nullopt;
  auto [text, payload] = std::move(m_impl->messages.front());
  m_impl->messages.pop_front();
  auto packet = basic::TraitDataStreamPacket::from_msg(text ? basic::WebSocketMessage::text(std::move(payload))
                                                            : basic::WebSocketMessage::binary(std::move(payload)));
  // An undecodable message is already off the queue, so the next call goes on with the one after
  // it; the reason is in last_error().
  if (!packet) {
    m_impl->error = packet.error().to_string();
    return std::nullopt;
  }
  return std::move(*packet);
}

// An end with messages still unread counts as false; take them with receive() first.
bool TestClient::ended_within(std::chrono::milliseconds limit) {
  return m_impl->run_until([&] { return m_impl->ended.has_value(); }, limit) && m_impl->messages.empty();
}

// The pong count is never reset, so a pong from an earlier ping also satisfies this.
bool TestClient::pong_within(std::chrono::milliseconds limit) {
  return m_impl->run_until([&] { return m_impl->pongs != 0; }, limit);
}

const std::string& TestClient::last_error() const { return m_impl->error; }

std::string TestClient::close_reason() const {
  const auto& reason = m_impl->stream.reason();
  // No close frame arrived, so there is no code to show. 1006 is the WebSocket standard's code for
  // such an end, and the trailing space keeps the "code reason" shape of the other case.
  if (reason.code == websocket::close_code::none) return "1006 ";
  return fmt::format("{} {}", static_cast<int>(reason.code), std::string(reason.reason.data(), reason.reason.size()));
}

// A plain blocking socket with no reader behind it: bytes are taken only when the test asks, so a
// test can leave the hub's output unread.
struct RawPeer::Impl {
  asio::io_context context;
  tcp::socket socket{context};
};

RawPeer::RawPeer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
RawPeer::RawPeer(RawPeer&&) noexcept = default;
RawPeer& RawPeer::operator=(RawPeer&&) noexcept = default;
RawPeer::~RawPeer() = default;

std::expected<RawPeer, std::string> RawPeer::connect(std::uint16_t port, const ProtoClientInfo& identity, Options options) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code failed;
  impl->socket.open(tcp::v4(), failed);
  // Buffer sizes are set before connecting, because TCP settles its window scaling during the
  // connection set-up. Each step is skipped after a failure, so the first error is the one
  // reported.
  if (!failed && options.receive_buffer) impl->socket.set_option(asio::socket_base::receive_buffer_size(*options.receive_buffer), failed);
  if (!failed && options.send_buffer) impl->socket.set_option(asio::socket_base::send_buffer_size(*options.send_buffer), failed);
  if (!failed) impl->socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), failed);
  const std::string path = "/" + basic::TraitWebSocketClientDevice::into_path_url_string(identity).value();
  if (!failed) asio::write(impl->socket, asio::buffer(upgrade_request(port, path)), failed);
  // The answer only: the hub sends nothing more before it is asked.
  std::string answer;
  char byte = 0;
  // Reads one byte at a time to stop exactly behind the blank line; a larger read could swallow
  // the start of a frame that read_some is meant to return.
  while (!failed && !answer.ends_with("\r\n\r\n")) {
    asio::read(impl->socket, asio::buffer(&byte, 1), failed);
    answer.push_back(byte);
  }
  if (failed) return std::unexpected("raw peer: " + failed.message());
  if (!answer.starts_with("HTTP/1.1 101")) return std::unexpected("raw peer: " + answer);
  return RawPeer(std::move(impl));
}

// Builds one complete client frame: the final-fragment bit with the opcode, the mask bit with the
// length, four mask bytes and the payload. Nothing checks the opcode, so a test can also build
// unusual frames.
std::string RawPeer::frame(std::uint8_t opcode, std::string_view payload) {
  std::string bytes{static_cast<char>(0x80 | opcode)};
  const std::uint64_t size = payload.size();
  if (size < 126) {
    bytes.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xFFFF) {
    // 126 announces a length in two bytes, highest first: 300 becomes 0x01 0x2C. Lengths up to 125
    // fit in the byte itself.
    bytes.push_back(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((size >> shift) & 0xFF));
  } else {
    // 127 announces eight length bytes, needed from 65,536 on.
    bytes.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  bytes.append(4, '\0');
  bytes.append(payload);
  return bytes;
}

// Blocks while the hub does not read and the socket buffers are full. `written` grows after each
// part of at most 64 KiB, so another thread can see how far the write got before it stalled.
bool RawPeer::write(std::string_view bytes, std::atomic<std::size_t>* written) {
  constexpr std::size_t chunk = 64 * 1024;
  const int descriptor = m_impl->socket.native_handle();
  while (!bytes.empty()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the hub into an error return; otherwise SIGPIPE could end the test process.
    const ssize_t sent = ::send(descriptor, bytes.data(), std::min(bytes.size(), chunk), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
    if (written != nullptr) *written += static_cast<std::size_t>(sent);
  }
  return true;
}

// Returns what a single receive delivers, which may be less than `most`. An empty string stands
// for the end of the connection and for an error alike.
std::string RawPeer::read_some(std::size_t most) {
  std::string chunk(most, '\0');
  while (true) {
    const ssize_t taken = ::recv(m_impl->socket.native_handle(), chunk.data(), chunk.size(), 0);
    if (taken < 0 && errno == EINTR) continue;
    chunk.resize(taken > 0 ? static_cast<std::size_t>(taken) : 0);
    return chunk;
  }
}

bool RawPeer::send(const ProtoPacketData& packet) { return write(binary_frame(basic::TraitDataStreamPacket::to_msg(packet).payload)); }

tcp::socket& RawPeer::socket() { return m_impl->socket; }

// Wakes a read or write that is blocked on this socket in another thread, while the descriptor
// stays open and valid for it.
void RawPeer::shutdown() { ::shutdown(m_impl->socket.native_handle(), SHUT_RDWR); }

// Collects the answer until the hub closes the connection or the limit passes, and returns what
// has come by then. With `end_sending` the hub sees the end of the input while its answer can
// still be read.
HttpAnswer raw_exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit, bool end_sending) {
  asio::io_context context;
  tcp::socket socket(context);
  boost::system::error_code failed;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), failed);
  if (failed) return {};
  asio::write(socket, asio::buffer(request), failed);
  if (end_sending) socket.shutdown(tcp::socket::shutdown_send, failed);
  std::string text;
  std::array<char, 4096> chunk{};
  bool done = false;
  // The handlers refer to locals of this function. That holds because the context runs only in the
  // loop below, so a read still pending at the limit is dropped and not run later.
  std::function<void()> read_more = [&] {
    socket.async_read_some(asio::buffer(chunk), [&](boost::system::error_code read_failed, std::size_t size) {
      text.append(chunk.data(), size);
      if (read_failed) {
        done = true;
        return;
      }
      read_more();
    });
  };
  read_more();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) context.run_one_for(deadline - std::chrono::steady_clock::now());
  HttpAnswer answer;
  answer.text = text;
  // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 403 Forbidden" gives 403. The size check makes
  // sure that three characters follow; for other texts the status keeps its default.
  if (text.starts_with("HTTP/1.1 ") && text.size() >= 12) answer.status = std::stoi(text.substr(9, 3));
  return answer;
}

// Each extra header must bring its own "\r\n", as in "X-A: 1\r\n", because the blank line that
// ends the request follows directly. The target and headers go in unchecked, so a test can send
// malformed ones.
std::string upgrade_request(std::uint16_t port, std::string_view target, std::string_view extra_headers,
                            std::optional<std::string> host) {
  return fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n{}\r\n",
      target, host.value_or(fmt::format("127.0.0.1:{}", port)), extra_headers);
}

}  // namespace hub_test
