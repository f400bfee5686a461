// The process stop while a hub client's connect attempt is under way: whichever step the attempt
// is at (waiting for the hub's port, building its request once the port came, the TCP connect,
// the handshake, the report of the connection), the attempt and its connect loop end at the stop,
// without an error. Each case runs in a child process of its own, since the stop request is the
// process's for good.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_data_stream.hpp"
#include "support/bounded_wait.hpp"
#include "support/hub_test_support.hpp"

namespace {

namespace asio = boost::asio;
namespace basic = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
namespace client = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client;
namespace run_time = crossed_shared_zoviviroz::crossed_system_run_time;
using asio::ip::tcp;
using client::ClientDataStream;
using client::ClientWebSocketLauncher;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using hub_test::ProtoRemoteInfo;
using namespace std::chrono_literals;

const bool environment_installed = hub_test::install_hub_test_environment();

// Shorter than the attempt's own 10 s limit on its connect and handshake: the final wait only
// finds every task ended when the stop, not that limit, ended the attempt.
constexpr auto final_wait_limit = 5s;
constexpr auto signal_limit = 20s;

// A loopback listener that never answers: it holds the connections it takes, and one of its own
// connections can fill its backlog so that the next connect stays pending.
class SilentListener {
 public:
  explicit SilentListener(int backlog) : m_acceptor(m_context) {
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    m_acceptor.open(loopback.protocol());
    m_acceptor.bind(loopback);
    m_acceptor.listen(backlog);
  }

  [[nodiscard]] std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

  // Connects once itself; with a backlog of 0 the kernel then queues no further connection.
  bool fill_backlog() {
    boost::system::error_code failed;
    tcp::socket filler(m_context);
    filler.connect(m_acceptor.local_endpoint(), failed);
    if (failed) return false;
    m_held.push_back(std::move(filler));
    return true;
  }

  // Takes the next connection and reads its HTTP request, within the limit: whether both came.
  bool take_request_within(std::chrono::milliseconds limit) {
    tcp::socket taken(m_context);
    asio::streambuf request;
    bool read = false;
    m_acceptor.async_accept(taken, [&](boost::system::error_code failed) {
      if (failed) return;
      asio::async_read_until(taken, request, "\r\n\r\n", [&](boost::system::error_code failed_read, std::size_t) {
        read = !failed_read;
        m_context.stop();
      });
    });
    m_context.run_for(limit);
    m_context.restart();
    m_held.push_back(std::move(taken));
    return read;
  }

