// Encodings, strict and lenient reads and default values of the schema core messages.
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "proto_google_nimbo/command/command_data_to_target.pb.h"
#include "proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_13_change_node.pb.h"
#include "proto_google_nimbo/command/to_face_native/to_face_native_12_set_rotation_matrix.pb.h"
#include "proto_google_nimbo/command/to_face_native/to_face_native_16_change_bundle_item.pb.h"
#include "proto_google_nimbo/command/to_face_native/to_face_native_17_enable_face_ability.pb.h"
#include "support/schema_test_support.hpp"

namespace {

namespace gp = google::protobuf;
using nimbo_proto_test::check_wire_case;
using nimbo_proto_test::from_hex;
using nimbo_proto_test::new_schema_message;
using nimbo_proto_test::to_hex;
using nimbo_proto_test::WireCase;

// Each prefix is a macro rather than a constant because adjacent string literals are joined at
// compile time: BUSINESS "information.x" becomes one literal with nothing built at run time. The
// trailing dot belongs to the prefix, so rows must not begin with one.
#define BUSINESS "business."
#define WEB_SOCKET "web_socket."
#define COMMAND "command."
#define FACE_NATIVE "command.to_face_native."
#define FACE_BYTE "command.to_face_byte_native."
// This one ends in a dot after a message name, so whatever follows it names a type nested in the
// request, as in NODE "NodeValueConfigMessage".
#define NODE FACE_BYTE "to_face_byte_native_13_change_node.ToFaceByteNative13ChangeNodeRequest."
// There is deliberately no dot at the end: rows append "Request" or "Response" to finish the
// message name itself, and go on from there to nested types.
#define COLOR FACE_BYTE "to_face_byte_native_15_change_color_filter.ToFaceByteNative15ChangeColorFilter"
#define ELECTRON "command.to_electron_browser."

// This is a complete name, so it can be a string_view. It could not serve as a prefix, since
// literal joining does not work on variables.
constexpr std::string_view kRouted = COMMAND "command_data_to_target.CommandDataToTarget";

// Each row holds a message name, its text form, its encoding and a flag that is false where a
// required field is left out. A tag is the field number times 8 plus the wire type, as a varint:
// "52" is 82, field 10 with a length; "da 04" is 90 + 4 * 128 = 602, field 75. An empty submessage
// still costs its tag and a zero length. Port 4290 becomes "c2 21", 66 + 33 * 128. A negative
// enumeration value is sign-extended to ten bytes, so StreamError, -13, starts with "f3".
const WireCase kWireCases[] = {
    // The routed command: no member, and the tag of each target's pair.
    {kRouted, "", "", true},
    {kRouted, "to_zizud_request_data {}", "52 00", true},
    {kRouted, "to_render_request_data {}", "a2 01 00", true},
    {kRouted, "to_render_response_data {}", "aa 01 00", true},
    {kRouted, "to_server_request_data {}", "f2 01 00", true},
    {kRouted, "to_tencent_live_request_data {}", "b2 04 00", true},
    {kRouted, "to_tencent_live_response_data {}", "ba 04 00", true},
    {kRouted, "to_tencent_render_request_data {}", "da 04 00", true},
    {kRouted, "to_tencent_render_response_data {}", "e2 04 00", true},
    {kRouted, "to_face_byte_native_request_data {}", "aa 06 00", true},
    {kRouted, "to_face_byte_native_response_data {}", "b2 06 00", true},
    // Hub framing: identities write both fields; the default port is written when set.
    {WEB_SOCKET "proto_client_info.ProtoClientInfo", "", "", false},
    {WEB_SOCKET "proto_client_info.ProtoClientInfo", R"(client_type: ZizudTencentLiveFaceCollector client_id: "")",
     "08 00 12 00", true},
    {WEB_SOCKET "proto_server_info.ProtoServerInfo.ListeningPortInfo", "", "", true},
    {WEB_SOCKET "proto_server_info.ProtoServerInfo",
     "server_type: RemoteDebugServer port_info { static_listening_port: 4290 }", "08 02 12 03 10 c2 21", true},
    {COMMAND "to_server.to_server_10_online.ToServer10OnlineResponse", "", "", true},
    {COMMAND "to_server.to_server_10_online.ToServer10OnlineResponse",
     R"(online_device { client_type: VideoRenderWebpage client_id: "a" }
        online_device { client_type: ElectronBrowserExt client_id: "b" }
        online_device { client_type: ZizudTencentLiveFaceCollector client_id: "c" })",
     "52 05 08 01 12 01 61 52 05 08 02 12 01 62 52 05 08 00 12 01 63", true},
    // Launch and build information.
    {BUSINESS "parameter_launching.service_parameter.ServiceParameterRequest", "", "", false},
    {BUSINESS "parameter_launching.service_parameter.ServiceParameterRequest.FeatureFlagMessage",
     "feature_vec_enum: LiveServiceMustCrash feature_vec_enum: LiveServiceMustCrash", "10 c9 01 10 c9 01", true},
    {BUSINESS "parameter_launching.service_parameter.ServiceParameterRequest.DirectoryConfig",
     R"(log_directory_input_suffix: "a")", "aa 06 01 61", true},
    {BUSINESS "information.proto_build_info.ProtoBuildTargetInfo",
     R"(proto_build_time_stamp: "a" compiled_target_string: "b" compiled_time_stamp_from_binary: "c"
        compiled_time_stamp_from_proto: "d")",
     "0a 01 61 12 01 62 1a 01 63 22 01 64", true},
    {BUSINESS "information.proto_build_info.ProtoBuildTargetInfo",
     R"(proto_build_time_stamp: "a" compiled_target_string: "b" compiled_time_stamp_from_binary: "c")",
     "0a 01 61 12 01 62 1a 01 63", false},
    // Shared memory and OpenGL versions: required fields are written even at their defaults.
    {BUSINESS "window_option.face_version_config.FaceVersionConfig", "face_b_field_data {}", "5a 00", false},
    {BUSINESS "window_option.face_version_config.FaceVersionConfig",
     "face_b_field_data { version_major: 3 version_minor: 2 core_profile: true forward_compat: true }",
     "5a 08 10 01 18 01 28 02 30 03", true},
    {BUSINESS "window_option.face_version_config.FaceVersionConfig.OpenGLFaceUVersion", "", "", false},
    {BUSINESS "shared_memory_proto.shared_memory_ident.ProtoSharedMemoryIdent.TencentMemoryInfo.RemoteTencentUserIdent",
     R"(tencent_remote_user_string_field: "u" tencent_device_field: TencentScreen)", "78 0f 82 01 01 75", true},
    {BUSINESS "shared_memory_proto.shared_memory_ident.ProtoSharedMemoryIdent.TencentMemoryInfo",
     "tencent_device_field: TencentCamera", "78 0e", false},
    {BUSINESS "shared_memory_proto.shared_memory_ident.ProtoSharedMemoryIdent.TencentMemoryInfo",
     "tencent_device_field: TencentCamera instance_index: 0", "18 00 78 0e", true},
    {BUSINESS "shared_memory_proto.shared_memory_alloc_result.SharedMemoryAllocResult",
     R"(already_exist { channel_info: "" memory_ident {} })", "1a 04 0a 00 12 00", true},
    // Face render.
    {COMMAND "to_face_render.command_to_face_render.CommandToFaceRenderRequest", "", "", true},
    {COMMAND "to_face_render.command_to_face_render.CommandToFaceRenderRequest",
     R"(a_display_message_10_request { display_message: "" })", "52 02 0a 00", true},
    {COMMAND "to_face_render.command_to_face_render.CommandToFaceRenderResponse",
     "a_display_message_10_response { success_face_10_response {} }", "52 02 0a 00", true},
    {COMMAND "to_face_render.to_face_render_10_display_message.ToFaceRender10DisplayMessageResponse",
     "failed_face_10_response {}", "12 00", false},
    // Face native.
    {FACE_NATIVE "to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemRequest",
     "face_manager_pointer: 1", "08 01", false},
    {FACE_NATIVE "to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemRequest.CreateBindPointInfo."
                 "ImageSizeOption",
     "", "", false},
    {FACE_NATIVE "to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemResponse."
                 "ToFaceNative16ChangeBundleItemResponseFailed",
     R"(error_message: "" image_error_code: StreamError)", "0a 00 10 f3 ff ff ff ff ff ff ff ff 01", true},
    {FACE_NATIVE "to_face_native_15_state_of_bundle_item.ToFaceNative15StateOfBundleItemResponse."
                 "ToFaceNative15StateOfBundleItemResponseSuccess.EnabledItemAddressList",
     "", "", true},
    {FACE_NATIVE "to_face_native_15_state_of_bundle_item.ToFaceNative15StateOfBundleItemResponse."
                 "ToFaceNative15StateOfBundleItemResponseSuccess",
     "enabled_address_list_field {}", "22 00", true},
    // Face-effect engine.
    {FACE_BYTE "command_to_face_byte_native.CommandToFaceByteNativeRequest", "", "", true},
    {FACE_BYTE "command_to_face_byte_native.CommandToFaceByteNativeRequest",
     "a_create_pointer_11_request { enable_b_face_log: true }", "5a 02 08 01", true},
    {FACE_BYTE "to_face_byte_native_11_create_pointer.ToFaceByteNative11CreatePointerRequest", "", "", true},
    {FACE_BYTE "to_face_byte_native_11_create_pointer.ToFaceByteNative11CreatePointerResponse."
               "ToFaceByteNative11CreatePointerResponseSuccess",
     "face_byte_pointer: 9223372036854775808", "08 80 80 80 80 80 80 80 80 80 01", true},
    {FACE_BYTE "to_face_byte_native_14_enable_face_fx.ToFaceByteNative14EnableFaceFxRequest", "face_byte_pointer: 1",
     "08 01", false},
    {FACE_BYTE "to_face_byte_native_14_enable_face_fx.ToFaceByteNative14EnableFaceFxRequest",
     "face_byte_pointer: 1 enabled_engine_pointer_info {}", "08 01 7a 00", true},
    {COLOR "Response", "", "", true},
    {COLOR "Response", "success_face_byte_native_15_response {}", "0a 00", true},
    {FACE_BYTE "command_to_face_byte_native.CommandToFaceByteNativeResponse",
     "a_change_color_filter_15_response { success_face_byte_native_15_response {} }", "7a 02 0a 00", true},
    {COLOR "Request.ColorFilterValueConfigMessage", "", "", false},
    {COLOR "Request.ColorFilterValueConfigMessage", "filter_value: 0.5", "0d 00 00 00 3f", true},
    {COLOR "Request.ColorFilterAddRemoveMessage.FilterChild07Class", "", "", false},
    {NODE "NodeValueConfigMessage", "", "", false},
    {NODE "NodeAddRemoveMessage", "beauty_face_data_add_remove {}", "5a 00", false},
    // Browser shell.
    {ELECTRON "to_electron_browser_10_get_version.ToElectronBrowser10GetVersionRequest", "", "", true},
    {ELECTRON "command_to_electron_browser.CommandToElectronBrowserRequest", "a_get_version_10_request {}", "52 00",
     true},
    {ELECTRON "to_electron_browser_10_get_version.ToElectronBrowser10GetVersionResponse."
              "ToElectronBrowser10GetVersionResponseSuccess",
     "", "", false},
    {ELECTRON "to_electron_browser_11_debug_message.ToElectronBrowser11DebugMessageResponse."
              "ToElectronBrowser11DebugMessageResponseSuccess",
     R"(debug_message: "" build_electron_target_info { proto_build_time_stamp: "a" compiled_target_string: "b"
        compiled_time_stamp_from_binary: "c" })",
     "0a 00 12 09 0a 01 61 12 01 62 1a 01 63", false},
    {ELECTRON "to_electron_browser_12_open_browser_window.ToElectronBrowser12OpenBrowserWindowResponse",
     R"(success_browser_electron_12_response { debug_message: "" })", "0a 02 0a 00", true},
};

