// Face-render requests answered by a live render page: more callers than the runtime has workers
// block in the host's sender at once, the page holds every request until all have arrived, then
// answers them out of order, each with a text of its own request. Callers are the test's own
// threads, runtime tasks, the U face plugin's own threads and the collector's workers serving
// page commands; in this process and through the service executable.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export_apply_register_received.hpp"
#include "nimbo_test/collector_online.hpp"
#include "plugin-register/register_u_face_plugin.hpp"
#include "proto_google_nimbo/command/to_face_render/command_to_face_render.pb.h"
#include "support/child_process.hpp"
#include "support/page_client.hpp"
#include "support/temp_directory.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using command::to_face_render::command_to_face_render::CommandToFaceRenderRequest;
using command::to_face_render::command_to_face_render::CommandToFaceRenderResponse;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using crossed_shared_zoviviroz::crossed_system_run_time::RunTime;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequest;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponseExtra;
using service_test::CommandDataToTarget;
using service_test::PageClient;
using service_test::ProtoClientInfo;
using service_test::ProtoPacketData;
using Clock = std::chrono::steady_clock;

// The runtime has 10 workers; every case blocks more callers than that at once.
constexpr std::size_t blocked_callers = 12;
constexpr auto connect_limit = 15s;
// Bounds of the page's waits: for all requests to come in (below the sender's time-out of 8
// seconds, so that a page that gave up still answers the callers it has), then for every caller.
constexpr auto arrival_limit = 6s;
constexpr auto outcome_limit = 20s;

// What one caller reports, in the U face plugin's report form: "<text> -> <code> <answer>".
std::string report_line(const std::string& text, std::int32_t code, const std::string& answer) {
  return fmt::format("{} -> {} {}", text, code, answer);
}

std::string page_answer_text(const std::string& text) { return "page saw: " + text; }

// The answer for a caller whose request the page answered as it does.
std::string answered_line(const std::string& text) { return report_line(text, 0, page_answer_text(text)); }

// The results of callers that run elsewhere, each under its index; waited for with a limit, so a
// caller that never returns fails the case.
class Outcomes {
 public:
  explicit Outcomes(std::size_t count) : m_values(count) {}

  void put(std::size_t index, std::string value) {
    {
      std::lock_guard guard(m_mutex);
      m_values[index] = std::move(value);
      ++m_finished;
    }
    m_changed.notify_all();
  }

  std::size_t finished() {
    std::lock_guard guard(m_mutex);
    return m_finished;
  }

