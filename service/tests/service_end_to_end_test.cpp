#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"
#include "support/child_process.hpp"
#include "support/page_client.hpp"
#include "support/service_run.hpp"
#include "support/shm_reader.hpp"
#include "support/temp_directory.hpp"

namespace {

using namespace std::chrono_literals;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequest;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponse;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponseExtra;
using service_test::ChildOptions;
using service_test::ChildProcess;
using service_test::CommandDataToTarget;
using service_test::PageClient;
using service_test::ProtoClientInfo;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using Ident = business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;

constexpr auto start_limit = 30s;
constexpr auto answer_limit = 15s;

const std::vector<std::string> fake_plugins = {
    "plugin-zizud-live", "plugin-tencent-live", "plugin-export-face", "plugin-event-loop", "plugin-inverse-display",
    "plugin-render-iced"};

// The file of a plugin of this name, as the loader composes it.
std::string plugin_file(const std::string& name) { return "lib" + name + "-" NIMBO_TARGET_TRIPLE NIMBO_PLUGIN_SUFFIX; }

// The service beside the given plugin files of the bin folder, in a folder of its own, so that no
// other plugin of the bin folder is found.
std::string service_beside(const std::string& folder, const std::vector<std::string>& plugin_files) {
  std::vector<std::string> files = {"service", "libnimbo-proto.so"};
  files.insert(files.end(), plugin_files.begin(), plugin_files.end());
  return service_test::isolated_directory(folder, files) + "/service";
}

// The service with the fake plugins, as the build leaves them beside it.
std::string service_with_plugins() {
  std::vector<std::string> files;
  for (const auto& plugin : fake_plugins) files.push_back(plugin_file(plugin));
  return service_beside("service", files);
}

std::string service_without_plugins() { return service_beside("bare", {}); }

using service_test::hex_of;
using service_test::log_text_below;

ServiceParameterRequest launch_parameter_at(const std::string& root) {
  ServiceParameterRequest parameter;
  parameter.mutable_directory_config()->set_service_rooting_directory_path(root);
  parameter.mutable_log_level_zizud_info()->set_log_level_field(ServiceParameterRequest::LogLevelMessage::Debug);
  parameter.set_console_log_output(true);
  parameter.mutable_scheduler_config()->set_using_single_scheduler(true);
  parameter.mutable_scheduler_config()->set_time_sec_blocking(5);
  return parameter;
}

// Where a service keeps the list of the shared-memory names it created, one file per process.
std::filesystem::path shared_memory_records(const std::string& root) {
  return std::filesystem::path(root) / "shared-file-system/crisp-data-root/data-cached/shared-memory";
}

std::vector<std::string> recorded_names(const std::filesystem::path& file) {
  std::vector<std::string> names;
  std::ifstream in(file);
  for (std::string name; std::getline(in, name);) names.push_back(name);
  return names;
}

bool shm_exists(const std::string& name) { return std::filesystem::exists("/dev/shm" + name); }

// One start of the service, with its data below a temporary directory and the fakes' trace there.
class ServiceRun {
 public:
  using Arguments = std::function<std::vector<std::string>(const std::string& root)>;

  explicit ServiceRun(const Arguments& args, std::map<std::string, std::optional<std::string>> env = {},
                      const std::string& program = service_with_plugins()) {
    env.emplace("CRISP_DATA_ROOT", env_root());
    env.emplace("HOME", m_directory / "home");
    env.emplace("FAKE_PLUGIN_TRACE", trace_path());
    env.emplace("CRISP_FAKE_CAMERA_STATUS", "Authorized");
    env.emplace("DISPLAY", std::nullopt);
    env.emplace("WAYLAND_DISPLAY", std::nullopt);
    m_child = std::make_unique<ChildProcess>(program, ChildOptions{args(root()), std::move(env)});
  }

  [[nodiscard]] std::string root() const { return m_directory / "root"; }
  [[nodiscard]] std::string env_root() const { return m_directory / "env-root"; }
  [[nodiscard]] std::string trace_path() const { return m_directory / "trace.txt"; }
  [[nodiscard]] std::string trace() const { return nimbo_test::read_text_file(trace_path()); }
  ChildProcess& child() { return *m_child; }

  // The console report, once the service printed it.
  std::optional<ServiceParameterResponse> report() { return service_test::console_report(*m_child, start_limit); }