// The empty fixture exists to bind the parameter type; the tests under it get their row through
// GetParam(). Each table has its own row type and therefore its own fixture.
class CoreWire : public testing::TestWithParam<WireCase> {};

// The whole comparison lives in the shared helper, whose result EXPECT_TRUE reports, so this table
// and others using the helper are held to the same checks.
TEST_P(CoreWire, EncodesAndParsesStrictlyAsExpected) { EXPECT_TRUE(check_wire_case(GetParam())); }

// Rows are numbered by their place in the table, and the number ends up in the test name.
// Inserting a row in the middle renumbers those after it, which matters to filters that select a
// case by index.
INSTANTIATE_TEST_SUITE_P(Messages, CoreWire, testing::ValuesIn(kWireCases));

// Bytes read leniently (missing required fields allowed): what is read, what a strict parse says,
// and what writing the message again gives.
struct ReadCase {
  // Full schema name, package and enclosing messages included. The test stops at once if no
  // message can be created for it.
  std::string_view message;
  // Input bytes as hex pairs separated by spaces; an empty string stands for an empty message.
  std::string_view hex;
  // Must match the printer's output to the character, so an empty submessage is "{ }" with a
  // space, unlike the "{}" used as input in the wire table. Unknown fields appear by number, as in
  // "13: 1".
  std::string_view text;       // the lenient read, in short text format
  // False when a required field is absent at any depth, even though the bytes themselves are well
  // formed.
  bool strict_ok;
  // Differs from the input when the reader drops a replaced oneof member, unpacks a packed list,
  // reorders fields or moves unknown fields behind the known ones.
  std::string_view rewritten;  // the partial encoding of what was read
};

