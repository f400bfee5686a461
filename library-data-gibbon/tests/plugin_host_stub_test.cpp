/*
 * Calls the plugin_r_ stubs and checks that arguments, result codes and output cross unchanged to
 * and from the plugin_c_ entries of fake plugins. The fakes are steered by environment variables
 * and write what they saw to a trace file, which the TracedTest fixture names before a test body
 * runs and the body reads back. Because a stub that fails returns a plain 0 or null,
 * last_stub_call_reached_entry is what tells a real result from a failure value, and it speaks for
 * the latest call alone. The node-window plugin is absent and gives the failure path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../../library-data-frog/tests/support/log_capture.hpp"
#include "support/temp_directory.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_host_stub.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"
#include "proto_google_nimbo/business/information/proto_build_info.pb.h"
#include "proto_google_nimbo/command/to_face_native/command_to_face_native.pb.h"
#include "proto_google_nimbo/command/to_zizud/command_to_zizud.pb.h"

namespace {

using nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_host_stub::last_stub_call_reached_entry;
using ::testing::HasSubstr;

// Points the fakes' trace at a temporary file for one test.
class TracedTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("FAKE_PLUGIN_TRACE", trace_path().c_str(), 1); }
  // Runs before the fixture's members are destroyed, so the variable is gone before m_directory
  // is.
  void TearDown() override { unsetenv("FAKE_PLUGIN_TRACE"); }
  [[nodiscard]] std::string trace_path() const { return m_directory / "trace.txt"; }
  [[nodiscard]] std::string trace() const { return nimbo_test::read_text_file(trace_path()); }

 private:
  // GoogleTest builds a new fixture object for each test, so one test's trace does not mix with
  // another's.
  nimbo_test::TempDirectory m_directory;
};

// Output callback: the stub hands back the target it was given, here a std::string, with bytes
// that need no terminating zero because the length comes along.
std::int32_t keep_text(void* target, const std::uint8_t* data, std::size_t length) {
  static_cast<std::string*>(target)->assign(reinterpret_cast<const char*>(data), length);
  return 0;
}

// The cast is unchecked, so this may be registered only where the target really is a
// ProtoBuildTargetInfo.
std::int32_t fill_build_info(void* target) {
  static_cast<business::information::proto_build_info::ProtoBuildTargetInfo*>(target)->set_compiled_target_string("probe");
  return 0;
}

TEST_F(TracedTest, StubReachesItsEntryWithItsArgumentsAndResult) {
  std::string signature;
  const std::string input = "user-7";
  // The signature comes back through keep_text and &signature, while the return value carries just
  // the code.
  EXPECT_EQ(plugin_r_render_iced_12_generate_user_signature(reinterpret_cast<const std::uint8_t*>(input.data()),
                                                            input.size(), &signature, keep_text),
            0);
  EXPECT_TRUE(last_stub_call_reached_entry());
  EXPECT_EQ(signature, "sig:user-7");
  EXPECT_THAT(trace(), HasSubstr("plugin_c_render_iced_12_generate_user_signature sig:user-7\n"));
}

TEST_F(TracedTest, EntryCodesPassThroughUnchanged) {
  for (const char* code : {"-13", "0", "5"}) {
    // The last argument 1 overwrites the value of the previous round; with 0 the first code, -13,
    // would stay for the whole loop.
    setenv("FAKE_EVENT_LOOP_RC_24", code, 1);
    EXPECT_EQ(plugin_r_event_loop_24_hide_mac_icon(), std::atoi(code));
  }
  unsetenv("FAKE_EVENT_LOOP_RC_24");
}

TEST_F(TracedTest, MessageObjectsCrossByPointer) {
  EXPECT_EQ(plugin_r_zizud_live_16_register_get_proto_build_info(fill_build_info), 0);
  command::to_zizud::command_to_zizud::CommandToZizudRequest request;
  // Calling the mutable accessor is enough to select this request kind, although no field in it is
  // set.
  request.mutable_a_get_version_10_request();
  command::to_zizud::command_to_zizud::CommandToZizudResponse response;
  EXPECT_EQ(plugin_r_zizud_live_11_process_to_zizud_request(&request, &response), 0);
  // The text set by fill_build_info has to travel from the registered callback into this response,
  // which shows that both calls work on the caller's own message objects.
  ASSERT_TRUE(response.a_get_version_10_response().has_success_zizud_10_response());
  EXPECT_EQ(response.a_get_version_10_response().success_zizud_10_response().proto_build_info_data().compiled_target_string(),
            "probe");
}

TEST_F(TracedTest, NullArgumentsReachTheEntryAsNull) {
  // A return value of 0 could also be the failure value, so the trace line is what proves that the
  // entry ran and saw the null.
  EXPECT_EQ(plugin_r_zizud_live_22_allow_process_video_buffer(nullptr, nullptr), 0);
  EXPECT_THAT(trace(), HasSubstr("plugin_c_zizud_live_22_allow_process_video_buffer stop null-engine\n"));
}

TEST_F(TracedTest, FrameEntryWritesTheDestination) {
  setenv("FAKE_EXPORT_FACE_RC_80", "0", 1);
  std::vector<std::uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<std::uint8_t> destination(source.size());
  EXPECT_EQ(plugin_r_export_face_80_process_video_data(nullptr, source.data(), destination.data(), 2, 1), 0);
  // Each byte becomes 255 minus its source value: 1 gives 254 and 8 gives 247.
  EXPECT_EQ(destination, (std::vector<std::uint8_t>{254, 253, 252, 251, 250, 249, 248, 247}));
  unsetenv("FAKE_EXPORT_FACE_RC_80");
  // With the variable removed the same call answers 1, so the 0 above came from the setting.
  EXPECT_EQ(plugin_r_export_face_80_process_video_data(nullptr, source.data(), destination.data(), 2, 1), 1);
}

TEST_F(TracedTest, EntryWithoutResultIsCalled) {
  // The stub returns nothing, so the flag and the trace are the evidence of the call; the
  // fixture's address merely serves as a pointer that is not null.
  plugin_r_export_face_71_set_command_sender(this);
  EXPECT_TRUE(last_stub_call_reached_entry());
  EXPECT_THAT(trace(), HasSubstr("plugin_c_export_face_71_set_command_sender sender\n"));
}

// A host callback that goes through a stub of the absent node-window plugin.
std::int32_t allow_through_absent_plugin(void*, const void*) { return plugin_r_node_window_19_00_event_once(); }

TEST_F(TracedTest, EntryThatCallsAnUnreachableStubStillCountsAsReached) {
  ASSERT_EQ(plugin_r_export_face_21_0_register_allow_process_video_buffer_zizud_live(allow_through_absent_plugin), 0);
  command::to_face_native::command_to_face_native::CommandToFaceNativeRequest request;
  request.mutable_a_enable_face_ability_17_request();
  command::to_face_native::command_to_face_native::CommandToFaceNativeResponse response;
  // Handling this request runs the registered callback, whose inner stub fails and yields the 0
  // seen in the trace. The flag must still describe the outer call, so the inner failure may not
  // leave it false.
  EXPECT_EQ(plugin_r_export_face_20_0_process_to_u_face_request(&request, &response), 0);
  EXPECT_THAT(trace(), HasSubstr("allow zizud 0\n"));
  EXPECT_TRUE(last_stub_call_reached_entry());
  // The registration lasts beyond the call that made it, so it is replaced by null before the test
  // ends.
  EXPECT_EQ(plugin_r_export_face_21_0_register_allow_process_video_buffer_zizud_live(nullptr), 0);
}

// The node-window plugin is absent: every stub reports through the rate-limited logger and
// returns its failure value of nothing, 0 or null.
TEST(MissingPluginStubTest, StubsReturnTheirFailureValues) {
  auto& capture = log_capture::LogCapture::instance();
  plugin_r_node_window_09_set_ref_env(nullptr);
  EXPECT_FALSE(last_stub_call_reached_entry());
  EXPECT_EQ(plugin_r_node_window_11_01_spawn_task(nullptr, 1, nullptr), nullptr);
  EXPECT_FALSE(last_stub_call_reached_entry());
  EXPECT_EQ(plugin_r_node_window_16_02_create_tao_window_main_thread(1, 2, nullptr, 0, nullptr, 0, 3, nullptr, 0),
            nullptr);
  EXPECT_EQ(plugin_r_node_window_17_03_node_client_face_ability(nullptr, true, false, true, false, true, false, true,
                                                                false),
            0);
  EXPECT_EQ(plugin_r_node_window_19_00_event_once(), 0);
  EXPECT_FALSE(last_stub_call_reached_entry());
  // The five failed calls above must add up to one matching record, and the flush brings out what
  // the rate-limited logger still holds before the count is taken.
  nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited::flush_pending_summaries();
  EXPECT_EQ(capture.count({"\"ERROR\"", "dlopen error: ", "libplugin-node-window-" NIMBO_TARGET_TRIPLE}), 1U);
  // The next stub of the same plugin reaches its entry once more.
  plugin_r_event_loop_09_set_env_ref(nullptr);
  // The flag follows the latest call: false after the node-window stubs, true again after this
  // event-loop stub.
  EXPECT_TRUE(last_stub_call_reached_entry());
}

}  // namespace