  // Every value, or nothing when some caller has not returned within the limit.
  std::optional<std::vector<std::string>> all_within(std::chrono::milliseconds limit) {
    std::unique_lock guard(m_mutex);
    if (!m_changed.wait_for(guard, limit, [this] { return m_finished == m_values.size(); })) return std::nullopt;
    std::vector<std::string> values;
    for (auto& value : m_values) values.push_back(*value);
    return values;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::optional<std::string>> m_values;
  std::size_t m_finished = 0;
};

using Caller = std::function<std::string(std::size_t index)>;

// Callers on threads of their own; a thread that never returns is left behind, not joined.
void start_on_threads(const std::shared_ptr<Outcomes>& outcomes, std::size_t count, Caller caller) {
  for (std::size_t index = 0; index < count; ++index) {
    std::thread([outcomes, caller, index] { outcomes->put(index, caller(index)); }).detach();
  }
}

asio::awaitable<CrateVoid> caller_task(std::shared_ptr<Outcomes> outcomes, Caller caller, std::size_t index) {
  const bool on_worker = RunTime::of_this_thread() != nullptr;
  outcomes->put(index, on_worker ? caller(index) : "not on a runtime worker");
  co_return CrateVoid{};
}

// Callers as runtime tasks, each blocking its worker.
void start_on_workers(const std::shared_ptr<Outcomes>& outcomes, std::size_t count, const Caller& caller) {
  for (std::size_t index = 0; index < count; ++index) {
    const auto spawned = ConstRunTimeNative::spawn_future_result(caller_task(outcomes, caller, index));
    if (!spawned) outcomes->put(index, "not spawned: " + spawned.error().to_string());
  }
}

// The host's sender of the U face plugin, called as the plugin calls it.
std::string send_through_the_host(const std::string& text) {
  CommandToFaceRenderRequest request;
  request.mutable_a_display_message_10_request()->set_display_message(text);
  CommandToFaceRenderResponse response;
  const std::int32_t code = m_send_request_to_face_render_from_u_face_native(&request, &response);
  const auto& answer = response.a_display_message_10_response();
  return report_line(text, code, answer.has_failed_face_10_response() ? answer.failed_face_10_response().debug_message() : "success");
}

CommandDataToTarget u_face_debug_command(const std::string& text) {
  CommandDataToTarget command;
  command.mutable_to_face_native_request_data()->mutable_a_debug_message_11_request()->set_some_message(text);
  return command;
}

// A browser-shell client sends the U face command and waits for the plugin's report; the
// plugin's face-render requests go to the render page alone.
std::string ask_the_plugin(std::uint16_t port, const std::string& text) {
  auto shell = PageClient::connect(port, ProtoClientInfo::ElectronBrowserExt, connect_limit);
  if (!shell) return "shell not connected";
  const auto reply = shell->request_collector(u_face_debug_command(text), outcome_limit);
  if (!reply) return "no reply";
  return reply->to_face_native_response_data().a_debug_message_11_response().success_face_native_11_response().extended_message();
}

std::vector<std::string> numbered_texts(const std::string& stem, std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t index = 0; index < count; ++index) texts.push_back(fmt::format("{} {}", stem, index));
  return texts;
}

// Who calls the sender: the test itself from threads of its own or from runtime tasks, or the U
// face plugin serving page commands (sent from browser-shell clients), on the collector's worker
// that calls it or on threads of its own.
enum class Callers { test_threads, runtime_tasks, page_commands };

struct BlockingCase {
  const char* name;
  Callers callers;
  // One per caller: the text it sends, or the text of its page command.
  std::vector<std::string> texts;
  // How many threads of its own the plugin sends from per command (none: on the calling thread).
  std::optional<std::size_t> plugin_threads;
};

// The texts of the face-render requests that the caller's text leads to.
std::vector<std::string> requests_of(const BlockingCase& c, const std::string& text) {
  return c.plugin_threads ? numbered_texts(text, *c.plugin_threads) : std::vector<std::string>{text};
}

// What a caller reports once the page has answered each of its requests.
std::string expected_report(const BlockingCase& c, const std::string& text) {
  std::string report;
  for (const auto& request : requests_of(c, text)) report += (report.empty() ? "" : "\n") + answered_line(request);
  return report;
}

void start_callers(const BlockingCase& c, std::uint16_t port, const std::shared_ptr<Outcomes>& outcomes) {
  const auto texts = c.texts;
  switch (c.callers) {
    case Callers::test_threads:
      return start_on_threads(outcomes, texts.size(), [texts](std::size_t index) { return send_through_the_host(texts[index]); });
    case Callers::runtime_tasks:
      return start_on_workers(outcomes, texts.size(), [texts](std::size_t index) { return send_through_the_host(texts[index]); });
    case Callers::page_commands:
      return start_on_threads(outcomes, texts.size(), [port, texts](std::size_t index) { return ask_the_plugin(port, texts[index]); });
  }
}

const std::vector<BlockingCase>& direct_cases() {
  static const std::vector<BlockingCase> cases = {
      {"the test's own threads", Callers::test_threads, numbered_texts("test thread", blocked_callers), std::nullopt},
      {"runtime tasks", Callers::runtime_tasks, numbered_texts("runtime task", blocked_callers), std::nullopt},
  };
  return cases;
}

const std::vector<BlockingCase>& page_command_cases() {
  static const std::vector<BlockingCase> cases = {
      {"one command, the plugin's own threads", Callers::page_commands, {"plugin thread"}, blocked_callers},
      {"commands at once, on the collector's workers", Callers::page_commands, numbered_texts("collector worker", blocked_callers),
       std::nullopt},
      {"commands at once, the workers waiting for the plugin's threads", Callers::page_commands,
       numbered_texts("joining worker", blocked_callers), 1},
  };
  return cases;
}