// Google Test finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as ReadCase. Without it a failing case would be described by a dump of the struct's
// raw bytes.
void PrintTo(const ReadCase& read_case, std::ostream* out) {
  *out << read_case.message << " [" << read_case.hex << "]";
}

// Two rows traced. "58 01 60 02" sets field 11 to 1, then field 12 to 2; both belong to one oneof,
// so the second clears the first and "60 02" is written back. "08 03 12 00" gives client_type the
// undeclared number 3, which is kept as unknown field 1. The required client_type therefore counts
// as missing and the strict parse fails, while the rewrite puts the unknown field last: "12 00 08
// 03".
const ReadCase kReadCases[] = {
    // The member read last is the one set.
    {kRouted, "52 00 f2 01 00", "to_server_request_data { }", true, "f2 01 00"},
    {FACE_NATIVE "to_face_native_17_enable_face_ability.ToFaceNative17EnableFaceAbilityRequest.ProcessEnabledInfo",
     "58 01 60 02", "engine_pointer_tencent: 2", true, "60 02"},
    {FACE_NATIVE "to_face_native_12_set_rotation_matrix.ToFaceNative12SetRotationMatrixRequest", "10 01 18 03 20 01",
     "output_rotation_matrix: CounterClockwiseRotate270Degree face_manager_pointer: 1", true, "18 03 20 01"},
    {NODE "NodeAddRemoveMessage", "52 00 5a 00", "beauty_face_data_add_remove { }", false, "5a 00"},
    {ELECTRON "command_to_electron_browser.CommandToElectronBrowserRequest", "52 00 62 04 0a 00 12 00",
     R"(a_open_browser_window_12_request { json_string: "" html_suffix_url: "" })", true, "62 04 0a 00 12 00"},
    // Missing required fields: the lenient read holds what came, the strict parse fails.
    {WEB_SOCKET "proto_client_info.ProtoClientInfo", "", "", false, ""},
    {WEB_SOCKET "proto_packet_data.ProtoPacketData", "0a 04 08 00 12 00 12 07 08 01 12 03 10 c2 21 52 00",
     "client_info { client_type: ZizudTencentLiveFaceCollector client_id: \"\" } remote_info { remote_type: "
     "ProcessBinaryRouter port_info { static_listening_port: 4290 } } to_target_data { }",
     false, "0a 04 08 00 12 00 12 07 08 01 12 03 10 c2 21 52 00"},
    {BUSINESS "window_option.face_version_config.FaceVersionConfig", "5a 00", "face_b_field_data { }", false, "5a 00"},
    // Undeclared numbers of closed enumerations and unknown fields stay as unknown fields.
    {WEB_SOCKET "proto_client_info.ProtoClientInfo", "08 03 12 00", "client_id: \"\" 1: 3", false, "12 00 08 03"},
    {BUSINESS "parameter_launching.service_parameter.ServiceParameterRequest.FeatureFlagMessage", "10 c9 01 10 07",
     "feature_vec_enum: LiveServiceMustCrash 2: 7", true, "10 c9 01 10 07"},
    {NODE "NodeAddRemoveMessage", "5a 00 68 01", "beauty_face_data_add_remove { } 13: 1", false, "5a 00 68 01"},
    // Readers accept packed repeated enumerations and fields in any order; debug text and
    // encodings follow the field numbers.
    {BUSINESS "parameter_launching.service_parameter.ServiceParameterRequest.FeatureFlagMessage", "12 04 c9 01 c9 01",
     "feature_vec_enum: LiveServiceMustCrash feature_vec_enum: LiveServiceMustCrash", true, "10 c9 01 10 c9 01"},
    {BUSINESS "shared_memory_proto.shared_memory_ident.ProtoSharedMemoryIdent.TencentMemoryInfo.RemoteTencentUserIdent",
     "82 01 01 75 78 0f", R"(tencent_device_field: TencentScreen tencent_remote_user_string_field: "u")", true,
     "78 0f 82 01 01 75"},
};