  // Waits until the fakes' trace holds `text`.
  bool wait_for_trace(std::string_view text, std::chrono::milliseconds limit) {
    return service_test::wait_for_file_text(*m_child, trace_path(), text, limit);
  }

 private:
  nimbo_test::TempDirectory m_directory;
  std::unique_ptr<ChildProcess> m_child;
};

std::vector<std::string> launch_at(const std::string& root) {
  return {hex_of(launch_parameter_at(root).SerializePartialAsString())};
}


// A routed command holding the request envelope `member` with command `number` set (and its
// required fields at their defaults, then `fill`).
CommandDataToTarget command_to(int member, int number, const std::function<void(google::protobuf::Message&)>& fill = {}) {
  CommandDataToTarget command;
  const auto* envelope_field = command.GetDescriptor()->FindFieldByNumber(member);
  auto& envelope = *command.GetReflection()->MutableMessage(&command, envelope_field);
  auto& request = *envelope.GetReflection()->MutableMessage(&envelope, envelope.GetDescriptor()->FindFieldByNumber(number));
  if (fill) fill(request);
  return command;
}

void set_text(google::protobuf::Message& message, const std::string& field, const std::string& value) {
  message.GetReflection()->SetString(&message, message.GetDescriptor()->FindFieldByName(field), value);
}

// Answers an engine event (Zizud or Tencent) of the render page with the event's success variant.
CommandDataToTarget render_answer(const CommandDataToTarget& event) {
  CommandDataToTarget answer;
  if (event.has_to_tencent_render_request_data()) {
    answer.mutable_to_tencent_render_response_data()->mutable_r_display_message_10_response()->mutable_success_render_10_response()
        ->set_append_display_message("page saw: " +
                                     event.to_tencent_render_request_data().r_display_message_10_request().display_message());
    return answer;
  }
  answer.mutable_to_render_response_data()->mutable_r_display_message_10_response()->mutable_success_render_10_response()
      ->set_append_display_message("page saw: " + event.to_render_request_data().r_display_message_10_request().display_message());
  return answer;
}

// Answers the two engine events of a live plugin's burst.
void answer_events(PageClient& page, bool tencent) {
  for (int event = 0; event < 2; ++event) {
    auto packet = page.receive(answer_limit);
    ASSERT_TRUE(packet);
    ASSERT_EQ(tencent ? packet->to_target_data().has_to_tencent_render_request_data()
                      : packet->to_target_data().has_to_render_request_data(),
              true)
        << packet->DebugString();
    EXPECT_EQ(packet->client_info().client_type(), ProtoClientInfo::ZizudTencentLiveFaceCollector);
    ASSERT_TRUE(page.answer(*packet, render_answer(packet->to_target_data())));
  }
}

TEST(ServiceEndToEndTest, ServiceReportsItselfAndServesThePageThroughThePlugins) {
  ServiceRun run(launch_at, {{"FAKE_ZIZUD_LIVE_EMIT_ON", "11"}, {"FAKE_TENCENT_LIVE_EMIT_ON", "10"}});
  const auto report = run.report();
  ASSERT_TRUE(report) << run.child().output();
  EXPECT_GE(report->current_web_socket_listening_port(), 20104U);
  EXPECT_EQ(report->directory_config().service_rooting_directory_path(), run.root());
  EXPECT_FALSE(report->directory_config().log_directory_input_time().empty());
  EXPECT_EQ(report->build_info().compiled_target_string(), NIMBO_TARGET_TRIPLE);
  EXPECT_GT(report->launch_time_micro_sec(), 0U);

  auto page = PageClient::connect(static_cast<std::uint16_t>(report->current_web_socket_listening_port()),
                                  ProtoClientInfo::VideoRenderWebpage, answer_limit);
  ASSERT_TRUE(page);
  // Nobody outside the service can connect as its collector; the service's own stays and answers.
  EXPECT_EQ(PageClient::connect(static_cast<std::uint16_t>(report->current_web_socket_listening_port()),
                                ProtoClientInfo::ZizudTencentLiveFaceCollector, answer_limit),
            nullptr);

  // Zizud: the version comes from the host's build information, through the plugin.
  const auto version = page->request_collector(command_to(10, 10), answer_limit);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->to_zizud_response_data().a_get_version_10_response().success_zizud_10_response()
                .proto_build_info_data().compiled_target_string(),
            NIMBO_TARGET_TRIPLE);

