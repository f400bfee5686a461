// The render page's messaging against the real service: the page's hub client and receivers in
// this process, the service with its plugins (the outside ones as stand-ins, the face-effect
// plugin for real) in a child process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_electron/electron_client_connected/to_electron_request_receiver.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_electron_request/trait_to_electron_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_face_b_native_request/trait_to_face_b_native_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_face_u_native_request/trait_to_face_u_native_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_live_request/trait_to_tencent_live_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_zizud_request/trait_to_zizud_request_sender_basic.hpp"
#include "support/temp_directory.hpp"
#include "support/child_process.hpp"
#include "support/service_run.hpp"

namespace {

namespace asio = boost::asio;
namespace room = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room;
namespace render = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render;
namespace collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
namespace zizud = room::view_generic_render::center_to_zizud_request;
namespace tencent = room::view_generic_render::center_to_tencent_live_request;
namespace face_u = room::view_generic_render::center_to_face_u_native_request;
namespace face_b = room::view_generic_render::center_to_face_b_native_request;
namespace electron = room::view_generic_render::center_to_electron_request;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequest;
using service_test::ChildOptions;
using service_test::ChildProcess;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Gives the render logic a hub client for one fixed port. A new client is built from m_port on
// each call, so nothing is shared between calls, and no check is made here that a service listens
// on that port.
class PortPage : public render::trait_render_generic_parameter::TraitWebSocketBusinessClient {
 public:
  explicit PortPage(std::uint32_t port) : m_port(port) {}
  asio::awaitable<CrateResult<collector::BusinessClientBetweenThem>> get_web_socket_business_client() const override {
    co_return collector::BusinessClientBetweenThem::render_client(m_port);
  }