// Binds ReadCase as the parameter type for the lenient and strict reads below.
class CoreRead : public testing::TestWithParam<ReadCase> {};

// The same bytes go into two separate messages, one read leniently and one strictly, so that
// neither result can depend on what the other parse left behind.
TEST_P(CoreRead, ReadsLenientlyAndStrictlyAsExpected) {
  const ReadCase& read_case = GetParam();
  const std::string bytes = from_hex(read_case.hex);
  std::unique_ptr<gp::Message> lenient = new_schema_message(read_case.message);
  // An assertion that ends the test, because the pointer is dereferenced from here on. It also
  // covers the second message, which is created from the same name.
  ASSERT_NE(lenient, nullptr) << read_case.message;
  // This parse fails on malformed bytes but accepts missing required fields. Stopping here on
  // failure avoids comparing the text and encoding of a half-read message.
  ASSERT_TRUE(lenient->ParsePartialFromString(bytes));
  // Compares the content as text, which shows oneof replacement and unknown fields directly; the
  // comparison of bytes below would not say which field was wrong.
  EXPECT_EQ(lenient->ShortDebugString(), read_case.text);
  // The partial form is needed because several rows lack required fields, which the ordinary
  // serializer treats as an error. The expected hex takes the round trip through bytes too, so its
  // spacing and letter case cannot cause a mismatch, and a failure prints readable hex.
  EXPECT_EQ(to_hex(lenient->SerializePartialAsString()), to_hex(from_hex(read_case.rewritten)));
  std::unique_ptr<gp::Message> strict = new_schema_message(read_case.message);
  // The strict parse logs an error for missing required fields. Those failures are expected in
  // many rows, so logging is muted until this object goes out of scope at the end of the test.
  gp::LogSilencer quiet_missing_fields;
  // ParseFromString succeeds when the bytes are well formed and every required field is present.
  // As the lenient parse has already accepted the bytes, a false result here comes from the
  // required fields.
  EXPECT_EQ(strict->ParseFromString(bytes), read_case.strict_ok);
}

// The prefix "Messages" can be used again because the suite name is part of the full test name,
// which keeps these cases apart from those of CoreWire.
INSTANTIATE_TEST_SUITE_P(Messages, CoreRead, testing::ValuesIn(kReadCases));

// What a reader gets from a field of a fresh message: its declared default, or the first value of
// its enumeration, or the type's zero. The path's fields stay absent and nothing is written.
struct DefaultCase {
  // Full schema name of the message at which the path starts.
  std::string_view message;
  // Each name is looked up in the message reached by the names before it. Steps before the last
  // must be submessages, and repeated fields are refused.
  std::string_view path;   // field names joined by "."
  // Strings carry their quotes, so an empty string field is written R"("")", whereas a plain "" is
  // what a path ending at an empty submessage gives. Enumerations are given by value name.
  std::string_view value;  // in text format
};

