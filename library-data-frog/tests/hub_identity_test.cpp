/*
 * Checks how a hub client's identity travels as text, who gets through the handshake, and where a
 * hub is reached. An identity is turned into protobuf bytes and written as hex in the URL path;
 * reading runs the same steps backwards and reports which one failed. The handshake tests build on
 * that reader with stricter rules and pass the identity on through a one-shot channel. The address
 * tests turn a remote description into a port and a URL, waiting if a hub has yet to bind its
 * port.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_shared_elephant/config_system/web_socket_config.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_remote_address.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_closure_once.hpp"
#include "support/hub_test_support.hpp"

namespace {

using namespace hub_test;
using namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server::ServerWebClosureOnce;
using ::testing::EndsWith;
using ::testing::HasSubstr;

const bool environment = install_hub_test_environment();

ProtoRemoteInfo remote(ProtoRemoteInfo::ProtoRemoteType type, std::uint32_t port) {
  auto made = static_remote(port);
  made.set_remote_type(type);
  return made;
}

TEST(HubIdentityPath, WritesBothFieldsAsUpperCaseHex) {
  struct Case {
    ProtoClientInfo identity;
    std::string text;
  };
  // The text is the protobuf encoding: 08 01 is field 1 with type 1, and 12 03 616263 is field 2
  // with three bytes, abc. Type 0 and an empty id are still written, as 08 00 and 12 00.
  const Case cases[] = {
      {identity(render_type, "abc"), "08011203616263"},
      {identity(collector_type, "abc"), "08001203616263"},
      {identity(collector_type, ""), "08001200"},
      {identity(browser_type, ""), "08021200"},
      {identity(render_type, "z"), "080112017A"},
  };
  for (const auto& c : cases) EXPECT_EQ(TraitWebSocketClientDevice::into_path_url_string(c.identity).value(), c.text);
}

TEST(HubIdentityPath, ReadsHexOfEitherCaseAndPercentEncoding) {
  // In the third text %30 and %31 decode to 0 and 1, which gives 080112017A again, so
  // percent-decoding has to come before the hex digits are read.
  for (const std::string text : {"080112017A", "080112017a", "%30801%312017A", "%30%38%30%31%31%32%30%31%37%61"}) {
    auto read = TraitWebSocketClientDevice::from_path_url_string(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().to_string();
    EXPECT_TRUE(TraitWebSocketClientDevice::same_device(*read, identity(render_type, "z"))) << text;
  }
  // No text means no bytes, which decode without error to type 0 and an empty id. The handshake is
  // where such an identity is refused.
  auto empty = TraitWebSocketClientDevice::from_path_url_string("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(TraitWebSocketClientDevice::get_device_type_number(*empty), 0);
  EXPECT_EQ(empty->client_id(), "");
}

TEST(HubIdentityPath, RefusesTextsThatNameNoIdentity) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each stage has its own refusal: 0G and 080 are no pairs of hex digits, %FF%FE decodes to bytes
  // that are not UTF-8, and 08011205 announces five bytes of id but ends there.
  const Case cases[] = {
      {"0G", "from_str_radix error: "},
      {"080", "from_str_radix error"},
      {"%FF%FE", "from_url_safe_string error: "},
      {"%Z1", "from_str_radix error"},
      {"0A", "proto_from_compress_url_safe_string error: ProtoClientInfo, "},
      {"08011205", "proto_from_compress_url_safe_string error: ProtoClientInfo, "},
  };
  for (const auto& c : cases) {
    auto read = TraitWebSocketClientDevice::from_path_url_string(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_THAT(read.error().to_string(), HasSubstr(c.error)) << c.text;
  }
}

TEST(HubIdentityType, UndeclaredNumbersAreKeptAndReadAsCollector) {
  auto three = TraitWebSocketClientDevice::from_path_url_string("08031200");
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(TraitWebSocketClientDevice::get_device_type_number(*three), 3);
  EXPECT_EQ(TraitWebSocketClientDevice::get_device_type(*three), collector_type);
  EXPECT_EQ(TraitWebSocketClientDevice::into_path_url_string(*three).value(), "08031200");
  // The comparison uses the number as received, so type 3 differs from collector although it reads
  // as one.
  EXPECT_FALSE(TraitWebSocketClientDevice::same_device(*three, identity(collector_type, "")));

  // A negative enum is a ten-byte varint in protobuf: nine FF and a final 01 stand for -1. It must
  // survive the round trip unchanged.
  auto negative = TraitWebSocketClientDevice::from_path_url_string("08FFFFFFFFFFFFFFFFFF011200");
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(TraitWebSocketClientDevice::get_device_type_number(*negative), -1);
  EXPECT_EQ(TraitWebSocketClientDevice::into_path_url_string(*negative).value(), "08FFFFFFFFFFFFFFFFFF011200");

  const std::pair<int, ProtoClientType> readings[] = {{0, collector_type}, {1, render_type}, {2, browser_type},
                                                      {3, collector_type}, {7, collector_type}};
  for (const auto& [number, type] : readings) {
    auto read = TraitWebSocketClientDevice::from_path_url_string(fmt::format("080{}1200", number));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(TraitWebSocketClientDevice::get_device_type(*read), type) << number;
  }
}

TEST(HubHandshakePath, LeadingSlashesAreStrippedAndOnlyAcceptableIdentitiesPass) {
  struct Case {
    std::string path;
    std::string error;
  };
  // An empty error marks a path that must pass. Type 3, which the plain reader keeps, is refused
  // here even with a good id.
  const Case cases[] = {
      {"/08011203616263", ""},
      {"///08011203616263", ""},
      {"08011203616263", ""},
      {"/", "client_info refused: empty client_id"},
      {"", "client_info refused: empty client_id"},
      {"/08031203616263", "client_info refused: ProtoClientType error: 3"},
      {"/zz", "from_str_radix error"},
  };
  for (const auto& c : cases) {
    auto read = ServerWebClosureOnce::identity_of_path(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.path << ": " << read.error().to_string();
      EXPECT_TRUE(TraitWebSocketClientDevice::same_device(*read, identity(render_type, "abc")));
    } else {
      ASSERT_FALSE(read.has_value()) << c.path;
      EXPECT_THAT(read.error().to_string(), HasSubstr(c.error)) << c.path;
    }
  }
}

TEST(HubHandshakePath, TheClosureHandsTheIdentityOverOnceAndIgnoresTheQuery) {
  auto [sender, receiver] = crossed_shared_zoviviroz::crossed_system_run_time::oneshot_channel<ProtoClientInfo>();
  ServerWebClosureOnce closure(std::move(sender));
  closure("/08011203616263?token=x&y=1");
  // The sender is spent by the first call, so this identity is dropped without a refusal and the
  // receiver still gets abc.
  closure("/08021203616263");
  auto handed = receiver.try_recv();
  ASSERT_TRUE(handed.has_value() && handed->has_value());
  EXPECT_TRUE(TraitWebSocketClientDevice::same_device(**handed, identity(render_type, "abc")));
  EXPECT_FALSE(closure.take_refusal().has_value());

  auto [refused_sender, refused_receiver] = crossed_shared_zoviviroz::crossed_system_run_time::oneshot_channel<ProtoClientInfo>();
  ServerWebClosureOnce refusing(std::move(refused_sender));
  refusing("/not-hex");
  auto none = refused_receiver.try_recv();
  // The outer value says the channel has an outcome, the inner one whether an identity came. A
  // refused path ends the channel, so the receiver does not go on waiting.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // The refusal is kept for the connection, which counts it; the closure writes no record of it.
  const auto refusal = refusing.take_refusal();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_THAT(refusal->to_string(), HasSubstr("from_str_radix error"));
  // Taking the refusal removes it, so a second reader cannot count it again.
  EXPECT_FALSE(refusing.take_refusal().has_value());
  EXPECT_EQ(record_count("from_str_radix error"), 0u);
}

TEST(HubAddress, ClientPortAndUrlOfEachKindOfHub) {
  TraitWebSocketRemoteAddress::set_remote_center_host("center.example");
  struct Case {
    ProtoRemoteInfo remote;
    std::optional<std::uint16_t> port;
    std::string url;
  };
  // A port is cut to 16 bits: 70000 - 65536 = 4464. The remote center's URL is built for 49032
  // only, so 49033 can be read as a port but makes no URL.
  const Case cases[] = {
      {remote(ProtoRemoteInfo::ProcessBinaryRouter, 20104), 20104, "ws://127.0.0.1:20104"},
      {remote(ProtoRemoteInfo::ProcessBinaryRouter, 70000), 4464, "ws://127.0.0.1:4464"},
      {remote(ProtoRemoteInfo::CommandRemoteCenter, 49032), 49032, "ws://center.example:49032"},
      {remote(ProtoRemoteInfo::CommandRemoteCenter, 49033), 49033, "port different: 49033 != 49032"},
      {ProtoRemoteInfo{}, std::nullopt, "is empty at position: "},
  };
  for (const auto& c : cases) {
    auto port = block_on(TraitWebSocketRemoteAddress::client_port(c.remote));
    auto url = block_on(TraitWebSocketRemoteAddress::wss_url(c.remote));
    if (c.port) {
      EXPECT_EQ(port.value(), *c.port);
    } else {
      ASSERT_FALSE(port.has_value());
      EXPECT_THAT(port.error().to_string(), HasSubstr(c.url));
    }
    if (url) {
      EXPECT_EQ(*url, c.url);
    } else {
      EXPECT_THAT(url.error().to_string(), HasSubstr(c.url));
    }
  }
  TraitWebSocketRemoteAddress::set_remote_center_host("");
}

TEST(HubAddress, ADynamicHubIsReachedOnceItHasBound) {
  auto bridge = WebSocketPortBridge::from_port(31000);
  ProtoRemoteInfo dynamic;
  dynamic.set_remote_type(ProtoRemoteInfo::ProcessBinaryRouter);
  dynamic.mutable_port_info()->set_dynamic_listening_port(WebSocketPortBridgeArc::create_dynamic_pointer(bridge));
  // The time limit turns a hub that never binds into a failure instead of a test that hangs.
  auto waiting = std::async(std::launch::async, [&] {
    return block_on(CrossedAsyncSleep::time_out(TraitWebSocketRemoteAddress::wss_url(dynamic), std::chrono::seconds(10)));
  });
  // Still waiting after 100 ms shows that the 31000 the bridge was made from does not count as
  // bound.
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  bridge->set_client_port(31005);
  EXPECT_EQ(waiting.get().value(), "ws://127.0.0.1:31005");

  ProtoRemoteInfo foreign = dynamic;
  // The handle is a pointer carried as a number; 0 is refused with an error instead of being
  // waited for.
  foreign.mutable_port_info()->set_dynamic_listening_port(0);
  auto refused = block_on(TraitWebSocketRemoteAddress::client_port(foreign));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().to_string(), EndsWith("cast_box_ref_ptr error"));
}

TEST(HubDeviceId, OneIdFromTheStoredSettingsForTheWholeProcess) {
  const std::string& id = web_socket_device_id_self();
  EXPECT_FALSE(id.empty());
  // The addresses are compared, not the texts: each call has to return the same string object.
  EXPECT_EQ(&id, &web_socket_device_id_self());
  EXPECT_EQ(id, nimbo_shared_elephant::config_system::WebSocketConfig::read()->device_info.device_id);
}

}  // namespace