  // A stream of the page's own (a request without its required engine is refused by the
  // bridge), then the burst of engine events and frames.
  const auto alloc_request = [](bool with_engine) {
    return command_to(10, 27, [with_engine](google::protobuf::Message& request) {
      if (with_engine) request.GetReflection()->SetUInt64(&request, request.GetDescriptor()->FindFieldByName("engine_ptr"), 1);
      auto* ident = static_cast<Ident*>(
          request.GetReflection()->MutableMessage(&request, request.GetDescriptor()->FindFieldByName("shared_memory_field")));
      ident->mutable_zizud_data_memory_info()->set_zizud_device_field(Ident::ZizudCameraOne);
    });
  };
  const auto refused = page->request_collector(alloc_request(false), answer_limit);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->to_zizud_response_data().a_debug_message_11_response().failed_zizud_11_response().debug_message(),
            "to_zizud_request.from_proto_slice err");
  const auto allocated = page->request_collector(alloc_request(true), answer_limit);
  ASSERT_TRUE(allocated);
  const auto& result = allocated->to_zizud_response_data().a_alloc_shared_memory_27_response().success_zizud_27_response()
                           .reader_insert_result();
  ASSERT_TRUE(result.has_new_reader_necessary_info()) << allocated->DebugString();

  const auto debug = page->request_collector(
      command_to(10, 11, [](google::protobuf::Message& request) { set_text(request, "debug_message", "go"); }), answer_limit);
  ASSERT_TRUE(debug);
  EXPECT_TRUE(debug->to_zizud_response_data().a_debug_message_11_response().has_success_zizud_11_response());
  answer_events(*page, false);
  ASSERT_TRUE(run.wait_for_trace("emit finished", answer_limit)) << run.trace();
  ASSERT_TRUE(run.wait_for_trace("render async answer ", answer_limit)) << run.trace();
  const std::string trace = run.trace();
  EXPECT_THAT(trace, MatchesRegex("(.|\n)*\nrender sync 0 [0-9A-F]+\n(.|\n)*"));
  EXPECT_THAT(trace, HasSubstr("frame 2 0 0 copied\n"));
  EXPECT_THAT(trace, HasSubstr("camera true\n"));
  EXPECT_THAT(trace, MatchesRegex("(.|\n)*\nread_ident 0 [1-9][0-9]*\n(.|\n)*"));

  // The frames are in the page's stream, as a painter reads them.
  const auto frame = service_test::read_newest_frame(result.new_reader_necessary_info());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 64U);
  EXPECT_EQ(frame->height, 48U);
  EXPECT_EQ(frame->pixels[(47 * 64 + 5) * 4 + 0], 5);
  EXPECT_EQ(frame->pixels[(47 * 64 + 5) * 4 + 1], 47);
  EXPECT_EQ(frame->pixels[2], 2);

  // Tencent, U face and the absent face-effect plugin.
  const auto tencent = page->request_collector(command_to(70, 10), answer_limit);
  ASSERT_TRUE(tencent);
  EXPECT_TRUE(tencent->to_tencent_live_response_data().a_get_version_10_response().has_success_tencent_live_10_response());
  answer_events(*page, true);
  // The Tencent plugin's user signature comes from the render-iced plugin through its host stub.
  ASSERT_TRUE(run.wait_for_trace("signature 0 sig:user-1\n", answer_limit)) << run.trace();
  const auto u_face = page->request_collector(command_to(40, 10, [](google::protobuf::Message& request) {
    request.GetReflection()->SetUInt64(&request, request.GetDescriptor()->FindFieldByName("face_manager_pointer"), 1);
  }), answer_limit);
  ASSERT_TRUE(u_face);
  EXPECT_TRUE(u_face->to_face_native_response_data().a_get_version_10_response().has_success_face_native_10_response());
  const auto b_face = page->request_collector(command_to(101, 11), answer_limit);
  ASSERT_TRUE(b_face);
  EXPECT_EQ(b_face->to_face_byte_native_response_data().a_create_pointer_11_response().failed_face_byte_native_11_response()
                .debug_message(),
            "closure_core_proto_b_face_native plugin not available");

  // The log file holds the start-up and the plugins' own records.
  const std::string log = log_text_below(run.root());
  EXPECT_THAT(log, HasSubstr("service: program begin with:\n"));
  EXPECT_THAT(log, HasSubstr("service: build info:\n"));
  EXPECT_THAT(log, HasSubstr("service: web_socket_export_22_launch_to_server_online_request begin"));
  EXPECT_THAT(log, MatchesRegex("(.|\n)*\"rank\": \"ERROR\"\n\\}\nservice: fake zizud_live log level 1\n(.|\n)*"));
  EXPECT_THAT(log, Not(HasSubstr("libplugin-zizud-live-" NIMBO_TARGET_TRIPLE NIMBO_PLUGIN_SUFFIX ": cannot open")));

  // SIGTERM ends the service in order: the command loop and the final wait end, their result is
  // the exit code, and the regions listed under the data cache are gone.
  const auto names = recorded_names(shared_memory_records(run.root()) / fmt::format("{}.txt", run.child().pid()));
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) EXPECT_TRUE(shm_exists(name)) << name;
  EXPECT_EQ(run.child().stop(), 0) << run.child().output();
  for (const auto& name : names) EXPECT_FALSE(shm_exists(name)) << name;
  const std::string final_log = log_text_below(run.root());
  EXPECT_THAT(final_log, HasSubstr("service: termination signal: ending in order"));
  EXPECT_THAT(final_log, Not(HasSubstr("loop_render_with_face err")));
}