// Names a failing case by message and path, which together identify the field; the expected value
// already appears in the comparison's own message.
void PrintTo(const DefaultCase& default_case, std::ostream* out) {
  *out << default_case.message << " " << default_case.path;
}

// These three are complete message names without a trailing dot, because the rows reach nested
// messages through field paths and not through type names.
#define SERVICE BUSINESS "parameter_launching.service_parameter.ServiceParameterRequest"
#define IDENT BUSINESS "shared_memory_proto.shared_memory_ident.ProtoSharedMemoryIdent"
#define OPENGL BUSINESS "window_option.face_version_config.FaceVersionConfig"

// Defaults belong to the field, not to its type: version_major reads 2 below face_u_field_data and
// 3 below face_b_field_data, and the two rotation fields of one request differ as well. A default
// need not be number zero either: server_type reads RemoteDebugServer, which the wire table
// encodes as 2. Changing a default in the schema changes what existing data means to its readers,
// since absent fields are not transmitted.
const DefaultCase kDefaultCases[] = {
    {WEB_SOCKET "proto_client_info.ProtoClientInfo", "client_type", "ZizudTencentLiveFaceCollector"},
    {WEB_SOCKET "proto_client_info.ProtoClientInfo", "client_id", R"("")"},
    {WEB_SOCKET "proto_server_info.ProtoServerInfo", "server_type", "RemoteDebugServer"},
    {WEB_SOCKET "proto_server_info.ProtoServerInfo", "port_info.static_listening_port", "4290"},
    {WEB_SOCKET "proto_server_info.ProtoServerInfo", "port_info.dynamic_listening_port", "0"},
    {WEB_SOCKET "proto_remote_info.ProtoRemoteInfo", "remote_type", "ProcessBinaryRouter"},
    {WEB_SOCKET "proto_packet_data.ProtoPacketData", "context_id", R"("")"},
    {WEB_SOCKET "proto_packet_data.ProtoPacketData", "to_target_data.to_server_request_data.s_online_10_request", ""},
    {SERVICE, "video_buffer_format", "B_G_R_A"},
    {SERVICE, "console_log_output", "true"},
    {SERVICE, "using_shared_memory", "true"},
    {SERVICE, "log_level_zizud_info.log_level_field", "Debug"},
    {SERVICE, "scheduler_config.using_single_scheduler", "true"},
    {SERVICE, "scheduler_config.time_sec_blocking", "8"},
    {SERVICE, "directory_config.log_directory_input_suffix", R"("")"},
    {BUSINESS "parameter_launching.vezudu_parameter.VezuduParameterRequest", "console_log_output", "true"},
    {BUSINESS "parameter_launching.vezudu_parameter.VezuduParameterRequest", "video_buffer_format", "B_G_R_A"},
    {BUSINESS "parameter_launching.vezudu_parameter.VezuduParameterRequest", "log_level_vezudu_info.log_level_field",
     "Debug"},
    {COMMAND "to_zizud.command_to_zizud.CommandToZizudRequest",
     "to_zizud_request_log_level_field.log_level_to_zizud_request_field", "Info"},
    {COMMAND "to_zizud.command_to_zizud.CommandToZizudResponse",
     "to_zizud_response_log_level_field.log_level_to_zizud_response_field", "Info"},
    {COMMAND "to_tencent_live.command_to_tencent_live.CommandToTencentLiveRequest",
     "to_tencent_live_request_log_level_field.log_level_to_tencent_live_request_field", "Info"},
    {COMMAND "to_tencent_live.command_to_tencent_live.CommandToTencentLiveResponse",
     "to_tencent_live_response_log_level_field.log_level_to_tencent_live_response_field", "Info"},
    {OPENGL, "face_u_field_data.version_major", "2"},
    {OPENGL, "face_u_field_data.version_minor", "1"},
    {OPENGL, "face_u_field_data.core_profile", "false"},
    {OPENGL, "face_u_field_data.forward_compat", "false"},
    {OPENGL, "face_b_field_data.version_major", "3"},
    {OPENGL, "face_b_field_data.version_minor", "2"},
    {OPENGL, "face_b_field_data.core_profile", "true"},
    {OPENGL, "face_b_field_data.forward_compat", "true"},
    {IDENT, "tencent_data_memory_info.instance_index", "0"},
    {IDENT, "tencent_data_memory_info.tencent_device_field", "TencentCamera"},
    {IDENT, "tencent_data_memory_info.tencent_remote_user_ident_field.tencent_device_field", "TencentCamera"},
    {IDENT, "zizud_data_memory_info.zizud_device_field", "ZizudCameraOne"},
    {FACE_NATIVE "to_face_native_12_set_rotation_matrix.ToFaceNative12SetRotationMatrixRequest",
     "input_camera_rotation_matrix", "CounterClockwiseRotate180Degree"},
    {FACE_NATIVE "to_face_native_12_set_rotation_matrix.ToFaceNative12SetRotationMatrixRequest",
     "output_rotation_matrix", "CounterClockwiseRotate000DegreeFlipHorizontal"},
    {FACE_NATIVE "to_face_native_14_face_native_manager_alloc.ToFaceNative14FaceNativeManagerAllocRequest",
     "face_log_level", "Warn"},
    {FACE_NATIVE "to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemRequest", "bundle_name",
     R"("bg_segment.bundle")"},
    {FACE_NATIVE "to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemRequest", "binding_point_name",
     R"("tex_bg_seg")"},
    {FACE_NATIVE "to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemRequest",
     "create_info_field.binding_align_type", R"("bg_align_type")"},
    {FACE_NATIVE "to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemRequest",
     "create_info_field.binding_align_type_value", "1"},
    {FACE_NATIVE "to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemRequest",
     "create_info_field.image_request_data_u.image_data_size_option.max_image_width_or_height", "6144"},
    {FACE_NATIVE "to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemRequest",
     "create_info_field.image_request_data_u.image_data_size_option.resize_width_or_height", "4096"},
    {FACE_NATIVE "to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemRequest",
     "create_info_field.image_request_data_u.image_remote_field_data.retry_count", "4"},
    {FACE_NATIVE "to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemResponse",
     "failed_face_native_16_response.image_error_code", "OtherError"},
    {FACE_NATIVE "to_face_native_18_change_bundle_category.ToFaceNative18ChangeBundleCategoryRequest",
     "bundle_item_data.custom_seg_data.bundle_name", R"("bg_segment.bundle")"},
    {FACE_NATIVE "to_face_native_18_change_bundle_category.ToFaceNative18ChangeBundleCategoryRequest",
     "bundle_item_data.custom_seg_data.custom_data_parameter.binding_align_type_value", "1"},
    {FACE_NATIVE "to_face_native_18_change_bundle_category.ToFaceNative18ChangeBundleCategoryResponse",
     "failed_face_native_18_response.image_error_code", "OtherError"},
    {FACE_BYTE "to_face_byte_native_11_create_pointer.ToFaceByteNative11CreatePointerRequest", "enable_b_face_log",
     "false"},
    {COLOR "Request", "add_remove_filter_field_20_data.filter_root_directory_path",
     R"("FilterResource.bundle/Filter")"},
    {COLOR "Request", "add_remove_filter_field_20_data.filter_color_07_field_data.filter_child_path_07_name",
     R"("Filter_24_Po2")"},
    {COLOR "Request", "add_remove_filter_field_20_data.filter_color_07_field_data.filter_chinese_07_name_0",
     R"("恋爱超甜")"},
    {COLOR "Request", "add_remove_filter_field_20_data.filter_color_10_field_data.filter_child_path_10_name", R"("")"},
    {COLOR "Request", "value_filter_field_21_data.filter_value", "0.5"},
    {NODE "NodeAddRemoveMessage", "beauty_face_data_add_remove.beauty_face_model_path_rand_0",
     R"("ComposeMakeup.bundle/ComposeMakeup/beauty_Android_lite")"},
    {NODE "NodeAddRemoveMessage", "beauty_face_data_add_remove.beauty_face_model_path_rand_1",
     R"("ComposeMakeup.bundle/ComposeMakeup/beauty_IOS_lite")"},
    {NODE "NodeAddRemoveMessage", "beauty_face_data_add_remove.path_chosen_0", "true"},
    {NODE "NodeConfigMessage", "back_ground_data_config.image_buffer_key", R"("BCCustomBackground")"},
    {NODE "NodeValueConfigMessage", "child_node_target_value", "0.8"},
    {NODE "NodeValueConfigMessage",
     "node_field_child_msg.beauty_face_data_field_config.face_field_child_data.config_beauty_smooth_10_data."
     "chinese_face_10_name",
     R"("平滑")"},
    {NODE "NodeValueConfigMessage",
     "node_field_child_msg.beauty_palette_contrast_data_field_config.palette_contrast_field_child_data."
     "config_palette_contrast_10_data.palette_contrast_10_key",
     R"("Intensity_Contrast")"},
    {FACE_BYTE "to_face_byte_native_13_change_node.ToFaceByteNative13ChangeNodeResponse",
     "failed_face_byte_native_13_response.image_error_code", "OtherError"},
};

