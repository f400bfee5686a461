// The collector's C interface: byte-vector handles, the arguments the request exports refuse
// before anything is sent, the registrations' codes, and export 22's online request and console
// report.

#include <algorithm>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_collector_closure_center.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export_apply_register_received.hpp"
#include "support/collector_test_support.hpp"
#include "support/hub_test_support.hpp"
#include "nimbo_test/console_capture.hpp"

namespace {

namespace basic = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
namespace collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle;
using namespace std::chrono_literals;

// Initialised at namespace scope so that the install runs without a test having to ask for it; the
// bool exists to give the call somewhere to run.
const bool environment_installed = hub_test::install_hub_test_environment();

// The pointer views the string's own buffer, so it is good only while that string lives unchanged.
// A temporary made from a literal lasts until the end of the calling statement, which covers a
// direct call.
const std::uint8_t* bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

TEST(WebSocketExportVector, SetReplacesTheContentAndTheCollectorTakesItBackOnce) {
  void* handle = web_socket_export_30_vec_u8_alloc();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(web_socket_export_31_vec_u8_set(handle, bytes("abc"), 3), 0);
  // The length argument bounds the copy, not the terminator: two bytes of "xyz" leave "xy". The
  // earlier "abc" has to be gone rather than extended.
  ASSERT_EQ(web_socket_export_31_vec_u8_set(handle, bytes("xyz"), 2), 0);
  auto taken = collector::web_socket_export_33_vec_u8_into_vec(handle);
  ASSERT_TRUE(taken.has_value()) << taken.error();
  EXPECT_EQ(std::string(taken->begin(), taken->end()), "xy");
  // The handle ended with the take.
  EXPECT_FALSE(collector::web_socket_export_33_vec_u8_into_vec(handle).has_value());
  // A taken handle has to be recognised as ended and answered with -1, not written through.
  EXPECT_EQ(web_socket_export_31_vec_u8_set(handle, bytes("abc"), 3), -1);

  void* emptied = web_socket_export_30_vec_u8_alloc();
  ASSERT_EQ(web_socket_export_31_vec_u8_set(emptied, bytes("abc"), 3), 0);
  // Null with length zero is a valid way to store empty content; null with a non-zero length is
  // refused in the next test.
  ASSERT_EQ(web_socket_export_31_vec_u8_set(emptied, nullptr, 0), 0);
  auto empty = collector::web_socket_export_33_vec_u8_into_vec(emptied);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(WebSocketExportVector, AHandleOfAnotherTypeOrBadBytesAreRefusedAndNothingChanges) {
  // This handle is live but its box holds a string, so export 31 has to check the held type and
  // not merely whether the handle exists.
  void* other = BoxHandle::into_handle(std::string("kept"));
  EXPECT_EQ(web_socket_export_31_vec_u8_set(other, bytes("abc"), 3), -1);
  // Allows up to five seconds for the record instead of looking once, so one that lands shortly
  // after the call still counts.
  EXPECT_TRUE(hub_test::wait_for_record("cast_box_mut_ptr error", 5s));
  // Looking the box up does not end the handle: the string is read through it here and the handle
  // is still there to be freed below.
  auto cell = BoxHandle::from_handle(other);
  ASSERT_TRUE(cell.has_value());
  EXPECT_EQ(crossed_shared_zoviviroz::crossed_system_pointer::PointerBox::cast_box_raw_pointer_ref<std::string>(**cell)->get(), "kept");
  // Free ends the handle whatever type its box holds, unlike set, which insists on a byte vector.
  web_socket_export_32_vec_u8_free(other);
  EXPECT_FALSE(BoxHandle::from_handle(other).has_value());

  void* handle = web_socket_export_30_vec_u8_alloc();
  // The refusal leaves the handle alive, so it still has to be freed.
  EXPECT_EQ(web_socket_export_31_vec_u8_set(handle, nullptr, 4), -1);
  web_socket_export_32_vec_u8_free(handle);
  web_socket_export_32_vec_u8_free(nullptr);
  // Passing null to free must be harmless, and the handle freed before it must now be refused like
  // a taken one.
  EXPECT_EQ(web_socket_export_31_vec_u8_set(handle, bytes("abc"), 3), -1);
}

// Kept at namespace scope because a plain function pointer cannot capture state. A call would
// return 1 or more, which cannot be mistaken for the expected -1.
int setter_calls = 0;
std::int32_t counting_setter(void*, const std::uint8_t*, std::size_t) { return ++setter_calls; }

int callback_calls = 0;
std::int32_t counting_callback(void*, const std::uint8_t*, std::size_t) { return ++callback_calls; }

TEST(WebSocketExportRequest, ArgumentsThatCannotBeSentAreRefusedAtOnce) {
  using Blocking = std::int32_t (*)(const std::uint8_t*, std::size_t, void*, ProtoClosureSetter);
  using Spawned = std::int32_t (*)(const std::uint8_t*, std::size_t, void*, WebSocketSpawnedCallback);
  // The three exports share one signature, so a table lets the same refusals be checked on each;
  // the spawned variants differ in the callback type and need their own.
  const Blocking blocking[] = {web_socket_export_20_0_launch_to_render_request, web_socket_export_20_1_launch_to_tencent_render_request,
                               web_socket_export_20_2_launch_to_face_render_request};
  const Spawned spawned[] = {web_socket_export_23_0_spawned_launch_to_render_request,
                             web_socket_export_23_1_spawned_launch_to_tencent_render_request,
                             web_socket_export_23_2_spawned_launch_to_face_render_request};
  // In protobuf's varint coding a byte of 0xFF says that another byte follows, so the first tag is
  // still unfinished when the three bytes run out and parsing has to fail.
  const std::string garbage = "\xFF\xFF\xFF";
  for (const auto call : blocking) {
    EXPECT_EQ(call(bytes(garbage), garbage.size(), nullptr, counting_setter), -1);
    EXPECT_EQ(call(nullptr, 3, nullptr, counting_setter), -1);
    // Zero bytes are a well-formed protobuf message, so the null setter has to be what causes this
    // -1; the record count below confirms the reason.
    EXPECT_EQ(call(bytes(""), 0, nullptr, nullptr), -1);
  }
  for (const auto call : spawned) {
    EXPECT_EQ(call(bytes(garbage), garbage.size(), nullptr, counting_callback), -1);
    EXPECT_EQ(call(nullptr, 3, nullptr, counting_callback), -1);
    EXPECT_EQ(call(bytes(""), 0, nullptr, nullptr), -1);
  }
  // Refusal is reported through the return value alone: neither the setter nor the callback may
  // run for a request that was not sent.
  EXPECT_EQ(setter_calls, 0);
  EXPECT_EQ(callback_calls, 0);
  // At least three records, one for each export in the table that was given a null setter; the
  // spawned exports have their own text.
  EXPECT_GE(hub_test::record_count("null setter"), 3U);
  EXPECT_GE(hub_test::record_count("null callback"), 3U);
}

// Answers with a new byte-vector handle that has no content. The registration test needs just a
// non-null handler of the right signature.
void* empty_answer(const std::uint8_t*, std::size_t) { return web_socket_export_30_vec_u8_alloc(); }

TEST(WebSocketExportRegistration, ANullHandlerIsRefusedAndARealOneAccepted) {
  using Register = std::int32_t (*)(WebSocketRequestHandler);
  const Register registrations[] = {web_socket_export_10_0_register_to_zizud_request_received,
                                    web_socket_export_10_1_register_to_tencent_live_request_received,
                                    web_socket_export_11_0_register_to_u_face_native_request_received,
                                    web_socket_export_11_1_register_to_b_face_native_request_received};
  // The null attempt comes first, so the accepted call also shows that a refusal does not block a
  // later registration.
  for (const auto registration : registrations) {
    EXPECT_EQ(registration(nullptr), -1);
    EXPECT_EQ(registration(empty_answer), 0);
  }
  // Exactly four, one null attempt for each entry in the table.
  EXPECT_EQ(hub_test::record_count("null request handler"), 4U);
  // Four registrations succeed but this text is expected once, because it names the request and
  // response types of a single one of them.
  EXPECT_EQ(hub_test::record_count("register call back: CommandToFaceByteNativeRequest, CommandToFaceByteNativeResponse success"), 1U);
}

TEST(WebSocketExportOnline, PrintsTheServiceReportOnceTheHubHasAnsweredTheOnlineRequest) {
  const auto bridge = basic::WebSocketPortBridgeArc::from_dynamic_pointer(collector::web_socket_collector_client_once());
  ASSERT_TRUE(bridge.has_value());
  // Waiting for the bound port first gives the hub time to come up, and gives the value that the
  // printed report is compared with.
  const auto port = hub_test::bound_port_within(*bridge, 10s);
  ASSERT_TRUE(port.has_value());

  nimbo_test::capture_stdout();
  const auto status = web_socket_export_22_launch_to_server_online_request();
  // The text is collected before the status is asserted, so a failed status does not leave the
  // test with the capture unread.
  const std::string printed = nimbo_test::captured_stdout();
  ASSERT_EQ(status, 0);

  const auto report = collector_test::printed_report(printed);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->current_web_socket_listening_port(), *port);

  // One snapshot serves both searches, which makes the positions found in it comparable.
  const auto messages = hub_test::log_messages();
  const auto online = std::find_if(messages.begin(), messages.end(), [](const std::string& message) {
    return message.starts_with("online info:\n");
  });
  ASSERT_NE(online, messages.end());
  EXPECT_NE(online->find(basic::web_socket_device_id_self()), std::string::npos) << *online;
  // The hub's answer first, then the report.
  const auto launched = std::find_if(online, messages.end(), [](const std::string& message) {
    return message.starts_with("service launched: [launch-parameter]");
  });
  // The second search began at the online record, so reaching the end means that no launch record
  // follows it, even if one came earlier.
  EXPECT_NE(launched, messages.end());
}

}  // namespace