TEST(ServiceEndToEndTest, WithoutPluginsTheServiceStillComesOnline) {
  // A region left by a service that no longer runs (no process has a pid this high).
  const std::string stale = fmt::format("/stalex{:09d}", getpid() % 1'000'000'000);
  std::filesystem::path stale_record;
  const auto launch_after_a_dead_service = [&](const std::string& root) {
    const int descriptor = shm_open(stale.c_str(), O_CREAT | O_RDWR, 0600);
    if (descriptor >= 0) close(descriptor);
    std::filesystem::create_directories(shared_memory_records(root));
    stale_record = shared_memory_records(root) / "4194305.txt";
    std::ofstream(stale_record) << stale << '\n';
    return launch_at(root);
  };
  ServiceRun run(launch_after_a_dead_service, {}, service_without_plugins());
  const auto report = run.report();
  ASSERT_TRUE(report) << run.child().output();
  EXPECT_FALSE(shm_exists(stale));
  EXPECT_FALSE(std::filesystem::exists(stale_record));
  shm_unlink(stale.c_str());
  auto page = PageClient::connect(static_cast<std::uint16_t>(report->current_web_socket_listening_port()),
                                  ProtoClientInfo::VideoRenderWebpage, answer_limit);
  ASSERT_TRUE(page);
  const auto version = page->request_collector(command_to(10, 10), answer_limit);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->to_zizud_response_data().a_debug_message_11_response().failed_zizud_11_response().debug_message(),
            "closure_core_proto_zizud_live plugin not available");
}