// Binds DefaultCase as the parameter type for the walk over field paths.
class CoreDefault : public testing::TestWithParam<DefaultCase> {};

// Reflection walks the path one name at a time, without changing the message, and keeps the text
// of the last field reached. That lets one test body cover message types it has no generated
// headers for.
TEST_P(CoreDefault, ReadsFromAFreshMessage) {
  const DefaultCase& default_case = GetParam();
  std::unique_ptr<gp::Message> fresh = new_schema_message(default_case.message);
  ASSERT_NE(fresh, nullptr) << default_case.message;
  // Defaults must not count as set fields, so nothing is encoded. The partial serializer is used
  // because a fresh message may lack required fields.
  EXPECT_EQ(fresh->SerializePartialAsString(), "");
  // A borrowed pointer: it starts at the owned message and then moves to default instances, which
  // this test does not own and must not delete or modify.
  const gp::Message* current = fresh.get();
  // The stream needs a std::string, so the view is copied. Braces keep the line from being read as
  // a function declaration.
  std::istringstream path{std::string(default_case.path)};
  std::string name;
  // A placeholder that no row expects. With an empty path the loop would not run, and the final
  // comparison would then fail instead of passing unnoticed.
  std::string value = "<message>";
  // Splits at the dots: "port_info.static_listening_port" yields "port_info", then
  // "static_listening_port".
  while (std::getline(path, name, '.')) {
    const gp::FieldDescriptor* field = current->GetDescriptor()->FindFieldByName(name);
    // A misspelt or renamed field ends the test here, with the message it was looked up in, before
    // the null descriptor can be used.
    ASSERT_NE(field, nullptr) << name << " in " << current->GetDescriptor()->full_name();
    // Presence checks and the singular getters below are not allowed on repeated fields, and
    // reflection aborts the program on such misuse, so the test has to stop first.
    ASSERT_FALSE(field->is_repeated()) << name;
    // Checked at every step, so a default that is readable but wrongly reported as present shows
    // up at the exact level where it happens.
    EXPECT_FALSE(current->GetReflection()->HasField(*current, field)) << name;
    // For an unset submessage, GetMessage returns the type's default instance rather than null, so
    // the walk can go on through absent levels and through oneof members that are not set. A
    // scalar leaves the current message where it is and thus belongs at the end of a path.
    if (field->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE) {
      current = &current->GetReflection()->GetMessage(*current, field);
      // Matters when the path ends here: a default instance has no set fields and prints as an
      // empty string, which is what the s_online_10_request row expects. Otherwise the next step
      // overwrites it.
      value = current->ShortDebugString();
      continue;
    }
    gp::TextFormat::Printer printer;
    // Without this, bytes outside ASCII are printed as octal escapes and the rows with Chinese
    // defaults would not match.
    printer.SetUseUtf8StringEscaping(true);
    // Prints the value without the field name. The index -1 is what the printer requires for a
    // field that is not repeated.
    printer.PrintFieldValueToString(*current, field, -1, &value);
  }
  // Judges the last value alone; for the steps before it, the loop has checked existence and
  // absence.
  EXPECT_EQ(value, default_case.value);
}

