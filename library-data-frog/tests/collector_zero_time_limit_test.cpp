// The collector under a launch parameter whose time_sec_blocking is 0: every request to the
// render page ends at once, while the service still comes online on its hub and prints its
// report. The checks run in a child process started with that parameter.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export_apply_register_received.hpp"
#include "support/collector_test_support.hpp"
#include "support/hub_test_support.hpp"
#include "nimbo_test/console_capture.hpp"

namespace {

namespace basic = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
namespace collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra;
using namespace std::chrono_literals;

const bool environment_installed = hub_test::install_hub_test_environment();

std::int32_t ignore_setter(void*, const std::uint8_t*, std::size_t) { return 0; }

void check_with_zero_limit() {
  ASSERT_EQ(ServiceParameterRequestExtra::once_cell_zizud_input_parameter_default()->scheduler_config().time_sec_blocking(), 0U);
  const auto bridge = basic::WebSocketPortBridgeArc::from_dynamic_pointer(collector::web_socket_collector_client_once());
  ASSERT_TRUE(bridge.has_value());
  const auto port = hub_test::bound_port_within(*bridge, 10s);
  ASSERT_TRUE(port.has_value());

  const auto started = std::chrono::steady_clock::now();
  const auto request = collector_test::bytes_of(collector_test::render_request("no time to answer"));
  EXPECT_EQ(web_socket_export_20_0_launch_to_render_request(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(),
                                                            nullptr, ignore_setter),
            -1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // The online request is answered by the hub itself and must not share the render page's 0.
  // Were it to be tried again without end, the parent's time limit would end this child.
  nimbo_test::capture_stdout();
  const auto status = web_socket_export_22_launch_to_server_online_request();
  const auto report = collector_test::printed_report(nimbo_test::captured_stdout());
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->current_web_socket_listening_port(), *port);
}

TEST(CollectorZeroTimeLimit, RenderRequestsEndAtOnceAndTheServiceStillComesOnline) {
  collector_test::check_in_child_process("NIMBO_COLLECTOR_ZERO_LIMIT_CHILD", collector_test::scheduler_launch_argument(true, 0),
                                         check_with_zero_limit);
}

}  // namespace