// Whether the process has ended (waits as a zombie), without reading its output.
bool has_ended_unread(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string stat = nimbo_test::read_text_file(fmt::format("/proc/{}/stat", pid));
    const auto state = stat.rfind(") ");
    if (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The host stops reading the console once it has the report: the service goes on serving, and
// SIGTERM still ends it in order.
TEST(ServiceEndToEndTest, AConsoleNobodyReadsStallsNothing) {
  ServiceRun run(launch_at);
  const auto report = run.report();
  ASSERT_TRUE(report) << run.child().output();
  auto page = PageClient::connect(static_cast<std::uint16_t>(report->current_web_socket_listening_port()),
                                  ProtoClientInfo::VideoRenderWebpage, answer_limit);
  ASSERT_TRUE(page);
  // Each request logs records far larger than a pipe holds, in all.
  const std::string note(2000, 'n');
  for (int request = 0; request < 400; ++request) {
    const auto answered = page->request_collector(
        command_to(10, 11, [&](google::protobuf::Message& message) { set_text(message, "debug_message", note); }), answer_limit);
    ASSERT_TRUE(answered) << "request " << request << " not answered";
  }
  // Still unread: the service ends in order (0), not by the signal past its grace.
  ASSERT_EQ(::kill(run.child().pid(), SIGTERM), 0);
  EXPECT_TRUE(has_ended_unread(run.child().pid(), start_limit));
  EXPECT_EQ(run.child().stop(), 0);
  EXPECT_GT(run.child().output().size(), 1U << 16) << "the console outgrew a pipe";
}

// A point of the start where a stand-in holds the service's main thread: the stand-in traces the
// entry, then waits for a line in a FIFO that this side keeps open, so that neither side's open
// waits for the other.
class StartHold {
 public:
  explicit StartHold(std::string entry) : m_entry(std::move(entry)), m_fifo(m_directory / "hold") {
    if (::mkfifo(m_fifo.c_str(), 0600) == 0) m_descriptor = ::open(m_fifo.c_str(), O_RDWR | O_CLOEXEC);
  }
  StartHold(const StartHold&) = delete;
  StartHold& operator=(const StartHold&) = delete;
  ~StartHold() {
    if (m_descriptor >= 0) ::close(m_descriptor);
  }

  [[nodiscard]] std::map<std::string, std::optional<std::string>> env() const {
    return {{"FAKE_PLUGIN_HOLD_AT", m_entry}, {"FAKE_PLUGIN_HOLD_FIFO", m_fifo}};
  }
  [[nodiscard]] const std::string& entry() const { return m_entry; }
  [[nodiscard]] bool release() const { return m_descriptor >= 0 && ::write(m_descriptor, "go\n", 3) == 3; }

 private:
  nimbo_test::TempDirectory m_directory;
  std::string m_entry;
  std::string m_fifo;
  int m_descriptor = -1;
};

// The collector's record of its connection to the hub, made.
const std::string collector_connected = "client start new connect: ";

// A plugin whose constructor never returns holds the main thread inside the loader, with the
// loader's lock taken: SIGTERM still ends the service, by the signal once its grace has passed, and
// the clean-up thread is not held either (its record of the signal is written). The start is held
// before that plugin's load until the collector is connected, which it may never be once a load
// holds the loader's lock.
TEST(ServiceEndToEndTest, SigtermEndsAServiceWhosePluginNeverFinishesLoading) {
  const std::string program = service_beside(
      "stuck-on-load", {plugin_file("plugin-zizud-live"), plugin_file("plugin-tencent-live"),
                        plugin_file("plugin-export-face"), "stuck-on-load/" + plugin_file("plugin-event-loop")});
  const StartHold hold("plugin_c_tencent_live_09_set_env_ref");
  ServiceRun run(launch_at, hold.env(), program);
  ASSERT_TRUE(run.wait_for_trace(hold.entry() + "\n", start_limit)) << run.trace() << run.child().output();
  ASSERT_TRUE(run.child().wait_for_output(collector_connected, start_limit)) << run.child().output();
  ASSERT_TRUE(hold.release());
  ASSERT_TRUE(run.wait_for_trace("stuck on load\n", start_limit)) << run.trace() << run.child().output();
  ASSERT_EQ(::kill(run.child().pid(), SIGTERM), 0);
  EXPECT_EQ(run.child().wait_exit(start_limit), 128 + SIGTERM) << run.child().output();
  EXPECT_THAT(run.child().output(), HasSubstr("service: termination signal: ending in order"));
  EXPECT_THAT(run.child().output(), Not(HasSubstr("service launched: ")));
}

// Whether `text` holds each of `parts`, each after the one before.
bool holds_in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t from = 0;
  for (const auto& part : parts) {
    const std::size_t at = text.find(part, from);
    if (at == std::string::npos) return false;
    from = at + part.size();
  }
  return true;
}

// The lines of a service that ends in order after a SIGTERM: the stop is recorded (a record that a
// quick final wait may leave out once it has closed the log), the start goes on to the command
// loop, which ends at the stop, and the final wait's result is the exit code.
const std::string signal_recorded = "service: termination signal: ending in order";
const std::vector<std::string> ending_in_order = {
    "service: loop_render_with_face begin, web_socket_export_22_launch_to_server_online_request result: ",
    "io_dbg: service_basic_export_90_pending_wait: input: , output: 0"};

struct StopPointCase {
  const char* name;
  // Either a stand-in entry where the start is held while the signal comes, or a line of the
  // service's output after which it is sent.
  const char* held_at;
  const char* printed;
  // Sent before the clean-up is installed, the signal ends the process at once, by its default action.
  bool may_precede_cleanup = false;
};

// SIGTERM at any point of a start with the build's stand-ins beside the service ends it in order.
// Held before its hub comes up, the hub and the collector end at once and nothing ever answers the
// online request: its wait ends at the stop request (it would otherwise outlast the grace).
TEST(ServiceEndToEndTest, SigtermAtAnyPointOfTheStartEndsTheServiceInOrder) {
  const std::vector<StopPointCase> cases = {
      {"right after the logger is set up", nullptr, "service: program begin with:\n", true},
      {"before the hub comes up", "plugin_c_zizud_live_09_set_env_ref", nullptr},
      {"while the Tencent plugin registers", "plugin_c_tencent_live_09_set_env_ref", nullptr},
      {"while the face plugins register", "plugin_c_export_face_09_set_env_ref", nullptr},
      {"while the online request waits", nullptr, "service: web_socket_export_22_launch_to_server_online_request begin"},
      {"once the service reported itself", nullptr, "service launched: [launch-parameter]"},
      {"in the command loop", nullptr, "service: loop_render_with_face begin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StartHold> hold;
    if (c.held_at != nullptr) hold.emplace(c.held_at);
    ServiceRun run(launch_at, hold ? hold->env() : std::map<std::string, std::optional<std::string>>{});
    if (hold) {
      ASSERT_TRUE(run.wait_for_trace(hold->entry() + "\n", start_limit)) << run.trace() << run.child().output();
    } else {
      ASSERT_TRUE(run.child().wait_for_output(c.printed, start_limit)) << run.child().output();
    }
    ASSERT_EQ(::kill(run.child().pid(), SIGTERM), 0);
    if (hold) {
      ASSERT_TRUE(run.child().wait_for_output(signal_recorded, start_limit)) << run.child().output();
      ASSERT_TRUE(hold->release());
    }
    const auto code = run.child().wait_exit(start_limit);
    if (c.may_precede_cleanup && code == 128 + SIGTERM) continue;
    EXPECT_EQ(code, 0) << run.child().output();
    EXPECT_TRUE(holds_in_order(run.child().output(), ending_in_order)) << run.child().output();
    EXPECT_THAT(run.child().output(), Not(HasSubstr("loop_render_with_face err")));
  }
}

struct LaunchCase {
  const char* name;
  ServiceRun::Arguments args;
  bool launch_root;
  std::vector<std::string> printed;
};

TEST(ServiceEndToEndTest, BadLaunchArgumentsArePrintedAndPassedOver) {
  const std::vector<LaunchCase> cases = {
      {"empty argument before the launch argument",
       [](const std::string& root) { return std::vector<std::string>{"", launch_at(root)[0]}; }, true, {}},
      {"options and non-hexadecimal text",
       [](const std::string& root) { return std::vector<std::string>{"--flag=DisableCrashReport", "zz", launch_at(root)[0]}; },
       true, {"from_str_radix error: "}},
      {"nothing reads", [](const std::string&) { return std::vector<std::string>{"zz", "0001"}; }, false,
       {"from_str_radix error: ", "proto_from_compress_url_safe_string error: ServiceParameterRequest, "}},
  };
  for (const auto& c : cases) {
    ServiceRun run(c.args);
    const auto report = run.report();
    ASSERT_TRUE(report) << c.name << "\n" << run.child().output();
    EXPECT_EQ(report->directory_config().service_rooting_directory_path(), c.launch_root ? run.root() : run.env_root()) << c.name;
    for (const auto& text : c.printed) EXPECT_THAT(run.child().output(), HasSubstr(text)) << c.name;
  }
}

TEST(ServiceEndToEndTest, CrashServerModeRunsNothingElse) {
  ServiceRun run([](const std::string& root) { return std::vector<std::string>{launch_at(root)[0], "--flag=ProcessCrashServer"}; });
  EXPECT_EQ(run.child().wait_exit(start_limit), 0) << run.child().output();
  EXPECT_THAT(run.child().output(), HasSubstr("service: crash server process result: -1"));
  EXPECT_THAT(run.child().output(), Not(HasSubstr("service launched: ")));
  EXPECT_EQ(run.trace(), "");
}

TEST(ServiceEndToEndTest, MustCrashTrapsAfterTheCrashHandlerStep) {
  ServiceRun run([](const std::string& root) { return std::vector<std::string>{launch_at(root)[0], "--flag=LiveServiceMustCrash"}; });
  EXPECT_EQ(run.child().wait_exit(start_limit), 128 + SIGILL) << run.child().output();
  EXPECT_THAT(run.child().output(), HasSubstr("service: service_basic_export_10_06_initialize_crash_handler result: 0"));
  EXPECT_THAT(run.child().output(), HasSubstr("service: service_basic_export_10_07_must_crash"));
  EXPECT_EQ(run.trace(), "");
}

struct FlagModeCase {
  const char* name;
  std::vector<std::string> flags;
  int exit_code;
  std::vector<std::string> printed;
  std::vector<std::string> not_printed;
};

// The crash server is decided first, the forced crash next, then display capture.
TEST(ServiceEndToEndTest, ModesAreDecidedInTheirOrder) {
  const std::vector<FlagModeCase> cases = {
      {"crash server before display capture",
       {"--flag=ProcessCrashServer,ProcessDisplayCapture"},
       0,
       {"service: crash server process result: -1"},
       {"service: display capture begin", "service_basic_export_10_06_initialize_crash_handler"}},
      {"crash server before the forced crash",
       {"--flag=LiveServiceMustCrash", "--flag=ProcessCrashServer"},
       0,
       {"service: crash server process result: -1"},
       {"service: service_basic_export_10_07_must_crash"}},
      {"forced crash before display capture",
       {"--flag=ProcessDisplayCapture", "--flag=LiveServiceMustCrash"},
       128 + SIGILL,
       {"service: service_basic_export_10_07_must_crash"},
       {"service: display capture begin"}},
  };
  for (const auto& c : cases) {
    ServiceRun run([&c](const std::string& root) {
      std::vector<std::string> arguments = {launch_at(root)[0]};
      arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
      return arguments;
    });
    EXPECT_EQ(run.child().wait_exit(start_limit), c.exit_code) << c.name << "\n" << run.child().output();
    for (const auto& text : c.printed) EXPECT_THAT(run.child().output(), HasSubstr(text)) << c.name;
    for (const auto& text : c.not_printed) EXPECT_THAT(run.child().output(), Not(HasSubstr(text))) << c.name;
    EXPECT_EQ(run.trace(), "") << c.name;
  }
}

TEST(ServiceEndToEndTest, EveryDisplayCaptureEntryRegistersTheDisplayPluginAgain) {
  ServiceRun run([](const std::string& root) {
    return std::vector<std::string>{launch_at(root)[0], "--flag=ProcessDisplayCapture", "--flag=ProcessDisplayCapture"};
  });
  const auto launches = [&run] {
    const std::string trace = run.trace();
    std::size_t count = 0;
    for (auto at = trace.find("plugin_c_inverse_display_10_00_launch_capture_task"); at != std::string::npos;
         at = trace.find("plugin_c_inverse_display_10_00_launch_capture_task", at + 1)) {
      ++count;
    }
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + start_limit;
  while (launches() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(launches(), 2U) << run.trace() << run.child().output();
  EXPECT_THAT(run.trace(), HasSubstr("plugin_c_inverse_display_09_set_env_ref\nplugin_c_inverse_display_11_00_register_event_loop_init\n"));
}

TEST(ServiceEndToEndTest, DisplayCaptureModeRegistersOnlyTheDisplayPlugin) {
  ServiceRun run([](const std::string& root) {
    return std::vector<std::string>{launch_at(root)[0], "--flag=ProcessDisplayCapture"};
  });
  ASSERT_TRUE(run.wait_for_trace("\ndrop 0\n", start_limit)) << run.trace() << run.child().output();
  const std::string trace = run.trace();
  EXPECT_THAT(trace, MatchesRegex("plugin_c_inverse_display_09_set_env_ref\n"
                                  "plugin_c_inverse_display_11_00_register_event_loop_init\n"
                                  "plugin_c_inverse_display_10_00_launch_capture_task 5200\n"
                                  "init_basic_window -?[0-9]+\ndrop 0\n"));
  EXPECT_THAT(run.child().output(), HasSubstr("service: display capture begin"));
  EXPECT_THAT(run.child().output(), Not(HasSubstr("service launched: ")));
}

// The final wait also waits for the rate-limited logger's pending summary (up to a minute).
TEST(ServiceEndToEndTest, FailingDisplayCaptureEndsTheProcessWithItsCode) {
  ServiceRun run([](const std::string& root) { return std::vector<std::string>{launch_at(root)[0], "--flag=ProcessDisplayCapture"}; },
                 {{"FAKE_INVERSE_DISPLAY_RC_11_00", "7"}});
  EXPECT_EQ(run.child().wait_exit(start_limit + 60s), 7) << run.child().output();
  EXPECT_THAT(run.child().output(), HasSubstr("service: just_register_plugin_inverse_display err: 7"));
}

}  // namespace