// Instantiated under "Fields" because one message appears in many rows here, each covering a
// different field path.
INSTANTIATE_TEST_SUITE_P(Fields, CoreDefault, testing::ValuesIn(kDefaultCases));

// ---- The generated classes ----

namespace face12 = command::to_face_native::to_face_native_12_set_rotation_matrix;
namespace face16 = command::to_face_native::to_face_native_16_change_bundle_item;
namespace face17 = command::to_face_native::to_face_native_17_enable_face_ability;
namespace node13 = command::to_face_byte_native::to_face_byte_native_13_change_node;
using command::command_data_to_target::CommandDataToTarget;

// The validity functions take a plain int and decide whether a number belongs to the closed
// enumeration. The samples sit on both sides of the limits, so adding or removing a value at
// either end makes a check fail.
TEST(GeneratedEnumerations, AreValidExactlyForTheirDeclaredNumbers) {
  using Rotation = face12::ToFaceNative12SetRotationMatrixRequest;
  using Failed = face16::ToFaceNative16ChangeBundleItemResponse_ToFaceNative16ChangeBundleItemResponseFailed;
  // 0 and 7 are the ends of the rotation range; the next line tries their outer neighbours, 8 and
  // -1.
  for (int number : {0, 7}) EXPECT_TRUE(Rotation::RotationTypeEnum_IsValid(number)) << number;
  for (int number : {8, -1}) EXPECT_FALSE(Rotation::RotationTypeEnum_IsValid(number)) << number;
  // This enumeration is entirely negative among the numbers tried: -10 and -16 are its ends and
  // -13 lies between them.
  for (int number : {-10, -13, -16}) EXPECT_TRUE(Failed::ImageBindError_IsValid(number)) << number;
  // Besides the neighbours -9 and -17, zero is checked: it is not a declared value, so a zeroed
  // integer is no valid error code.
  for (int number : {-9, -17, 0}) EXPECT_FALSE(Failed::ImageBindError_IsValid(number)) << number;
  // The argument of value() is a position in declaration order, not a number. The first declared
  // value is what a field without a declared default reads, which ties in with the
  // image_error_code rows above.
  EXPECT_EQ(Failed::ImageBindError_descriptor()->value(0)->name(), "OtherError");
}

