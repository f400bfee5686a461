/*
 * Checks how the hub's listening port is chosen, published and looked up. A port window is first
 * stepped round on its own; a bridge then gives out one loopback address per listener set-up and
 * separately keeps the port reported as bound, which readers wait for. Integer handles lead back
 * to a bridge, and the last test sends one through a server description to get an address.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/dynamic_pointer_registry.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"
#include "support/hub_test_support.hpp"

namespace {

using namespace hub_test;
using namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using ::testing::EndsWith;
using ::testing::HasSubstr;

const bool environment = install_hub_test_environment();

// Takes the window by value, so the caller's start position stays as it was. The start port is not
// part of the result: from 20104 two steps give 20105 and 20106.
std::vector<std::uint16_t> steps(ServiceDynamicPortInfo info, int count) {
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < count; ++i) ports.push_back(info.port_level_up());
  return ports;
}

TEST(HubPortWindow, StepsThroughTheWindowAndWraps) {
  struct Case {
    // Braced as current port, first port, window size. With 20104 and 255 the last port is 20358,
    // since 20104 + 255 = 20359 is already outside; the step from 20358 goes back to 20104.
    ServiceDynamicPortInfo start;
    std::vector<std::uint16_t> next;
  };
  const Case cases[] = {
      {{20104, 20104, 255}, {20105, 20106}},
      {{20357, 20104, 255}, {20358, 20104, 20105}},
      {{20358, 20104, 255}, {20104}},
      // The 16-bit sum of first and size wraps to 219: the window is stuck on its first port.
      {{65500, 65500, 255}, {65500, 65500}},
  };
  for (const auto& c : cases) EXPECT_EQ(steps(c.start, static_cast<int>(c.next.size())), c.next) << c.start.current;
}

TEST(HubPortWindow, AWholeCycleVisitsEveryPortOnceAndNever20359) {
  auto window = ServiceDynamicPort::from_port_number(hub_first_port);
  EXPECT_EQ(window.info().size, 255);
  std::set<std::uint16_t> seen{window.info().current};
  // The start port and 254 steps make 255 values. As a set they must all differ, and with 20104
  // and 20358 as its ends no port between is left out.
  for (int i = 0; i < 254; ++i) seen.insert(window.port_level_up());
  EXPECT_EQ(seen.size(), 255u);
  EXPECT_EQ(*seen.begin(), 20104);
  EXPECT_EQ(*seen.rbegin(), 20358);
  // Copies share one position: the window stands on 20358 here, the step on the copy wraps to
  // 20104, and the original then reports 20104 as well.
  auto copy = window;
  EXPECT_EQ(copy.port_level_up(), 20104);
  EXPECT_EQ(window.info().current, 20104);
}

TEST(HubPortBridge, ListenerSetUpsUseTheFirstPortThenStep) {
  auto bridge = WebSocketPortBridge::from_port(30000);
  const auto handle = WebSocketPortBridgeArc::create_dynamic_pointer(bridge);
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    // The first set-up takes the start port itself and each later one steps first, hence 30000,
    // 30001, 30002.
    auto address = WebSocketPortBridgeArc::generate_web_socket_server(bridge, handle);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->address().to_string(), "127.0.0.1");
    ports.push_back(address->port());
    EXPECT_EQ(bridge->server_listening_port(), address->port());
  }
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{30000, 30001, 30002}));
  EXPECT_EQ(bridge->setup_count(), 3u);
  // A set-up only chooses an address; the bound port stays empty until set_client_port is called.
  EXPECT_FALSE(bridge->bound_port().has_value());
}

TEST(HubPortBridge, ReadersWaitForTheFirstBindAndSeeTheLatest) {
  auto bridge = WebSocketPortBridge::from_port(30100);
  EXPECT_FALSE(bound_port_within(bridge, 50ms).has_value());
  auto early = std::async(std::launch::async, [&] { return bound_port_within(bridge, 10s); });
  // Gives the reader time to block first. A late reader would pass too, because a bound port stays
  // readable after it is set.
  std::this_thread::sleep_for(50ms);
  bridge->set_client_port(30100);
  EXPECT_EQ(early.get(), std::optional<std::uint16_t>(30100));
  bridge->set_client_port(30101);
  EXPECT_EQ(bound_port_within(bridge, 1s), std::optional<std::uint16_t>(30101));
  EXPECT_EQ(bridge->bound_port(), std::optional<std::uint16_t>(30101));
}

TEST(HubPortBridge, HandlesAreIssuedKeysNotAddresses) {
  auto bridge = WebSocketPortBridge::from_port(30200);
  const auto first = WebSocketPortBridgeArc::create_dynamic_pointer(bridge);
  const auto second = WebSocketPortBridgeArc::create_dynamic_pointer(bridge);
  EXPECT_NE(first, second);
  EXPECT_NE(first, reinterpret_cast<std::uintptr_t>(bridge.get()));
  EXPECT_EQ(WebSocketPortBridgeArc::from_dynamic_pointer(first).value().get(), bridge.get());
  EXPECT_EQ(WebSocketPortBridgeArc::from_dynamic_pointer(second).value().get(), bridge.get());

  const auto other_type = DynamicPointerRegistry::issue<int>(7);
  // An int's handle, zero, the bridge's own address and a number 1000 past the second handle must
  // each give an error instead of a bridge.
  for (const std::uint64_t handle : {other_type, std::uint64_t{0}, reinterpret_cast<std::uintptr_t>(bridge.get()), second + 1000}) {
    auto resolved = WebSocketPortBridgeArc::from_dynamic_pointer(handle);
    ASSERT_FALSE(resolved.has_value()) << handle;
    EXPECT_THAT(resolved.error().to_string(), EndsWith(": cast_box_ref_ptr error"));
  }
  EXPECT_EQ(DynamicPointerRegistry::resolve<int>(other_type).value(), 7);
}

TEST(HubListeningAddress, LoopbackWithThePortOfTheDescription) {
  auto bridge = WebSocketPortBridge::from_port(30300);
  const auto handle = WebSocketPortBridgeArc::create_dynamic_pointer(bridge);
  struct Case {
    std::function<void(ProtoServerInfo&)> fill;
    std::optional<std::uint16_t> port;
    std::string error;
  };
  // Only the low 16 bits of a static port count: 70000 - 65536 = 4464. The handle row gives the
  // bridge's first port, and the last row, with no port info set, ends in an error.
  const Case cases[] = {
      {[](ProtoServerInfo& s) { s.mutable_port_info()->set_static_listening_port(4290); }, 4290, ""},
      {[](ProtoServerInfo& s) { s.mutable_port_info()->set_static_listening_port(70000); }, 4464, ""},
      {[&](ProtoServerInfo& s) { s.mutable_port_info()->set_dynamic_listening_port(handle); }, 30300, ""},
      {[](ProtoServerInfo& s) { s.mutable_port_info()->set_dynamic_listening_port(DynamicPointerRegistry::issue<int>(1)); },
       std::nullopt, "cast_box_ref_ptr error"},
      {[](ProtoServerInfo&) {}, std::nullopt, "is empty at position: "},
  };
  for (const auto& c : cases) {
    ProtoServerInfo server;
    c.fill(server);
    auto address = TraitServerPortListener::get_listening_port(server);
    if (c.port) {
      ASSERT_TRUE(address.has_value()) << address.error().to_string();
      EXPECT_EQ(address->address().to_string(), "127.0.0.1");
      EXPECT_EQ(address->port(), *c.port);
    } else {
      ASSERT_FALSE(address.has_value());
      EXPECT_THAT(address.error().to_string(), HasSubstr(c.error));
    }
  }
}

}  // namespace