// The fake sends on the debug-message command: from that many threads of its own, or (none) on
// the thread that calls it.
std::map<std::string, std::optional<std::string>> plugin_sender_settings(std::optional<std::size_t> threads) {
  return {{"FAKE_EXPORT_FACE_SEND_ON", "11"},
          {"FAKE_EXPORT_FACE_SEND_THREADS", threads ? std::optional<std::string>(std::to_string(*threads)) : std::nullopt}};
}

void apply_settings(const std::map<std::string, std::optional<std::string>>& settings) {
  for (const auto& [name, value] : settings) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

// A render page on the hub, online once a command of its own has been answered.
std::unique_ptr<PageClient> online_page(std::uint16_t port) {
  CommandDataToTarget version;
  version.mutable_to_face_native_request_data()->mutable_a_get_version_10_request()->set_face_manager_pointer(1);
  const auto deadline = Clock::now() + connect_limit;
  while (Clock::now() < deadline) {
    auto page = PageClient::connect(port, ProtoClientInfo::VideoRenderWebpage, connect_limit);
    if (page && page->request_collector(version, 500ms)) return page;
  }
  return nullptr;
}

std::string display_text(const ProtoPacketData& request) {
  return request.to_target_data().to_face_render_request_data().a_display_message_10_request().display_message();
}

CommandDataToTarget page_answer(const ProtoPacketData& request) {
  // The success variant carries no text, so the page echoes in the failure member's text, which
  // the collector hands on like any answer.
  CommandDataToTarget answer;
  answer.mutable_to_face_render_response_data()->mutable_a_display_message_10_response()->mutable_failed_face_10_response()
      ->set_debug_message(page_answer_text(display_text(request)));
  return answer;
}

// The collector's face-render requests that reach the page within the limit, up to `count`.
std::vector<ProtoPacketData> take_requests(PageClient& page, std::size_t count) {
  std::vector<ProtoPacketData> requests;
  const auto deadline = Clock::now() + arrival_limit;
  while (requests.size() < count && Clock::now() < deadline) {
    auto packet = page.receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!packet) break;
    EXPECT_EQ(packet->client_info().client_type(), ProtoClientInfo::ZizudTencentLiveFaceCollector);
    if (packet->to_target_data().has_to_face_render_request_data()) {
      requests.push_back(std::move(*packet));
    } else {
      ADD_FAILURE() << "not a face-render request: " << packet->DebugString();
    }
  }
  return requests;
}

// Runs the case against the hub on `port`: the page takes every request before it answers any,
// checks that no caller has returned meanwhile, then answers in shuffled order.
void run_case(const BlockingCase& c, std::uint16_t port) {
  SCOPED_TRACE(c.name);
  auto page = online_page(port);
  ASSERT_TRUE(page) << "no page online on port " << port;
  std::vector<std::string> wanted;
  for (const auto& text : c.texts) {
    for (auto& request : requests_of(c, text)) wanted.push_back(std::move(request));
  }
  auto outcomes = std::make_shared<Outcomes>(c.texts.size());
  start_callers(c, port, outcomes);

  auto requests = take_requests(*page, wanted.size());
  EXPECT_EQ(outcomes->finished(), 0U) << "a caller returned before the page answered";
  std::vector<std::string> arrived;
  for (const auto& request : requests) arrived.push_back(display_text(request));
  std::sort(arrived.begin(), arrived.end());
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(arrived, wanted) << "the requests held at once";

  std::shuffle(requests.begin(), requests.end(), std::mt19937(20104));
  for (const auto& request : requests) EXPECT_TRUE(page->answer(request, page_answer(request)));
  const auto values = outcomes->all_within(outcome_limit);
  ASSERT_TRUE(values) << outcomes->finished() << " of " << c.texts.size() << " callers returned";
  for (std::size_t index = 0; index < c.texts.size(); ++index) {
    EXPECT_EQ((*values)[index], expected_report(c, c.texts[index])) << "caller " << index;
  }
}