// Three oneofs are followed from unset to set, and two of them on to a replacement. The case
// values equal the field numbers on the wire, so the literal numbers here pin down the schema's
// numbering as well as the generated code.
TEST(GeneratedOneofs, CaseIsTheNumberOfTheMemberSetLast) {
  face12::ToFaceNative12SetRotationMatrixRequest rotation;
  EXPECT_EQ(rotation.rotation_parameter_case(), face12::ToFaceNative12SetRotationMatrixRequest::ROTATION_PARAMETER_NOT_SET);
  // Reading a member that is not set is allowed and gives its declared default, so code that needs
  // to know whether a value was sent has to look at the case or the has_ function.
  EXPECT_EQ(rotation.input_camera_rotation_matrix(),
            face12::ToFaceNative12SetRotationMatrixRequest::CounterClockwiseRotate180Degree);
  // 090 is chosen because it differs from the default of 180; if the next setter left this value
  // behind, the last read of this field would reveal it.
  rotation.set_input_camera_rotation_matrix(face12::ToFaceNative12SetRotationMatrixRequest::CounterClockwiseRotate090Degree);
  // Setting one member clears the other, with no explicit clear call in between.
  rotation.set_output_rotation_matrix(face12::ToFaceNative12SetRotationMatrixRequest::CounterClockwiseRotate270Degree);
  EXPECT_EQ(rotation.rotation_parameter_case(), face12::ToFaceNative12SetRotationMatrixRequest::kOutputRotationMatrix);
  EXPECT_FALSE(rotation.has_input_camera_rotation_matrix());
  // The getter is back at the default 180, not the 090 set earlier: the replaced value is gone,
  // not merely hidden.
  EXPECT_EQ(rotation.input_camera_rotation_matrix(),
            face12::ToFaceNative12SetRotationMatrixRequest::CounterClockwiseRotate180Degree);

  node13::ToFaceByteNative13ChangeNodeRequest change;
  EXPECT_EQ(change.control_node_either_data_case(), node13::ToFaceByteNative13ChangeNodeRequest::CONTROL_NODE_EITHER_DATA_NOT_SET);
  // Asking for the mutable submessage is enough to select the member, even though nothing is
  // written into it and the returned pointer is ignored.
  change.mutable_remove_node_data_config();
  EXPECT_EQ(change.control_node_either_data_case(), 22);
  // Nested messages are generated as top-level classes whose names join the levels with
  // underscores, hence the long type name.
  node13::ToFaceByteNative13ChangeNodeRequest_NodeConfigMessage entry;
  EXPECT_EQ(entry.node_config_either_data_case(),
            node13::ToFaceByteNative13ChangeNodeRequest_NodeConfigMessage::NODE_CONFIG_EITHER_DATA_NOT_SET);

  CommandDataToTarget routed;
  routed.mutable_to_tencent_render_request_data();
  EXPECT_EQ(routed.to_target_data_case(), CommandDataToTarget::kToTencentRenderRequestData);
  // The literal repeats the check on purpose: the named constant would follow a renumbered field,
  // while 75 would not. It agrees with the tag "da 04" in the wire table, (75 * 8) + 2 = 602.
  EXPECT_EQ(routed.to_target_data_case(), 75);
  routed.mutable_to_face_byte_native_response_data();
  // 102 corresponds to the tag "b2 06" in the wire table: 102 * 8 + 2 = 818, or 50 + 6 * 128.
  EXPECT_EQ(routed.to_target_data_case(), 102);
  EXPECT_FALSE(routed.has_to_tencent_render_request_data());
}

// Fills a message several levels deep, copies it, then changes the original in two ways: by
// switching a oneof member and by overwriting a nested number. The copy must keep the values it
// had when it was made.
TEST(GeneratedMessages, CopiesAreDeep) {
  CommandDataToTarget original;
  // Each mutable_ call creates its level if absent and returns a pointer into the parent. The
  // original keeps ownership, so this pointer is valid while the original lives and that branch is
  // not cleared or replaced.
  auto* info = original.mutable_to_face_byte_native_request_data()
                   ->mutable_a_enable_face_fx_14_request()
                   ->mutable_enabled_engine_pointer_info();
  info->set_engine_pointer_tencent(7);
  info->mutable_enabled_ident()->mutable_tencent_data_memory_info()->set_instance_index(3);
  // The copy is taken after 7 and 3 are stored and before either is changed; moving this line
  // would make the test meaningless.
  CommandDataToTarget copy(original);
  // Selecting the other member clears the 7 in the original. A copy sharing this submessage would
  // then report the zizud case.
  info->set_engine_pointer_zizud(9);
  // Goes one branch deeper, to detect a copy that duplicates the upper levels but shares the
  // submessages below them.
  info->mutable_enabled_ident()->mutable_tencent_data_memory_info()->set_instance_index(4);
  // The request for the face-effect engine reuses a type nested in a face native request, so a
  // change to that type affects both commands. The reference points into the copy, which outlives
  // it.
  const face17::ToFaceNative17EnableFaceAbilityRequest_ProcessEnabledInfo& copied =
      copy.to_face_byte_native_request_data().a_enable_face_fx_14_request().enabled_engine_pointer_info();
  // The case is compared before the value, because after a switch the tencent getter would still
  // return something, namely its default.
  EXPECT_EQ(copied.engine_pointer_either_data_case(), face17::ToFaceNative17EnableFaceAbilityRequest_ProcessEnabledInfo::kEnginePointerTencent);
  EXPECT_EQ(copied.engine_pointer_tencent(), 7u);
  EXPECT_EQ(copied.enabled_ident().tencent_data_memory_info().instance_index(), 3u);
}

}  // namespace
