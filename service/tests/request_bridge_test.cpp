/*
 * Sends serialized commands through the plugin bridges and checks the decoded answers, the trace
 * left by the fake plugins and the captured log records. Fixture tests call the bridges in the
 * test process, after the build-information callbacks are registered. Cases that need a missing
 * page or a missing plugin run as probe scenarios in a child process, which print name=[value]
 * pairs for the parent test to compare. Further tests check that secret fields are hidden in debug
 * text and that the face render senders refuse a request without content.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../../library-data-frog/tests/support/log_capture.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_collector_closure_center.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_host_stub.hpp"
#include "basic_util_system/basic_util_system.hpp"
#include "plugin-register/register_b_face_plugin.hpp"
#include "plugin-register/register_tencent_plugin.hpp"
#include "plugin-register/register_u_face_plugin.hpp"
#include "plugin-register/register_zizud_plugin.hpp"
#include "plugin-register/shared_plugin_struct.hpp"
#include "proto_google_nimbo/command/to_face_byte_native/command_to_face_byte_native.pb.h"
#include "proto_google_nimbo/command/to_face_native/command_to_face_native.pb.h"
#include "proto_google_nimbo/command/to_face_render/command_to_face_render.pb.h"
#include "proto_google_nimbo/command/to_tencent_live/command_to_tencent_live.pb.h"
#include "proto_google_nimbo/command/to_zizud/command_to_zizud.pb.h"
#include "support/child_process.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"

namespace {

using command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeRequest;
using command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeResponse;
using command::to_face_native::command_to_face_native::CommandToFaceNativeRequest;
using command::to_face_native::command_to_face_native::CommandToFaceNativeResponse;
using command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveRequest;
using command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveResponse;
using command::to_zizud::command_to_zizud::CommandToZizudRequest;
using command::to_zizud::command_to_zizud::CommandToZizudResponse;
using ::testing::HasSubstr;
using ::testing::Not;

// The response a bridge answers to `bytes`, decoded from its byte-vector handle.
template <typename Response>
Response bridge_answer(void* (*bridge)(const std::uint8_t*, std::size_t), const std::string& bytes) {
  void* handle = bridge(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // The bridge returns an opaque handle, not the bytes, so this export has to turn it into a
  // vector before anything can be decoded. An empty optional is recorded as a failure.
  auto answered = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector::web_socket_export_33_vec_u8_into_vec(handle);
  Response response;
  // EXPECT is used because a fatal ASSERT cannot return from a function with a result. After a
  // failure the caller gets a default response, whose has_ checks are false.
  EXPECT_TRUE(answered.has_value());
  if (answered) {
    // Partial parsing accepts an answer that lacks required fields, so the caller's own
    // expectations can still examine it.
    EXPECT_TRUE(response.ParsePartialFromArray(answered->data(), static_cast<int>(answered->size())));
  }
  return response;
}

// Gives each test its own directory and therefore its own trace file, so a search of the trace
// sees only calls made during that test. The environment, the log capture and the registered
// callbacks belong to the whole process and outlast a single test.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The capture replaces the process logger, so it comes before anything logs.
    (void)log_capture::LogCapture::instance();
    // The last argument overwrites an existing value, so the trace goes to this test's directory
    // even if the variable was already set.
    setenv("FAKE_PLUGIN_TRACE", (m_directory / "trace.txt").c_str(), 1);
    // The fake answers version requests through the host's build-information callback.
    ASSERT_EQ(plugin_r_zizud_live_16_register_get_proto_build_info(t_zizud_16_get_proto_build_info), 0);
    ASSERT_EQ(plugin_r_tencent_live_16_register_get_proto_build_info(t_tencent_live_16_get_proto_build_info), 0);
  }
  void TearDown() override {
    // Runs even when an ASSERT ended the test early. Otherwise the -7 set by one test would make
    // the fake plugin fail in later tests of the same process.
    unsetenv("FAKE_PLUGIN_TRACE");
    unsetenv("FAKE_ZIZUD_LIVE_RC_11");
  }
  [[nodiscard]] std::string trace() const { return nimbo_test::read_text_file(m_directory / "trace.txt"); }

 private:
  nimbo_test::TempDirectory m_directory;
};

// Without a level the level field stays absent, which is different from a field holding some
// default level. Tests rely on this to see that a response gains no level of its own.
std::string zizud_version_request(std::optional<LogLevelEnum> level = std::nullopt) {
  CommandToZizudRequest request;
  request.mutable_a_get_version_10_request();
  if (level) request.mutable_to_zizud_request_log_level_field()->set_log_level_to_zizud_request_field(*level);
  return request.SerializeAsString();
}

TEST_F(BridgeTest, ZizudCommandIsAnsweredByThePlugin) {
  const auto response = bridge_answer<CommandToZizudResponse>(closure_core_proto_zizud_live, zizud_version_request());
  ASSERT_TRUE(response.a_get_version_10_response().has_success_zizud_10_response());
  EXPECT_EQ(response.a_get_version_10_response().success_zizud_10_response().proto_build_info_data().compiled_target_string(),
            NIMBO_TARGET_TRIPLE);
  // The request carried no level, so the response must not carry one either.
  EXPECT_FALSE(response.has_to_zizud_response_log_level_field());
  EXPECT_THAT(trace(), HasSubstr("plugin_c_zizud_live_11_process_to_zizud_request 10\n"));
}

struct ParseFailureCase {
  const char* name;
  std::string bytes;
};

TEST_F(BridgeTest, RequestsThatDoNotParseAreAnsweredWithoutThePlugin) {
  // The debug message command is selected but its text is left out, so the bytes are well-formed
  // protobuf and fail only the check for required fields.
  CommandToZizudRequest missing_text;
  missing_text.mutable_a_debug_message_11_request();
  const std::vector<ParseFailureCase> cases = {
      {"no bytes", ""},
      {"not protobuf", "\xFF\xFF\xFF"},
      {"required field missing", missing_text.SerializePartialAsString()},
  };
  for (const auto& c : cases) {
    // All three failures are reported in the debug message member, whatever command was meant,
    // because nothing usable was read from the request.
    const auto response = bridge_answer<CommandToZizudResponse>(closure_core_proto_zizud_live, c.bytes);
    EXPECT_EQ(response.a_debug_message_11_response().failed_zizud_11_response().debug_message(),
              "to_zizud_request.from_proto_slice err")
        << c.name;
  }
  // Looks for the command entry only, so other plugin calls in the trace, such as those from
  // registration, do not matter.
  EXPECT_THAT(trace(), Not(HasSubstr("plugin_c_zizud_live_11")));
}

TEST_F(BridgeTest, RequestThatFailedToParseIsLoggedEmptyAtInfo) {
  auto& capture = log_capture::LogCapture::instance();
  // The capture is shared by all tests in the process, so it is emptied before records are counted
  // exactly.
  capture.clear();
  CommandToZizudRequest partial;
  partial.mutable_a_debug_message_11_request();
  // The request asks for Trace, yet the record is expected at INFO and the response without a
  // level: fields of a request that failed to parse must not be used.
  partial.mutable_to_zizud_request_log_level_field()->set_log_level_to_zizud_request_field(LogLevelMessage::Trace);
  const auto response = bridge_answer<CommandToZizudResponse>(closure_core_proto_zizud_live, partial.SerializePartialAsString());
  EXPECT_EQ(response.a_debug_message_11_response().failed_zizud_11_response().debug_message(),
            "to_zizud_request.from_proto_slice err");
  EXPECT_FALSE(response.has_to_zizud_response_log_level_field());
  EXPECT_EQ(capture.count({"\"INFO\"", "send to_client_request from talmer:"}), 1U);
  // The member name would show up in the record if the half-read request had been logged.
  EXPECT_EQ(capture.count({"send to_client_request from talmer:", "a_debug_message_11_request"}), 0U);
}

TEST_F(BridgeTest, PluginCodeIsReportedInTheFailureMember) {
  // Makes the fake's command entry return -7. The same number must then appear in the failure text
  // and in the ERROR record.
  setenv("FAKE_ZIZUD_LIVE_RC_11", "-7", 1);
  auto& capture = log_capture::LogCapture::instance();
  const auto response = bridge_answer<CommandToZizudResponse>(closure_core_proto_zizud_live, zizud_version_request());
  EXPECT_EQ(response.a_debug_message_11_response().failed_zizud_11_response().debug_message(),
            "process_to_zizud_plugin_request err: -7");
  // The capture was not cleared in this test, so only a lower bound can be checked.
  EXPECT_GE(capture.count({"\"ERROR\"", "service: process_to_zizud_plugin_request err: -7"}), 1U);
}

TEST_F(BridgeTest, ZizudLevelIsCopiedAndNoAnswerKeepsAnEarlierOnesFields) {
  auto& capture = log_capture::LogCapture::instance();
  capture.clear();
  // Four requests follow each other: with a level, without one, unparsable, and without a level
  // again. Each answer would expose a field left behind by the one before it, first the level and
  // then the failure member.
  const auto traced = bridge_answer<CommandToZizudResponse>(closure_core_proto_zizud_live,
                                                            zizud_version_request(LogLevelMessage::Trace));
  EXPECT_EQ(traced.to_zizud_response_log_level_field().log_level_to_zizud_response_field(), LogLevelMessage::Trace);
  EXPECT_EQ(capture.count({"\"TRACE\"", "send to_client_request from talmer:"}), 1U);
  EXPECT_EQ(capture.count({"\"TRACE\"", "receive to_client_response in talmer:"}), 1U);
  // The same leased object answers next; nothing of the answer before is in it.
  const auto plain = bridge_answer<CommandToZizudResponse>(closure_core_proto_zizud_live, zizud_version_request());
  EXPECT_FALSE(plain.has_to_zizud_response_log_level_field());
  // Fills the failure member, so that the next answer can show it was cleared.
  const auto failed = bridge_answer<CommandToZizudResponse>(closure_core_proto_zizud_live, "");
  const auto after_failure = bridge_answer<CommandToZizudResponse>(closure_core_proto_zizud_live, zizud_version_request());
  EXPECT_FALSE(after_failure.has_a_debug_message_11_response());
  EXPECT_TRUE(after_failure.has_a_get_version_10_response());
  // One request after another: at most the first one needed a new object.
  EXPECT_LE(capture.count({"alloc_to_some_response: 0x"}), 1U);
}

// Differs from the Zizud bridge in two ways a caller can see: the request's level does not come
// back, and a parse failure is reported in the version member instead of the debug message member.
TEST_F(BridgeTest, TencentCommandIsAnsweredAndItsLevelIsNotCopied) {
  CommandToTencentLiveRequest request;
  request.mutable_a_get_version_10_request();
  request.mutable_to_tencent_live_request_log_level_field()->set_log_level_to_tencent_live_request_field(LogLevelMessage::Trace);
  const auto response = bridge_answer<CommandToTencentLiveResponse>(closure_core_proto_tencent_live, request.SerializeAsString());
  EXPECT_TRUE(response.a_get_version_10_response().has_success_tencent_live_10_response());
  EXPECT_FALSE(response.has_to_tencent_live_response_log_level_field());
  const auto failed = bridge_answer<CommandToTencentLiveResponse>(closure_core_proto_tencent_live, "");
  EXPECT_EQ(failed.a_get_version_10_response().failed_tencent_live_10_response().debug_message(),
            "to_tencent_live_request.from_proto_slice err");
}

TEST_F(BridgeTest, UFaceCommandIsAnswered) {
  CommandToFaceNativeRequest request;
  request.mutable_a_get_version_10_request()->set_face_manager_pointer(1);
  const auto response = bridge_answer<CommandToFaceNativeResponse>(closure_core_proto_u_face_native, request.SerializeAsString());
  EXPECT_TRUE(response.a_get_version_10_response().has_success_face_native_10_response());
  const auto failed = bridge_answer<CommandToFaceNativeResponse>(closure_core_proto_u_face_native, "");
  // The parse failure text is not uniform across bridges: this one names ParseFromArray, while the
  // Zizud and Tencent ones name from_proto_slice.
  EXPECT_EQ(failed.a_get_version_10_response().failed_face_native_10_response().debug_message(),
            "to_u_face_native_request.ParseFromArray err");
}

// Sends six requests from six threads. If two of them shared a response object, one could clear or
// overwrite the other's answer, and its slot would stay 0.
TEST_F(BridgeTest, ConcurrentRequestsLeaseTheirOwnResponses) {
  std::vector<std::thread> threads;
  // One element each (not vector<bool>, whose bits share words between threads).
  std::vector<int> answered(6, 0);
  for (std::size_t index = 0; index < answered.size(); ++index) {
    // The index is captured by value because the loop changes it while threads run. The vector is
    // captured by reference, and it is never resized, so each thread writes to its own fixed
    // element.
    threads.emplace_back([&answered, index] {
      const auto response = bridge_answer<CommandToZizudResponse>(closure_core_proto_zizud_live, zizud_version_request());
      answered[index] = response.a_get_version_10_response().has_success_zizud_10_response() ? 1 : 0;
    });
  }
  // Joining comes before counting: it makes the threads' writes visible here and keeps the vector
  // alive for as long as they use it.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::count(answered.begin(), answered.end(), 1), static_cast<long>(answered.size()));
}

// Fills the string fields through reflection instead of by name, so a string field added to the
// command later is covered without changing the test.
TEST(RedactedDebugTextTest, SecretFieldsAreHidden) {
  CommandToZizudRequest request;
  auto* join = request.mutable_a_join_channel_17_request();
  const auto* descriptor = join->GetDescriptor();
  bool has_secret = false;
  for (int index = 0; index < descriptor->field_count(); ++index) {
    const auto* field = descriptor->field(index);
    // This C++ type covers both string and bytes fields.
    if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_STRING) {
      // The value contains the field's own name, so a hit in the text tells which field was
      // printed. A field called "token" would hold "value-of-token".
      join->GetReflection()->SetString(join, field, "value-of-" + field->name());
      has_secret = has_secret || field->name().find("token") != std::string::npos;
    }
  }
  // Without a token field the loop below could pass without having tested any redaction.
  ASSERT_TRUE(has_secret) << "the join command carries a token";
  const std::string text = redacted_debug_text(request);
  for (int index = 0; index < descriptor->field_count(); ++index) {
    const auto* field = descriptor->field(index);
    if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_STRING) continue;
    const bool secret = field->name().find("token") != std::string::npos || field->name().find("key") != std::string::npos;
    // Compares in both directions: a secret value that is printed fails, and so does an ordinary
    // value that is hidden.
    EXPECT_EQ(text.find("value-of-" + field->name()) == std::string::npos, secret) << field->name();
  }
  EXPECT_THAT(text, HasSubstr("<redacted>"));
  // The message itself is untouched.
  EXPECT_THAT(request.DebugString(), Not(HasSubstr("<redacted>")));
}

// Every secret value ends in "hidden", so one search covers all four of them, at different nesting
// depths. The user id checks that ordinary fields stay readable.
TEST(RedactedDebugTextTest, TencentUserSignaturesAndRoomKeysAreHidden) {
  CommandToTencentLiveRequest enter;
  auto* room = enter.mutable_a_room_enter_leave_tencent_18_request()->mutable_enter_room_parameter_field()->mutable_enter_room_parameter();
  room->set_user_id("user-visible");
  room->set_user_sig("sig-hidden");
  room->set_private_map_key("map-key-hidden");
  CommandToTencentLiveRequest config;
  auto* switching = config.mutable_a_instance_config_24_request()->mutable_switch_room_field_12_data();
  switching->set_user_sig_data("sig-data-hidden");
  switching->set_private_map_key("switch-key-hidden");
  // Iterates over pointers because a braced list of the messages themselves would copy them.
  for (const auto* request : {&enter, &config}) {
    const std::string text = redacted_debug_text(*request);
    EXPECT_THAT(text, Not(HasSubstr("hidden"))) << text;
    EXPECT_THAT(text, HasSubstr("<redacted>"));
  }
  EXPECT_THAT(redacted_debug_text(enter), HasSubstr("user-visible"));
}

TEST(FaceRenderSenderTest, RequestWithoutContentIsRefused) {
  command::to_face_render::command_to_face_render::CommandToFaceRenderRequest request;
  command::to_face_render::command_to_face_render::CommandToFaceRenderResponse response;
  // An empty request and a null request get the same code, -12, and the response is left without
  // an answer member.
  EXPECT_EQ(m_send_request_to_face_render_from_u_face_native(&request, &response), -12);
  EXPECT_EQ(m_send_request_to_face_render_from_b_face_native(nullptr, &response), -12);
  EXPECT_FALSE(response.has_a_display_message_10_response());
}

// Without a render page the request times out: its code is written into the response.
NIMBO_PROBE_SCENARIO(face_render_without_page) {
  command::to_face_render::command_to_face_render::CommandToFaceRenderRequest request;
  request.mutable_a_display_message_10_request()->set_display_message("hello");
  command::to_face_render::command_to_face_render::CommandToFaceRenderResponse response;
  const std::int32_t code = m_send_request_to_face_render_from_b_face_native(&request, &response);
  // The brackets mark where a value begins and ends, so the parent test can pick it out of output
  // that may also hold log lines.
  std::printf("code=[%d]\n", code);
  std::printf("failure=[%s]\n", response.a_display_message_10_response().failed_face_10_response().debug_message().c_str());
  return 0;
}

TEST(FaceRenderSenderTest, TimeOutIsTheAnswer) {
  nimbo_test::TempDirectory root;
  ServiceParameterRequest parameter;
  parameter.mutable_scheduler_config()->set_using_single_scheduler(true);
  // Limits the blocking wait to one second, so the expected time-out comes quickly.
  parameter.mutable_scheduler_config()->set_time_sec_blocking(1);
  std::string text;
  // Writes the launch parameter as two hexadecimal digits per byte, so byte 10 becomes "0A". The
  // unsigned type keeps bytes from 0x80 upwards from being formatted as negative numbers.
  for (unsigned char c : parameter.SerializePartialAsString()) text += fmt::format("{:02X}", c);
  const auto result = nimbo_test::run_probe("face_render_without_page", nimbo_test::rooted_at(root.path(), {text}));
  // The printed values mean something only if the child finished normally, so a bad exit code
  // stops the test and shows the output.
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "code"), "-1");
  // The code returned by the sender, -1, is repeated at the end of the failure text.
  EXPECT_EQ(nimbo_test::printed(result.output, "failure"), "web_socket_export_20_2_launch_to_face_render_request err: -1");
}

// A bridge whose plugin library is absent answers with its failure member.
NIMBO_PROBE_SCENARIO(bridge_without_plugin) {
  CommandToFaceByteNativeRequest request;
  request.mutable_a_create_pointer_11_request();
  // Partial serialization does not insist on required fields; the answer expected here names the
  // absent plugin, not a parse error.
  const auto response = bridge_answer<CommandToFaceByteNativeResponse>(closure_core_proto_b_face_native, request.SerializePartialAsString());
  std::printf("failure=[%s]\n", response.a_create_pointer_11_response().failed_face_byte_native_11_response().debug_message().c_str());
  CommandToZizudRequest zizud;
  zizud.mutable_a_get_version_10_request();
  const auto answered = bridge_answer<CommandToZizudResponse>(closure_core_proto_zizud_live, zizud.SerializeAsString());
  std::printf("zizud=[%s]\n", answered.a_debug_message_11_response().failed_zizud_11_response().debug_message().c_str());
  // The stubs the host hands to other plugins as callbacks.
  std::string signature = "unset";
  const std::uint8_t input[] = {1, 2};
  // The lambda captures nothing, so it converts to a plain function pointer, and the string
  // reaches it through the untyped target argument.
  const std::int32_t signed_code = plugin_r_render_iced_12_generate_user_signature(
      input, sizeof input, &signature, [](void* target, const std::uint8_t* data, std::size_t length) -> std::int32_t {
        static_cast<std::string*>(target)->assign(reinterpret_cast<const char*>(data), length);
        return 0;
      });
  std::printf("signature=[%d %s]\n", signed_code, signature.c_str());
  // With no plugin to ask, both stubs are expected to answer 0, even for null arguments.
  std::printf("allow=[%d %d]\n", plugin_r_zizud_live_22_allow_process_video_buffer(nullptr, nullptr),
              plugin_r_tencent_live_22_allow_process_video_buffer(nullptr, nullptr));
  return 0;
}

TEST(MissingPluginBridgeTest, AnswerSaysThePluginIsNotAvailable) {
  nimbo_test::TempDirectory root;
  // These answers depend on no plugin library being found, while the BridgeTest cases need the
  // fake ones, hence the isolated run with a data root of its own.
  const auto result = service_test::run_isolated_probe("bridge_without_plugin", {.args = {}, .env = {{"CRISP_DATA_ROOT", root.path()}}});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "failure"), "closure_core_proto_b_face_native plugin not available");
  EXPECT_EQ(nimbo_test::printed(result.output, "zizud"), "closure_core_proto_zizud_live plugin not available");
  EXPECT_EQ(nimbo_test::printed(result.output, "signature"), "-1 unset") << "a missing signature is a failure, not success";
  EXPECT_EQ(nimbo_test::printed(result.output, "allow"), "0 0");
}

}  // namespace