// The collector of this process with the U face plugin registered as the service registers it.
std::uint16_t collector_port() {
  static const std::uint16_t port = [] {
    EXPECT_EQ(just_register_plugin_u_face_native(), 0);
    EXPECT_EQ(web_socket_export_11_0_register_to_u_face_native_request_received(closure_core_proto_u_face_native), 0);
    namespace basic = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
    namespace collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
    const auto bridge = basic::WebSocketPortBridgeArc::from_dynamic_pointer(collector::web_socket_collector_client_once());
    if (!bridge) return std::uint16_t{0};
    const auto deadline = Clock::now() + connect_limit;
    while (!(*bridge)->bound_port() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    (void)nimbo_test::wait_for_collector_online(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    return (*bridge)->bound_port().value_or(0);
  }();
  return port;
}

TEST(FaceRenderPageTest, CallersOutsideThePluginEachGetTheAnswerToTheirOwnRequest) {
  ASSERT_NE(collector_port(), 0);
  for (const auto& c : direct_cases()) run_case(c, collector_port());
}

TEST(FaceRenderPageTest, ThePluginsCallersEachGetTheAnswerToTheirOwnRequest) {
  ASSERT_NE(collector_port(), 0);
  for (const auto& c : page_command_cases()) {
    apply_settings(plugin_sender_settings(c.plugin_threads));
    run_case(c, collector_port());
  }
  apply_settings({{"FAKE_EXPORT_FACE_SEND_ON", std::nullopt}, {"FAKE_EXPORT_FACE_SEND_THREADS", std::nullopt}});
}

// The service executable with the U face fake beside it, its data below a temporary directory.
class ServiceWithUFace {
 public:
  explicit ServiceWithUFace(std::optional<std::size_t> plugin_threads) {
    ServiceParameterRequest parameter;
    parameter.mutable_directory_config()->set_service_rooting_directory_path(m_directory / "root");
    parameter.mutable_scheduler_config()->set_using_single_scheduler(true);
    parameter.mutable_scheduler_config()->set_time_sec_blocking(8);
    std::string hex;
    for (const unsigned char byte : parameter.SerializePartialAsString()) hex += fmt::format("{:02X}", byte);
    auto env = plugin_sender_settings(plugin_threads);
    env.emplace("CRISP_DATA_ROOT", m_directory / "env-root");
    env.emplace("HOME", m_directory / "home");
    env.emplace("DISPLAY", std::nullopt);
    env.emplace("WAYLAND_DISPLAY", std::nullopt);
    const std::string folder = service_test::isolated_directory(
        "service-with-u-face", {"service", "libnimbo-proto.so", "libplugin-export-face-" NIMBO_TARGET_TRIPLE NIMBO_PLUGIN_SUFFIX});
    m_child = std::make_unique<service_test::ChildProcess>(folder + "/service", service_test::ChildOptions{{hex}, std::move(env)});
  }

  // The hub's port from the console report; 0 when none came.
  std::uint16_t port() {
    if (!m_child->wait_for_output("[/launch-parameter]\n", connect_limit)) return 0;
    const std::string& output = m_child->output();
    const auto start = output.find("service launched: ");
    if (start == std::string::npos) return 0;
    const auto report = ServiceParameterResponseExtra::parse_from_console_output(output.substr(start, output.find('\n', start) - start));
    return report ? static_cast<std::uint16_t>(report->current_web_socket_listening_port()) : 0;
  }

  std::string output() { return m_child->output(); }

 private:
  nimbo_test::TempDirectory m_directory;
  std::unique_ptr<service_test::ChildProcess> m_child;
};

TEST(FaceRenderThroughTheServiceTest, ThePluginsCallersEachGetTheAnswerToTheirOwnRequest) {
  for (const auto& c : page_command_cases()) {
    ServiceWithUFace service(c.plugin_threads);
    const std::uint16_t port = service.port();
    ASSERT_NE(port, 0) << service.output();
    run_case(c, port);
  }
}

}  // namespace