 private:
  asio::io_context m_context;
  tcp::acceptor m_acceptor;
  std::vector<tcp::socket> m_held;
};

// The step of the attempt at which the stop comes.
enum class Step {
  port_pending,    // the hub has no port yet: the attempt waits for it
  request_logged,  // the port came while the attempt waited: the thread going on is held in "client request uri: "
  tcp_connect,     // the hub's backlog is full: the TCP connect is pending
  handshake,       // the hub took the connection and read the upgrade request, and never answers
  report_logged,   // the connection is up: the thread reporting it is held inside its record
};

struct StopCase {
  const char* name;
  Step step;
};

void PrintTo(const StopCase& stop_case, std::ostream* out) { *out << stop_case.name; }

const StopCase stop_cases[] = {
    {"PortPending", Step::port_pending},
    {"RequestBuiltOnceThePortCame", Step::request_logged},
    {"TcpConnectPending", Step::tcp_connect},
    {"HandshakePending", Step::handshake},
    {"ConnectionReported", Step::report_logged},
};

// Starts the work on this runtime worker: co_spawn runs it at once, here, up to its first wait.
// The receiver gets its result once it has ended.
run_time::OneshotReceiver<CrateVoid> start_here(const asio::any_io_executor& executor, asio::awaitable<CrateVoid> work) {
  auto channel = run_time::oneshot_channel<CrateVoid>();
  auto report_end = [sender = std::move(channel.sender)](std::exception_ptr escaped, CrateVoid ended) mutable {
    (void)std::move(sender).send(escaped ? CrateVoid(located_error("the work threw")) : std::move(ended));
  };
  asio::co_spawn(executor, std::move(work), std::move(report_end));
  return std::move(channel.receiver);
}

asio::awaitable<CrateVoid> end_of(run_time::OneshotReceiver<CrateVoid> receiver) {
  auto end_wait = receiver.recv();
  auto ended = co_await std::move(end_wait);
  if (!ended) co_return located_error("the work went away");
  co_return std::move(*ended);
}

// Raises the flag once the stop request woke it. The flag is relaxed, so the test thread that
// waits for it takes no ordering from the runtime's threads: the thread it lets go next runs on
// unordered with the stop's work in the attempt, as it would without the test.
asio::awaitable<CrateVoid> stop_seen(std::shared_ptr<std::atomic<bool>> seen) {
  auto stop_wait = run_time::ProcessStop::wait();
  co_await std::move(stop_wait);
  seen->store(true, std::memory_order_relaxed);
  co_return CrateVoid{};
}

// Runs the pair's connect loop, as the launcher does, and the stop probe, both started here: when
// the loop's start returns, its first attempt waits (for the hub's port when the hub has none yet)
// with its stop wait beside it, and the probe's stop wait comes after that one. The stop request
// wakes the waits in that order, so by the time the probe has run, the wake of the attempt's stop
// wait has been taken up. Then `waiting` runs; the task ends with the loop and the probe.
asio::awaitable<CrateVoid> connect_loop_then(ClientWebSocketLauncher launcher, std::shared_ptr<std::atomic<bool>> probe,
                                             std::function<void()> waiting) {
  ClientDataStream stream(launcher.hub(), launcher.identity(), ClientWebSocketLauncher::once_ref_cell_closure_center(),
                          launcher.connection_state());
  auto looping = ClientDataStream::loop_connect_web_socket_server(std::move(stream), launcher.receiver());
  auto probing = stop_seen(std::move(probe));
  const auto executor = co_await asio::this_coro::executor;
  auto loop_end = start_here(executor, std::move(looping));
  auto probe_end = start_here(executor, std::move(probing));
  waiting();
  auto probe_wait = end_of(std::move(probe_end));
  co_await std::move(probe_wait);
  auto loop_wait = end_of(std::move(loop_end));
  co_return co_await std::move(loop_wait);
}

std::string uri_record(std::uint16_t port) { return "client request uri: ws://127.0.0.1:" + std::to_string(port) + "/"; }

// The stop requested (and the held thread let go) once the attempt is at the step; then the final
// wait. 0 when everything ended in time without an error of the attempt.
int stop_story(Step step) {
  run_time::ConstTaskCenter::set_final_wait_limit(final_wait_limit);
  std::optional<SilentListener> silent;
  std::optional<hub_test::RunningHub> hub;
  std::optional<hub_test::RecordHold> hold;
  std::uint16_t port = 0;
  if (step == Step::report_logged) {
    hub = hub_test::start_hub();
    port = hub->port;
    if (port == 0) return 10;
    hold.emplace("on_success_connected: ");
  } else {
    silent.emplace(step == Step::tcp_connect ? 0 : 16);
    port = silent->port();
    if (step == Step::tcp_connect && !silent->fill_backlog()) return 11;
    if (step == Step::request_logged) hold.emplace(uri_record(port));
  }

  // The port steps go through a port bridge that has no port yet, as the service's own hub
  // before it has bound.
  const auto bridge = basic::WebSocketPortBridge::from_port(port);
  const bool through_bridge = step == Step::port_pending || step == Step::request_logged;
  const auto hub_info = through_bridge ? client::from_remote_type_dynamic(ProtoRemoteInfo::ProcessBinaryRouter,
                                                                          basic::WebSocketPortBridgeArc::create_dynamic_pointer(bridge))
                                       : client::from_remote_type_static(ProtoRemoteInfo::ProcessBinaryRouter, port);
  std::promise<void> attempt_waiting;
  auto waiting = [&] {
    if (step == Step::request_logged) bridge->set_client_port(port);
    attempt_waiting.set_value();
  };
  auto stop_probe = std::make_shared<std::atomic<bool>>(false);
  const auto launcher = client::web_socket_client_connecting(hub_test::browser_type, hub_info);
  if (!run_time::ConstRunTimeNative::spawn_future_result(connect_loop_then(launcher, stop_probe, waiting))) return 12;

  const bool reached = [&] {
    switch (step) {
      case Step::port_pending:
        return attempt_waiting.get_future().wait_for(signal_limit) == std::future_status::ready;
      case Step::request_logged:
      case Step::tcp_connect:
        return hub_test::wait_for_record(uri_record(port), signal_limit);
      case Step::handshake:
        return silent->take_request_within(signal_limit);
      case Step::report_logged:
        return hub_test::wait_for_record("on_success_connected: ", signal_limit);
    }
    return false;
  }();
  if (!reached) return 13;

  // The held thread goes on only once the stop has reached the attempt's stop wait.
  run_time::ProcessStop::request();
  if (!hub_test::eventually([&] { return stop_probe->load(std::memory_order_relaxed); }, signal_limit)) return 14;
  if (hold) hold->release();
  const auto waited = bounded_wait::within_limit([] { return run_time::ConstRunTimeNative::wait_on_future(); });
  if (!waited || !waited->has_value()) return 15;
  if (hub_test::record_count("final wait gave up") != 0) return 16;
  const auto live = run_time::ConstTaskCenter::live_task_ids(run_time::ConstTaskInfo::business_priority);
  if (!live || !live->empty()) return 17;
  // The attempt's errors carry its source's location.
  if (hub_test::record_count("client_data_stream.cpp:") != 0) return 18;
  return 0;
}

class ClientConnectStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ClientConnectStop, TheAttemptAndItsLoopEndAtTheStopWithoutAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(stop_story(GetParam().step)), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Steps, ClientConnectStop, ::testing::ValuesIn(stop_cases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