 private:
  std::uint32_t m_port;
};

// The service with its plugins; its console logging stays off, since nobody reads the pipe
// while the page works.
std::unique_ptr<ChildProcess> start_service(const nimbo_test::TempDirectory& directory) {
  // The service gets its whole configuration from this message, with its root inside the test's
  // temporary directory, so runs don't share data.
  ServiceParameterRequest parameter;
  parameter.mutable_directory_config()->set_service_rooting_directory_path(directory / "root");
  parameter.mutable_log_level_zizud_info()->set_log_level_field(ServiceParameterRequest::LogLevelMessage::Debug);
  parameter.mutable_scheduler_config()->set_using_single_scheduler(true);
  parameter.mutable_scheduler_config()->set_time_sec_blocking(10);
  ChildOptions options{{service_test::hex_of(parameter.SerializePartialAsString())},
                       {{"CRISP_DATA_ROOT", directory / "env-root"},
                        {"HOME", directory / "home"},
                        {"FAKE_PLUGIN_TRACE", directory / "trace.txt"},
                        {"FAKE_ZIZUD_LIVE_EMIT_ON", "11"},
                        {"FAKE_TENCENT_LIVE_EMIT_ON", "10"},
                        {"CRISP_FAKE_CAMERA_STATUS", "Authorized"},
                        {"DISPLAY", std::nullopt},
                        {"WAYLAND_DISPLAY", std::nullopt}}};
  return std::make_unique<ChildProcess>(service_test::bin_directory() + "/service", options);
}

TEST(PageMessagingEndToEnd, EveryFamilyReachesItsTargetAndTheEventsAreAnswered) {
  // Declared before the service, so it is destroyed after it: the child is gone before its root
  // and trace file are removed.
  const nimbo_test::TempDirectory directory;
  auto service = start_service(directory);
  // The port is known only from the service's own report, so nothing can be sent before it
  // arrives. Without a report within 30 seconds the test ends here and shows what the service
  // printed, as the port is read from it next.
  const auto report = service_test::console_report(*service, 30s);
  ASSERT_TRUE(report) << service->output();
  const std::uint32_t port = report->current_web_socket_listening_port();

  const render::autonomy_render_logic::AutonomyRenderLogic logic(std::make_shared<PortPage>(port));
  // The page's receivers must be in place before the debug message below, because that message
  // provokes events which they have to answer.
  ASSERT_TRUE(ConstRunTimeNative::block_on_future(logic.register_native_render_received_closure()).has_value());
  const auto client = collector::BusinessClientBetweenThem::render_client(port);

  // Zizud: the version through the live plugin stand-in; the debug message makes it send its
  // engine events, which the page's receivers answer.
  command::to_zizud::to_zizud_10_get_version::ToZizud10GetVersionRequest version;
  // Starts out as an error so that the loop below is entered and the assertion has something to
  // print if no attempt succeeds.
  CrateResult<zizud::TraitToZizudRequestSenderBasic<decltype(version)>::Success> version_answer =
      std::unexpected(crossed_shared_zoviviroz::crossed_error_system::CrateError::from_str("not sent"));
  // Stops at the first success, after at most three attempts. If the first two fail and the third
  // is answered, the test goes on; if all three fail, the last error is the one reported.
  for (int attempt = 0; attempt < 3 && !version_answer; ++attempt) {
    version_answer = ConstRunTimeNative::block_on_future(zizud::send_request(version, client));
  }
  ASSERT_TRUE(version_answer.has_value()) << version_answer.error();
  EXPECT_EQ(version_answer->proto_build_info_data().compiled_target_string(), NIMBO_TARGET_TRIPLE);
  command::to_zizud::to_zizud_11_debug_message::ToZizud11DebugMessageRequest debug;
  debug.set_debug_message("go");
  // Success here only shows that the request was answered. The events it sets off come back on
  // their own time and are checked through the trace file.
  ASSERT_TRUE(ConstRunTimeNative::block_on_future(zizud::send_request(debug, client)).has_value());
  EXPECT_TRUE(service_test::wait_for_file_text(*service, directory / "trace.txt", "render async answer ", 15s))
      << nimbo_test::read_text_file(directory / "trace.txt");

  // Tencent live, and its events.
  command::to_tencent_live::to_tencent_live_10_get_version::ToTencentLive10GetVersionRequest tencent_version;
  auto tencent_answer = ConstRunTimeNative::block_on_future(tencent::send_request(tencent_version, client));
  EXPECT_TRUE(tencent_answer.has_value()) << tencent_answer.error();

  // U face through its stand-in, B face through the real face-effect plugin.
  command::to_face_native::to_face_native_10_get_version::ToFaceNative10GetVersionRequest u_version;
  u_version.set_face_manager_pointer(1);
  auto u_answer = ConstRunTimeNative::block_on_future(face_u::send_request(u_version, client));
  EXPECT_TRUE(u_answer.has_value()) << u_answer.error();
  command::to_face_byte_native::to_face_byte_native_11_create_pointer::ToFaceByteNative11CreatePointerRequest create;
  auto created = ConstRunTimeNative::block_on_future(face_b::send_request(create, client));
  // Both outcomes can pass: a created pointer is accepted as it is, while an error must contain
  // this text. An error raised on the way to the plugin, without a Failed member, would therefore
  // still be caught.
  if (!created) {
    // Without a display the plugin refuses, but it answers in its own command's Failed member.
    EXPECT_THAT(created.error().to_string(), HasSubstr("Failed { "));
  }

  // The browser shell in this process answers the page through the same hub.
  room::autonomy_manager_wasm::AutonomyWasmManager manager;
  *manager.service_response.mutable_directory_config() = report->directory_config();
  // The shell's manager starts empty and is filled from the service's report, so it works with the
  // same directories and port as the running service.
  manager.service_response.set_current_web_socket_listening_port(port);
  // The manager is moved into a shared pointer form and turned back into a handle; the local
  // object must not be used after this, only the handle.
  auto shared = room::autonomy_manager_wasm::AutonomyWasmManager::from_autonomy_manager_pointer(
      room::autonomy_manager_wasm::AutonomyWasmManager::into_autonomy_manager_arc_pointer(std::move(manager)));
  ASSERT_TRUE(shared.has_value());
  // The shell's receiver has to be registered before the debug message is sent, as this process is
  // the one that answers it.
  ASSERT_TRUE(ConstRunTimeNative::block_on_future(
                  room::view_electron::electron_client_connected::to_electron_request_receiver::register_to_electron_request_received(*shared))
                  .has_value());
  command::to_electron_browser::to_electron_browser_11_debug_message::ToElectronBrowser11DebugMessageRequest shell_debug;
  shell_debug.set_debug_message("hi");
  CrateResult<electron::TraitToElectronRequestSenderBasic<decltype(shell_debug)>::Success> shell_answer =
      std::unexpected(crossed_shared_zoviviroz::crossed_error_system::CrateError::from_str("not sent"));
  // Same pattern as the Zizud version: an initial error, then up to three attempts until one is
  // answered.
  for (int attempt = 0; attempt < 3 && !shell_answer; ++attempt) {
    shell_answer = ConstRunTimeNative::block_on_future(electron::send_request(shell_debug, client));
  }
  ASSERT_TRUE(shell_answer.has_value()) << shell_answer.error();
  // The receiver puts its own prefix before the text it was sent, so "hi" coming back as "from
  // electron client: hi" shows that the request reached the shell and the answer returned.
  EXPECT_EQ(shell_answer->debug_message(), "from electron client: hi");

  // Comes last because every request above needs the running service, and a status other than 0
  // fails the test even if all answers were right.
  EXPECT_EQ(service->stop(), 0);
}

}  // namespace
