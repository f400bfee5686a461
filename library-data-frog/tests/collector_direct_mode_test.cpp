// The collector under a launch parameter of its own: without the single scheduler each packet's
// processing runs as its connection hands it over, and every request waits the launch
// parameter's time_sec_blocking. The checks run in a child process started with that parameter.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export_apply_register_received.hpp"
#include "support/collector_test_support.hpp"
#include "support/hub_test_support.hpp"

namespace {

namespace basic = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
namespace collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
using collector_test::bytes_of;
using collector_test::text_of;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra;
using namespace std::chrono_literals;

const bool environment_installed = hub_test::install_hub_test_environment();

std::int32_t ignore_setter(void*, const std::uint8_t*, std::size_t) { return 0; }

// In the child: the effective parameter, a page request served while its handler waits for the
// page, and a request that nobody answers ending after the one second of the parameter.
void check_in_child() {
  const auto config = ServiceParameterRequestExtra::once_cell_zizud_input_parameter_default()->scheduler_config();
  ASSERT_FALSE(config.using_single_scheduler());
  ASSERT_EQ(config.time_sec_blocking(), 1U);

  ASSERT_EQ(web_socket_export_11_1_register_to_b_face_native_request_received(collector_test::face_handler_asking_the_page), 0);
  const auto bridge = basic::WebSocketPortBridgeArc::from_dynamic_pointer(collector::web_socket_collector_client_once());
  ASSERT_TRUE(bridge.has_value());
  const auto port = hub_test::bound_port_within(*bridge, 10s);
  ASSERT_TRUE(port.has_value());

  const auto started = std::chrono::steady_clock::now();
  const auto request = bytes_of(collector_test::render_request("nobody listens"));
  EXPECT_EQ(web_socket_export_20_0_launch_to_render_request(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(),
                                                            nullptr, ignore_setter),
            -1);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 7s);

  auto page = collector_test::PageResponder::connect(*port, hub_test::identity(hub_test::render_type, hub_test::unique_id("page")));
  ASSERT_NE(page, nullptr);
  const auto collector_identity = hub_test::identity(hub_test::collector_type, basic::web_socket_device_id_self());
  hub_test::CommandDataToTarget command;
  command.mutable_to_face_byte_native_request_data()->mutable_a_create_pointer_11_request();
  std::optional<hub_test::ProtoPacketData> reply;
  // The collector may still be connecting: ask again until it answers.
  ASSERT_TRUE(hub_test::eventually(
      [&] {
        page->post([&, command](hub_test::TestClient& client) {
          client.send(hub_test::packet_to_type(page->identity(), hub_test::static_remote(*port), hub_test::unique_id("face"),
                                               hub_test::collector_type, command));
        });
        reply = page->next_other(2s);
        return reply.has_value();
      },
      20s));
  EXPECT_TRUE(basic::TraitWebSocketClientDevice::same_device(reply->client_info(), collector_identity));
  EXPECT_EQ(text_of(reply->to_target_data().to_face_byte_native_response_data()), "handler got: page saw: from the handler");
}

TEST(CollectorDirectMode, ServesAndTimesOutAsItsLaunchParameterSays) {
  collector_test::check_in_child_process("NIMBO_COLLECTOR_DIRECT_CHILD", collector_test::scheduler_launch_argument(false, 1),
                                         check_in_child);
}

}  // namespace
