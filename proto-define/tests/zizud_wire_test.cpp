// Wire behaviour of the Zizud command folder, the Zizud render event folder and their envelopes:
// byte vectors, the required-field check, closed enumerations, oneof rules and the defaults a
// new message reads.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "proto_google_nimbo/command/command_data_to_target.pb.h"
#include "proto_google_nimbo/command/to_render/command_to_render.pb.h"
#include "proto_google_nimbo/command/to_zizud/command_to_zizud.pb.h"
#include "support/schema_test_support.hpp"

namespace {

using google::protobuf::Message;
using nimbo_proto_test::check_wire_case;
using nimbo_proto_test::from_hex;
using nimbo_proto_test::to_hex;
using nimbo_proto_test::WireCase;

namespace envelope_z = command::to_zizud::command_to_zizud;
namespace envelope_r = command::to_render::command_to_render;
namespace target = command::command_data_to_target;
namespace z12 = command::to_zizud::to_zizud_12_set_video_mirror;
namespace z14 = command::to_zizud::to_zizud_14_set_client_role;
namespace z15 = command::to_zizud::to_zizud_15_enable_video;
namespace z16 = command::to_zizud::to_zizud_16_enable_audio;
namespace z17 = command::to_zizud::to_zizud_17_join_channel;
namespace z18 = command::to_zizud::to_zizud_18_get_screen_capture_source;
namespace z19 = command::to_zizud::to_zizud_19_start_screen_capture;
namespace z20 = command::to_zizud::to_zizud_20_start_video_camera;
namespace z21 = command::to_zizud::to_zizud_21_update_channel_media_option;
namespace z22 = command::to_zizud::to_zizud_22_leave_channel;
namespace z23 = command::to_zizud::to_zizud_23_stop_screen_capture;
namespace z24 = command::to_zizud::to_zizud_24_stop_camera_capture;
namespace z29 = command::to_zizud::to_zizud_29_mute_remote_stream;
namespace z30 = command::to_zizud::to_zizud_30_get_device_list;
namespace z31 = command::to_zizud::to_zizud_31_set_current_device;
namespace z33 = command::to_zizud::to_zizud_33_set_audio_volume;
namespace z35 = command::to_zizud::to_zizud_35_audio_mixing_control;
namespace z36 = command::to_zizud::to_zizud_36_set_video_encode_configuration;
namespace z37 = command::to_zizud::to_zizud_37_set_video_device_orientation;
namespace z38 = command::to_zizud::to_zizud_38_free_zizud_live_engine;
namespace z40 = command::to_zizud::to_zizud_40_capture_frame_to_png_buffer;
namespace z41 = command::to_zizud::to_zizud_41_effect_control;
namespace z42 = command::to_zizud::to_zizud_42_get_zizud_version;
namespace r10 = command::to_render::to_render_10_display_message;
namespace r11 = command::to_render::to_render_11_on_permission_error;
namespace r12 = command::to_render::to_render_12_zizud_debug_message;
namespace r13 = command::to_render::to_render_13_on_join_channel;
namespace r14 = command::to_render::to_render_14_on_subscribe_state_changed;
namespace r16 = command::to_render::to_render_16_on_user_offline;
namespace r17 = command::to_render::to_render_17_on_audio_volume_indication;
namespace r18 = command::to_render::to_render_18_on_video_local_state_changed;
namespace r22 = command::to_render::to_render_22_on_device_state_changed;
namespace r23 = command::to_render::to_render_23_on_audio_mixing_state_changed;
namespace r24 = command::to_render::to_render_24_on_communication_status;
namespace r25 = command::to_render::to_render_25_on_remote_media_status;
namespace r26 = command::to_render::to_render_26_on_network_quality;
namespace r27 = command::to_render::to_render_27_on_connection_state_changed;
namespace r28 = command::to_render::to_render_28_on_effect_changed;
using Ident = business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;

using JoinRequest = z17::ToZizud17JoinChannelRequest;
using ChannelMediaOption = z17::ToZizud17JoinChannelRequest_ChannelMediaOption;
using ScreenCaptureParameter = z19::ToZizud19StartScreenCaptureRequest_ScreenCaptureConfig_ScreenCaptureParameter;
using ClientRole = z14::ToZizud14SetClientRoleRequest_ClientRole;

// Serializes without the required-field check, so a message with nothing or little set still gives
// bytes. Unknown fields are part of the output too, which lets a test compare bytes holding an
// undeclared number with what was read in. The text form is lower-case byte pairs with one space
// between them, as in "08 01 10 03".
std::string encoded(const Message& message) { return to_hex(message.SerializePartialAsString()); }

// T appears only as the return type, so it can't be deduced and each caller names it. Required
// fields may be missing. The check is an EXPECT because ASSERT needs a function returning void;
// after malformed bytes the caller still gets a message, holding whatever was read before the
// error.
template <typename T>
T parsed_partial(std::string_view hex) {
  T message;
  EXPECT_TRUE(message.ParsePartialFromString(from_hex(hex))) << hex;
  return message;
}

// Each row names the message type by its full schema name, then gives the text form, the bytes and
// whether a strict parse accepts them. EXPECT keeps the loop going, so one bad row doesn't hide
// the rows after it.
void check_wire_cases(std::initializer_list<WireCase> cases) {
  for (const WireCase& wire_case : cases) EXPECT_TRUE(check_wire_case(wire_case));
}

// Bytes that no text form can give (undeclared enumeration numbers, unknown fields, repeated
// oneof members): the strict parse succeeds exactly when `complete`, the partial parse (the
// hub's and the collector's reading) always.
struct ParseCase {
  // Goes into the trace of each failure and is the only thing that tells the rows of one table
  // apart. It starts with the command number.
  const char* name;
  // A default instance used as a prototype: only New() is called on it. The row doesn't own it,
  // and the library keeps default instances alive for the whole program.
  const Message* type;
  // A std::string rather than a literal pointer, because some rows are joined at run time from a
  // shared prefix and a last byte.
  std::string hex;
  // False means that a required field is missing somewhere in the tree, including one whose
  // enumeration number isn't declared. It doesn't mean malformed bytes, since those would fail the
  // partial parse as well.
  bool complete;
};

// Parses the same bytes twice into separate new messages. The strict result alone can't say why a
// parse failed; the partial parse that must succeed beside it shows that the bytes are well formed
// and that missing fields are the reason.
void check_parse_cases(std::initializer_list<ParseCase> cases) {
  // The library logs an error for each strict parse that lacks required fields. Many rows expect
  // just that, so logging is held back until this object goes out of scope at the end of the
  // function.
  const google::protobuf::LogSilencer quiet_missing_field_reports;
  for (const ParseCase& parse_case : cases) {
    SCOPED_TRACE(parse_case.name);
    // New() hands over ownership of an empty message of the row's type, so the unique_ptr frees
    // it. Nothing here needs the concrete class, which is how one table can mix many message
    // types.
    std::unique_ptr<Message> strict(parse_case.type->New());
    EXPECT_EQ(strict->ParseFromString(from_hex(parse_case.hex)), parse_case.complete);
    std::unique_ptr<Message> partial(parse_case.type->New());
    EXPECT_TRUE(partial->ParsePartialFromString(from_hex(parse_case.hex)));
  }
}

// These constants are full schema names: package, then message, joined by dots. A wrong letter is
// not caught by the compiler, unlike the generated classes used in the parse tables below.
constexpr std::string_view kMirror = "command.to_zizud.to_zizud_12_set_video_mirror.ToZizud12SetVideoMirrorRequest";
// Command 13 has no namespace alias above; the tables reach its messages by name, or inside the
// envelope. The same goes for commands 10, 25 and 27.
constexpr std::string_view kAllocEngineRequest =
    "command.to_zizud.to_zizud_13_alloc_rtc_engine.ToZizud13AllocRtcEngineRequest";
constexpr std::string_view kAllocEngineResponse =
    "command.to_zizud.to_zizud_13_alloc_rtc_engine.ToZizud13AllocRtcEngineResponse";
constexpr std::string_view kJoin = "command.to_zizud.to_zizud_17_join_channel.ToZizud17JoinChannelRequest";
// A nested message is named with a dot after its parent, while the generated C++ class joins the
// two with an underscore, as in the ChannelMediaOption alias above.
constexpr std::string_view kMediaOption =
    "command.to_zizud.to_zizud_17_join_channel.ToZizud17JoinChannelRequest.ChannelMediaOption";
constexpr std::string_view kCaptureParameter =
    "command.to_zizud.to_zizud_19_start_screen_capture.ToZizud19StartScreenCaptureRequest.ScreenCaptureConfig."
    "ScreenCaptureParameter";
constexpr std::string_view kRemoveMemory =
    "command.to_zizud.to_zizud_25_remove_shared_memory.ToZizud25RemoveSharedMemoryRequest";
constexpr std::string_view kAllocMemoryRequest =
    "command.to_zizud.to_zizud_27_alloc_shared_memory.ToZizud27AllocSharedMemoryRequest";
constexpr std::string_view kAllocMemoryResponse =
    "command.to_zizud.to_zizud_27_alloc_shared_memory.ToZizud27AllocSharedMemoryResponse";
constexpr std::string_view kVolume = "command.to_zizud.to_zizud_33_set_audio_volume.ToZizud33SetAudioVolumeRequest";
constexpr std::string_view kMixing =
    "command.to_zizud.to_zizud_35_audio_mixing_control.ToZizud35AudioMixingControlRequest";
constexpr std::string_view kEncode =
    "command.to_zizud.to_zizud_36_set_video_encode_configuration.ToZizud36SetVideoEncodeConfigurationRequest";
constexpr std::string_view kOrientation =
    "command.to_zizud.to_zizud_37_set_video_device_orientation.ToZizud37SetVideoDeviceOrientationRequest";
constexpr std::string_view kFreeEngineResponse =
    "command.to_zizud.to_zizud_38_free_zizud_live_engine.ToZizud38FreeZizudLiveEngineResponse";
constexpr std::string_view kCaptureRequest =
    "command.to_zizud.to_zizud_40_capture_frame_to_png_buffer.ToZizud40CaptureFrameToPngBufferRequest";
constexpr std::string_view kCaptureResponse =
    "command.to_zizud.to_zizud_40_capture_frame_to_png_buffer.ToZizud40CaptureFrameToPngBufferResponse";
constexpr std::string_view kEffect = "command.to_zizud.to_zizud_41_effect_control.ToZizud41EffectControlRequest";
constexpr std::string_view kVersionResponse = "command.to_zizud.to_zizud_10_get_version.ToZizud10GetVersionResponse";

// The tag before each field is the field number times 8 plus the wire type, itself a varint.
// Member 27 with a length gives 27 * 8 + 2 = 218, sent as "da 01"; field 34 as a varint gives 272,
// sent as "90 02". A false in the last column still demands exact bytes: "18 8e 02" is orientation
// 14 + 2 * 128 = 270, yet the message lacks its other required fields.
TEST(ZizudCommandWire, EncodingsAndTheirStrictParse) {
  // Negative numbers are sign-extended to 64 bits and take ten bytes. In the failed answer of
  // command 13 the code -5 is "fb" followed by eight "ff" and "01", so the body is 2 bytes of
  // empty text, 1 tag and 10 value bytes: 13, the "0d" in front. Changing a value in a row can
  // therefore change the lengths of all messages around it. An explicitly set zero or empty string
  // is still sent, as "20 00" or "2a 00".
  check_wire_cases({
      {kMirror, "engine_ptr: 18446744073709551615", "08 ff ff ff ff ff ff ff ff ff 01", true},
      {kMirror, "", "", false},
      {kVersionResponse, "success_zizud_10_response { proto_build_info_data { proto_build_time_stamp: \"\" } }",
       "0a 04 0a 02 0a 00", false},
      {kAllocEngineRequest, "app_id: \"a\"", "0a 01 61", true},
      {kAllocEngineResponse,
       "success_zizud_13_response { engine_ptr: 9223372036854775813 build_number: 0 version_string: \"\" "
       "proto_build_info_data { proto_build_time_stamp: \"\" compiled_target_string: \"\" "
       "compiled_time_stamp_from_binary: \"\" compiled_time_stamp_from_proto: \"\" } }",
       "0a 19 08 85 80 80 80 80 80 80 80 80 01 20 00 2a 00 32 08 0a 00 12 00 1a 00 22 00", true},
      {kAllocEngineResponse, "success_zizud_13_response { engine_ptr: 1 build_number: 0 version_string: \"\" }",
       "0a 06 08 01 20 00 2a 00", false},
      {kAllocEngineResponse, "failed_zizud_13_response { debug_message: \"\" zizud_error_code: -5 }",
       "12 0d 0a 00 10 fb ff ff ff ff ff ff ff ff 01", true},
      // Fields go out in number order: 1, 2, 6, then the join form at 11.
      {kJoin, "engine_ptr: 1 token: \"t\" join_info { channel_name: \"c\" user_id: 0 } join_option_field {}",
       "08 01 12 01 74 32 00 5a 05 1a 01 63 20 00", true},
      {kMediaOption, "", "", true},
      {kMediaOption, "o_34_audio_delay_ms: -1", "90 02 ff ff ff ff ff ff ff ff ff 01", true},
      // Unpacked: one tag per window id.
      {kCaptureParameter, "exclude_window_list: 1 exclude_window_list: 8589934592", "38 01 38 80 80 80 80 20", false},
      {kRemoveMemory, "engine_ptr: 1 removing_shared_memory_ident {}", "08 01 12 00", true},
      {kAllocMemoryRequest,
       "engine_ptr: 1 shared_memory_field { zizud_data_memory_info { zizud_device_field: ZizudCameraOne } }",
       "08 01 12 04 5a 02 50 01", true},
      {kAllocMemoryResponse, "success_zizud_27_response { reader_insert_result { error_message: \"e\" } }",
       "2a 05 1a 03 32 01 65", true},
      {kAllocMemoryResponse, "success_zizud_27_response {}", "2a 00", false},
      {kVolume, "engine_ptr: 1 audio_play_mute: 7", "08 01 28 07", true},
      // The presence of start_pos travels.
      {kMixing, "engine_ptr: 1 start_command { audio_file_path: \"\" loop_back: false cycle: 0 }",
       "08 01 12 06 0a 00 10 00 20 00", true},
      {kMixing, "engine_ptr: 1 start_command { audio_file_path: \"\" loop_back: false cycle: 0 start_pos: 0 }",
       "08 01 12 08 0a 00 10 00 20 00 28 00", true},
      {kEncode, "degradation_preference_field: DISABLED", "48 64", false},
      {kEncode, "not_use_ex: false", "80 01 00", false},
      {kOrientation, "video_orientation_field: VIDEO_ORIENTATION_270", "18 8e 02", false},
      {kOrientation,
       "engine_ptr: 1 video_source_type_field: VIDEO_SOURCE_SCREEN_FOURTH video_orientation_field: "
       "VIDEO_ORIENTATION_0 video_device_enum: Camera",
       "08 01 10 0e 18 00 20 01", true},
      {kFreeEngineResponse, "success_zizud_38_response {}", "2a 00", true},
      {kFreeEngineResponse, "failed_zizud_38_response { debug_message: \"x\" }", "32 03 0a 01 78", true},
      {kCaptureRequest, "engine_ptr: 1", "08 01", true},
      {kCaptureRequest,
       "engine_ptr: 1 capturing_shared_memory_ident { tencent_data_memory_info { tencent_device_field: "
       "TencentCamera } }",
       "08 01 12 04 62 02 78 0e", false},
      {kCaptureResponse, "success_zizud_40_response { image_png_array_message {} }", "0a 02 0a 00", true},
      {kEffect, "engine_ptr: 1 release_single_effect_27_data { sound_id: 3 }", "08 01 da 01 02 08 03", true},
      {kEffect,
       "engine_ptr: 1 play_effect_11_data { sound_id: 7 file_path: \"a\" loop_count: 0 play_pitch: 1 play_pan: 0 "
       "gain: 100 }",
       "08 01 5a 1b 08 07 12 01 61 18 00 21 00 00 00 00 00 00 f0 3f 29 00 00 00 00 00 00 00 00 30 64", true},
      {kEffect,
       "engine_ptr: 1 play_effect_11_data { sound_id: 7 file_path: \"a\" loop_count: 0 play_pan: 0 gain: 100 }",
       "08 01 5a 12 08 07 12 01 61 18 00 29 00 00 00 00 00 00 00 00 30 64", false},
  });
}

// An undeclared enumeration number is not a malformed value: the parser puts it among the unknown
// fields and the field stays unset. So "08 01 10 03" fails for command 14 just as "08 01" does,
// because the required role is missing. Where the field isn't required, as with control 4 of
// command 35, the same treatment lets the strict parse succeed.
TEST(ZizudCommandWire, StrictParseRejectsUndeclaredNumbersAndMissingFields) {
  // Presence counts, not the value. For command 20, "10 80 05" is width 0 + 5 * 128 = 640 and "18
  // 90 03" is height 16 + 3 * 128 = 400, both equal to the defaults, yet the row with only
  // engine_ptr is rejected. Likewise a leave option with three false values passes while one
  // lacking stop_all_effect fails. A missing field deep inside a present submessage rejects the
  // whole message, but an absent oneof member requires nothing.
  check_parse_cases({
      {"12 failed without debug_message", &z12::ToZizud12SetVideoMirrorResponse::default_instance(), "12 00", false},
      {"12 failed with an empty debug_message", &z12::ToZizud12SetVideoMirrorResponse::default_instance(),
       "12 02 0a 00", true},
      {"14 without role", &z14::ToZizud14SetClientRoleRequest::default_instance(), "08 01", false},
      {"14 role 3 is no role", &z14::ToZizud14SetClientRoleRequest::default_instance(), "08 01 10 03", false},
      {"14 role Audience", &z14::ToZizud14SetClientRoleRequest::default_instance(), "08 01 10 02", true},
      {"17 join with neither join form", &JoinRequest::default_instance(), "08 01 12 00 32 00", true},
      {"17 join without media options", &JoinRequest::default_instance(), "08 01 12 00", false},
      {"17 joined info without user_id", &JoinRequest::default_instance(), "08 01 12 00 32 00 5a 03 1a 01 63", false},
      {"21 media option ex without channel_info_ex", &z21::ToZizud21UpdateChannelMediaOptionRequest::default_instance(),
       "08 01 3a 02 0a 00", false},
      {"21 media option ex complete", &z21::ToZizud21UpdateChannelMediaOptionRequest::default_instance(),
       "08 01 3a 09 0a 00 12 05 1a 01 63 20 00", true},
      {"22 leave option without stop_all_effect", &z22::ToZizud22LeaveChannelRequest::default_instance(),
       "08 01 12 04 08 01 18 01", false},
      {"22 leave option all false", &z22::ToZizud22LeaveChannelRequest::default_instance(),
       "08 01 12 06 08 00 10 00 18 00", true},
      {"18 request without thumb size", &z18::ToZizud18GetScreenCaptureSourceRequest::default_instance(),
       "08 01 12 04 08 00 10 00 20 00", false},
      {"18 success with no sources", &z18::ToZizud18GetScreenCaptureSourceResponse::default_instance(), "0a 00", true},
      {"19 neither capture form", &z19::ToZizud19StartScreenCaptureRequest::default_instance(), "08 01", true},
      {"19 classical without parameter", &z19::ToZizud19StartScreenCaptureRequest::default_instance(),
       "08 01 1a 0a 2a 08 08 00 10 00 18 00 20 00", false},
      {"19 parameter without window_focus", &z19::ToZizud19StartScreenCaptureRequest::default_instance(),
       "08 01 1a 16 2a 08 08 00 10 00 18 00 20 00 32 0a 08 01 10 01 18 01 20 00 28 01", false},
      {"19 classical complete, no share type", &z19::ToZizud19StartScreenCaptureRequest::default_instance(),
       "08 01 1a 18 2a 08 08 00 10 00 18 00 20 00 32 0c 08 01 10 01 18 01 20 00 28 01 30 00", true},
      {"19 beta with screen index 3", &z19::ToZizud19StartScreenCaptureRequest::default_instance(), "08 01 22 02 10 03",
       false},
      {"20 only engine_ptr", &z20::ToZizud20StartVideoCameraRequest::default_instance(), "08 01", false},
      {"20 camera index 3", &z20::ToZizud20StartVideoCameraRequest::default_instance(),
       "08 01 10 80 05 18 90 03 20 3c 28 03 32 00", false},
      {"20 every field at its default", &z20::ToZizud20StartVideoCameraRequest::default_instance(),
       "08 01 10 80 05 18 90 03 20 3c 28 01 32 00", true},
      {"23 screen index 3", &z23::ToZizud23StopScreenCaptureRequest::default_instance(), "08 01 10 03", false},
      {"24 camera index 0", &z24::ToZizud24StopCameraCaptureRequest::default_instance(), "08 01 10 00", false},
      {"29 without mute", &z29::ToZizud29MuteRemoteStreamRequest::default_instance(), "08 01 18 05", false},
      {"30 device kind 4", &z30::ToZizud30GetDeviceListRequest::default_instance(), "08 01 10 04", false},
      {"30 device kind 3", &z30::ToZizud30GetDeviceListRequest::default_instance(), "08 01 10 03", true},
      {"30 success with no devices", &z30::ToZizud30GetDeviceListResponse::default_instance(), "0a 00", true},
      {"30 device without id", &z30::ToZizud30GetDeviceListResponse::default_instance(), "0a 05 0a 03 0a 01 63", false},
      {"31 current device with no member", &z31::ToZizud31SetCurrentDeviceRequest::default_instance(), "08 01 12 00",
       true},
      {"31 field 1 of CurrentDeviceID is unknown", &z31::ToZizud31SetCurrentDeviceRequest::default_instance(),
       "08 01 12 03 0a 01 78", true},
      {"33 user volume without its volume", &z33::ToZizud33SetAudioVolumeRequest::default_instance(),
       "08 01 32 02 08 07", false},
      {"35 control 4 leaves the optional oneof unset", &z35::ToZizud35AudioMixingControlRequest::default_instance(),
       "08 01 18 04", true},
      {"35 start parameter without cycle", &z35::ToZizud35AudioMixingControlRequest::default_instance(),
       "08 01 12 06 0a 02 61 62 10 00", false},
      {"35 field 3 of StartParameter is unknown", &z35::ToZizud35AudioMixingControlRequest::default_instance(),
       "08 01 12 08 0a 00 10 00 20 00 18 05", true},
      {"36 codec 4", &z36::ToZizud36SetVideoEncodeConfigurationRequest::default_instance(),
       "08 01 10 04 18 80 05 20 e0 03 28 00 30 00 38 00 40 00 48 00 50 00", false},
      {"36 all ten fields, no oneof member", &z36::ToZizud36SetVideoEncodeConfigurationRequest::default_instance(),
       "08 01 10 0c 18 80 05 20 e0 03 28 00 30 00 38 00 40 00 48 64 50 00", true},
      {"37 source type 114", &z37::ToZizud37SetVideoDeviceOrientationRequest::default_instance(),
       "08 01 10 72 18 00 20 01", false},
      {"37 orientation 45", &z37::ToZizud37SetVideoDeviceOrientationRequest::default_instance(),
       "08 01 10 0e 18 2d 20 01", false},
      {"38 failed at field 6 without text", &z38::ToZizud38FreeZizudLiveEngineResponse::default_instance(), "32 00",
       false},
      {"41 field 5 is unknown", &z41::ToZizud41EffectControlRequest::default_instance(), "08 01 28 01", true},
      {"41 release without sound_id", &z41::ToZizud41EffectControlRequest::default_instance(), "08 01 da 01 00", false},
      {"42 success without build number", &z42::ToZizud42GetZizudVersionResponse::default_instance(), "0a 00", false},
  });
}

// A getter on an unset field returns the declared default, so its value can't tell whether the
// sender supplied it; only the has_ method can. Changing a default in the schema changes what
// readers of incomplete messages see without changing any bytes, which is why the values are
// pinned here.
TEST(ZizudCommandWire, NewMessagesReadDeclaredDefaultsWithoutPresence) {
  const z14::ToZizud14SetClientRoleRequest role;
  EXPECT_EQ(role.target_client_role(), z14::ToZizud14SetClientRoleRequest_ClientRole_BroadCaster);
  EXPECT_FALSE(role.has_target_client_role());

  const ChannelMediaOption option;
  // The role in the media options is compared with the enumeration of command 14, while the other
  // three come from the join request itself. A change to the roles of command 14 therefore reaches
  // the join message as well.
  EXPECT_EQ(option.o_30_client_role_type(), z14::ToZizud14SetClientRoleRequest_ClientRole_BroadCaster);
  EXPECT_EQ(option.o_31_audience_latency_level(), JoinRequest::AUDIENCE_LATENCY_LEVEL_LOW_LATENCY);
  EXPECT_EQ(option.o_32_default_video_stream_type(), JoinRequest::VIDEO_STREAM_HIGH);
  EXPECT_EQ(option.o_33_channel_profile(), JoinRequest::CHANNEL_PROFILE_COMMUNICATION);

  const z18::ToZizud18GetScreenCaptureSourceRequest_RectSize rect;
  EXPECT_EQ(rect.width(), 128u);
  EXPECT_EQ(rect.height(), 128u);

  // The false default of window_focus doesn't stand in for a missing field: the command 19 row
  // without it is rejected by the strict parse. These values matter to a reader that parses
  // partially.
  const ScreenCaptureParameter parameter;
  EXPECT_EQ(parameter.width(), 1280u);
  EXPECT_EQ(parameter.height(), 720u);
  EXPECT_EQ(parameter.frame_rate(), 15);
  EXPECT_EQ(parameter.bit_rate(), 0);
  EXPECT_TRUE(parameter.capture_mouse());
  EXPECT_FALSE(parameter.window_focus());

  // The camera defaults to 640 by 400, while the encoder configuration further down defaults to
  // 640 by 480. The two heights differ and are checked separately.
  const z20::ToZizud20StartVideoCameraRequest camera;
  EXPECT_EQ(camera.width(), 640u);
  EXPECT_EQ(camera.height(), 400u);
  EXPECT_EQ(camera.frame_rate(), 60u);
  EXPECT_EQ(camera.index(), z20::ToZizud20StartVideoCameraRequest_CameraIndex_FirstCamera);
  EXPECT_EQ(camera.device_id(), "");

  // The three stop flags read true when absent. A partial reader thus sees a leave option with
  // missing flags as a request to stop everything, whereas the strict parse rejects it.
  const z22::ToZizud22LeaveChannelRequest_LeaveOption leave;
  EXPECT_TRUE(leave.stop_audio_mixing());
  EXPECT_TRUE(leave.stop_all_effect());
  EXPECT_TRUE(leave.stop_micro_phone_record());

  // A temporary is enough here because the getter returns the enumeration by value, so nothing
  // refers to the message once the expression ends.
  EXPECT_EQ(z30::ToZizud30GetDeviceListRequest().device_type_field_which(),
            z30::ToZizud30GetDeviceListRequest_WhichDeviceType_VideoDevice);

  const z36::ToZizud36SetVideoEncodeConfigurationRequest encode;
  EXPECT_EQ(encode.width(), 640u);
  EXPECT_EQ(encode.height(), 480u);
  EXPECT_EQ(encode.codec_type_field(),
            z36::ToZizud36SetVideoEncodeConfigurationRequest_VideoCodecTypeEnum_VIDEO_CODEC_NONE);

  const z37::ToZizud37SetVideoDeviceOrientationRequest orientation;
  EXPECT_EQ(orientation.video_source_type_field(),
            z37::ToZizud37SetVideoDeviceOrientationRequest_VideoSourceTypeEnum_VIDEO_SOURCE_CAMERA_PRIMARY);
  EXPECT_EQ(orientation.video_device_enum(), z37::ToZizud37SetVideoDeviceOrientationRequest_VideoDeviceEnum_Camera);

  const z41::ToZizud41EffectControlRequest_PlayEffect11 play;
  // Exact comparison is sound for these doubles, as 1.0 and 0.0 have exact binary forms. A pitch
  // of 1.0 is still required on the wire: the play row without it fails the strict parse, although
  // the getter would give the same number.
  EXPECT_EQ(play.play_pitch(), 1.0);
  EXPECT_EQ(play.play_pan(), 0.0);
  EXPECT_EQ(play.gain(), 100);
  // The optional publish flag has to be tested by presence. The complete play_effect row above
  // leaves it out and still passes the strict parse.
  EXPECT_FALSE(play.has_publish());

  // Request and response envelopes take their log level from the same enumeration, declared with
  // the service parameters. An empty level message reads Info here, but the strict parse of the
  // envelope rejects it, as the "4a 00" row of the envelope table shows.
  const envelope_z::CommandToZizudRequest_ToZizudRequestLevelMessage level;
  EXPECT_EQ(
      level.log_level_to_zizud_request_field(),
      business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum_Info);
  EXPECT_EQ(
      envelope_z::CommandToZizudResponse_ToZizudResponseLevelMessage().log_level_to_zizud_response_field(),
      business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum_Info);

  // The element type is spelled out because pointers to different message classes would not deduce
  // to one common type. The messages listed are those read above through named variables; the
  // temporaries are gone by now.
  for (const Message* message : std::initializer_list<const Message*>{&role, &option, &rect, &parameter, &camera,
                                                                      &leave, &encode, &orientation, &play, &level}) {
    // Empty bytes show that reading a default doesn't set the field, so a new message that was
    // merely inspected sends nothing.
    EXPECT_EQ(encoded(*message), "") << message->GetTypeName();
  }
}

// Which member survives depends on the order of the bytes, not on field numbers or on which value
// is larger. The messages lack engine_ptr, so they are read with the partial parse.
TEST(ZizudCommandWire, OneofKeepsTheMemberReadLast) {
  // Field 2 is set to true and then field 3 to false. The case names field 3 although its value is
  // false: a oneof records which member arrived, and a false or zero member still counts as held.
  const auto video = parsed_partial<z15::ToZizud15EnableVideoRequest>("08 01 10 01 18 00");
  EXPECT_EQ(video.enable_video_either_data_case(), z15::ToZizud15EnableVideoRequest::kEnableDataLocalVideo);
  EXPECT_FALSE(video.enable_data_local_video());

  // The bytes run the other way round here, field 3 before field 2, and the lower number wins
  // because it comes last.
  const auto audio = parsed_partial<z16::ToZizud16EnableAudioRequest>("18 01 10 00");
  EXPECT_EQ(audio.enable_audio_either_data_case(), z16::ToZizud16EnableAudioRequest::kEnableDataAudio);

  // "5a" is tag 11 * 8 + 2 and "62" is 12 * 8 + 2, the two join forms. The second replaces the
  // first entirely; its name "b" is read and nothing of "a" is left.
  const auto join = parsed_partial<JoinRequest>("5a 03 1a 01 61 62 03 1a 01 62");
  EXPECT_EQ(join.join_channel_info_any_case(), JoinRequest::kJoinInfoEx);
  EXPECT_EQ(join.join_info_ex().channel_name(), "b");

  // Field 3 carries 5 and field 4 carries 6. The later video user is held, so a sender that wants
  // to mute both streams of a user can't do it by filling both members of one message.
  const auto mute = parsed_partial<z29::ToZizud29MuteRemoteStreamRequest>("18 05 20 06");
  EXPECT_EQ(mute.remote_info_case(), z29::ToZizud29MuteRemoteStreamRequest::kVideoUserId);
  EXPECT_EQ(mute.video_user_id(), 6u);

  // The volume 5 at field 2 is dropped when the mute flag at field 3 arrives. A setter for one
  // control therefore can't be combined with another in the same command.
  const auto volume = parsed_partial<z33::ToZizud33SetAudioVolumeRequest>("10 05 18 01");
  EXPECT_EQ(volume.audio_volume_case(), z33::ToZizud33SetAudioVolumeRequest::kAudioRecordMute);
  EXPECT_TRUE(volume.audio_record_mute());

  // "d2 01" is 82 + 128 = 210 = 26 * 8 + 2, the resume member, and "62" is 12 * 8 + 2, the pause
  // member. Pause comes later in the bytes and stays.
  const auto effect = parsed_partial<z41::ToZizud41EffectControlRequest>("d2 01 02 08 04 62 02 08 05");
  EXPECT_EQ(effect.effect_control_either_data_case(), z41::ToZizud41EffectControlRequest::kPauseEffect12Data);

  // The setters follow the same rule as the parser: choosing a window clears the display, whose
  // getter then falls back to 0. A reader has to look at the case first, since 0 from display_id()
  // may just mean that another member is held.
  z19::ToZizud19StartScreenCaptureRequest_ScreenCaptureClassical classical;
  classical.set_display_id(1);
  classical.set_window_id(2);
  EXPECT_EQ(classical.ShareType_case(), z19::ToZizud19StartScreenCaptureRequest_ScreenCaptureClassical::kWindowId);
  EXPECT_EQ(classical.display_id(), 0u);
}

// Pins which number belongs to which effect action. Swapping 26 and 27 would still parse, because
// both members carry a sound_id at field 1, and would turn a resume into a release without any
// error.
TEST(ZizudCommandWire, EffectMember26IsResumeAndMember27IsRelease) {
  const auto resume = parsed_partial<z41::ToZizud41EffectControlRequest>("08 01 d2 01 02 08 04");
  // The case check carries the proof. Calling the getter of an unset member yields a default
  // instance of the same type, so the name comparison below would pass even if another member were
  // held.
  ASSERT_EQ(resume.effect_control_either_data_case(), z41::ToZizud41EffectControlRequest::kResumeEffect26Data);
  EXPECT_EQ(resume.resume_effect_26_data().GetDescriptor()->name(), "ResumeEffectWithID26");
  EXPECT_EQ(resume.resume_effect_26_data().sound_id(), 4);

  const auto release = parsed_partial<z41::ToZizud41EffectControlRequest>("08 01 da 01 02 08 04");
  // The member travels at 27 while its message type is called ReleaseSingleEffect26. The number in
  // the type name doesn't take part in the encoding, so code should choose by the case and not by
  // the type name.
  ASSERT_EQ(release.effect_control_either_data_case(), z41::ToZizud41EffectControlRequest::kReleaseSingleEffect27Data);
  EXPECT_EQ(release.release_single_effect_27_data().GetDescriptor()->name(), "ReleaseSingleEffect26");
}

// Numbers the schema doesn't know are neither errors nor lost: they stay in the message and go out
// again when it is serialized. A process that forwards a message can thus pass on fields it
// doesn't understand.
TEST(ZizudCommandWire, UndeclaredNumbersStayAsUnknownFields) {
  // Command 38 answers at 5 and 6: a member at field 1 is no member there.
  const auto freed = parsed_partial<z38::ToZizud38FreeZizudLiveEngineResponse>("0a 00");
  // "0a 00" is a success member at field 1 in the answers of most neighbouring commands shown
  // here. For this command it leaves the oneof unset, so a reader must treat NOT_SET as an outcome
  // of its own.
  EXPECT_EQ(freed.to_zizud_response_either_data_38_case(),
            z38::ToZizud38FreeZizudLiveEngineResponse::TO_ZIZUD_RESPONSE_EITHER_DATA_38_NOT_SET);
  EXPECT_EQ(encoded(freed), "0a 00");

  // A role outside the enumeration is kept aside and the field reads its default.
  const auto role = parsed_partial<z14::ToZizud14SetClientRoleRequest>("08 01 10 03");
  // has_ is what separates a rejected number from a real broadcaster role: the getter on the next
  // line returns the broadcaster in both cases.
  EXPECT_FALSE(role.has_target_client_role());
  EXPECT_EQ(role.target_client_role(), z14::ToZizud14SetClientRoleRequest_ClientRole_BroadCaster);
  // The serializer writes the known fields first and then the unknown ones. The bytes match the
  // input because the undeclared number came last; with "10 03 08 01" as input the order would
  // change.
  EXPECT_EQ(encoded(role), "08 01 10 03");

  // "f0 01" is 112 + 128 = 240 = 30 * 8 and "f8 01" is 31 * 8, so both options are sent with value
  // 0. Neither enumeration declares 0, which leaves both fields unset.
  const auto option = parsed_partial<ChannelMediaOption>("f0 01 00 f8 01 00");
  EXPECT_FALSE(option.has_o_30_client_role_type());
  EXPECT_FALSE(option.has_o_31_audience_latency_level());
  EXPECT_EQ(option.o_31_audience_latency_level(), JoinRequest::AUDIENCE_LATENCY_LEVEL_LOW_LATENCY);

  // An undeclared number in an enumeration member doesn't select that member. To a reader of the
  // case the command looks as if no control had been given, though the bytes still hold the 4.
  const auto control = parsed_partial<z35::ToZizud35AudioMixingControlRequest>("08 01 18 04");
  EXPECT_EQ(control.control_content_case(), z35::ToZizud35AudioMixingControlRequest::CONTROL_CONTENT_NOT_SET);
  EXPECT_EQ(encoded(control), "08 01 18 04");
}

// Engine pointers, window ids and source ids use the full unsigned range. The values are picked so
// that a step through a signed, 32-bit or floating-point type would show up as a changed number.
TEST(ZizudCommandWire, UnsignedSixtyFourBitIdsTravelUnchanged) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // 2^63 has the sign bit set, and 2^63 + 5 can't be held by a double, which would round it to
  // 2^63. Zero is included because an explicitly set zero must still be sent. The braces give the
  // elements one type, which the list needs to be deduced.
  for (const std::uint64_t value : {std::uint64_t{0}, std::uint64_t{1} << 63, (std::uint64_t{1} << 63) + 5, max}) {
    z12::ToZizud12SetVideoMirrorRequest mirror;
    mirror.set_engine_ptr(value);
    z12::ToZizud12SetVideoMirrorRequest back;
    // Both directions are strict here, which works because engine_ptr is the one field this
    // request requires.
    ASSERT_TRUE(back.ParseFromString(mirror.SerializeAsString()));
    EXPECT_EQ(back.engine_ptr(), value);
  }

  z19::ToZizud19StartScreenCaptureRequest_ScreenCaptureClassical classical;
  // 2^32 + 1 would come back as 1 if the id were cut to 32 bits, so a narrowed field can't pass
  // unnoticed.
  classical.set_window_id((std::uint64_t{1} << 32) + 1);
  EXPECT_EQ(parsed_partial<decltype(classical)>(encoded(classical)).window_id(), (std::uint64_t{1} << 32) + 1);

  z18::ToZizud18GetScreenCaptureSourceResponse_ScreenSource source;
  source.set_source_id(max - 1);
  // The source has just its id set, so both steps take the partial route. decltype names the
  // message class without repeating its long generated name.
  EXPECT_EQ(parsed_partial<decltype(source)>(encoded(source)).source_id(), max - 1);
}

// The idents form a list, not a set. A reader may rely on getting them in the order they were
// added, including repeated ones.
TEST(ZizudCommandWire, CaptureListKeepsOrderAndRepetitions) {
  z40::ToZizud40CaptureFrameToPngBufferRequest capture;
  capture.set_engine_ptr(1);
  // 9, 3, 9 is neither sorted nor free of duplicates, so a step that sorted the list or merged
  // equal idents would change the result.
  for (const std::uint32_t remote_user : {9u, 3u, 9u}) {
    capture.add_capturing_shared_memory_ident()->mutable_zizud_data_memory_info()->set_zizud_remote_user_id_field(
        remote_user);
  }
  // The fourth ident uses the device form instead of a remote user, to show that both forms can
  // stand in one list. The mutable_ calls create the nested message on first use.
  capture.add_capturing_shared_memory_ident()->mutable_zizud_data_memory_info()->set_zizud_device_field(
      Ident::ZizudCameraTwo);
  z40::ToZizud40CaptureFrameToPngBufferRequest back;
  // The strict parse also checks each ident in the list, so it shows that an ident with just a
  // user id or just a device is complete.
  ASSERT_TRUE(back.ParseFromString(capture.SerializeAsString()));
  // ASSERT ends the test on a wrong count, because the indexed reads below would otherwise go past
  // the end of the list.
  ASSERT_EQ(back.capturing_shared_memory_ident_size(), 4);
  EXPECT_EQ(back.capturing_shared_memory_ident(0).zizud_data_memory_info().zizud_remote_user_id_field(), 9u);
  EXPECT_EQ(back.capturing_shared_memory_ident(1).zizud_data_memory_info().zizud_remote_user_id_field(), 3u);
  EXPECT_EQ(back.capturing_shared_memory_ident(2).zizud_data_memory_info().zizud_remote_user_id_field(), 9u);
  EXPECT_EQ(back.capturing_shared_memory_ident(3).zizud_data_memory_info().zizud_device_field(), Ident::ZizudCameraTwo);
}

// Names the response of command 10, unlike most constants in this group, where a name without the
// Response suffix stands for the request.
constexpr std::string_view kDisplay = "command.to_render.to_render_10_display_message.ToRender10DisplayMessageResponse";
constexpr std::string_view kPermission =
    "command.to_render.to_render_11_on_permission_error.ToRender11OnPermissionErrorRequest";
constexpr std::string_view kPermissionResponse =
    "command.to_render.to_render_11_on_permission_error.ToRender11OnPermissionErrorResponse";
constexpr std::string_view kDebug =
    "command.to_render.to_render_12_zizud_debug_message.ToRender12ZizudDebugMessageRequest";
constexpr std::string_view kDebugResponse =
    "command.to_render.to_render_12_zizud_debug_message.ToRender12ZizudDebugMessageResponse";
constexpr std::string_view kJoined = "command.to_render.to_render_13_on_join_channel.ToRender13OnJoinChannelRequest";
constexpr std::string_view kSubscribe =
    "command.to_render.to_render_14_on_subscribe_state_changed.ToRender14OnSubscribeStateChangedRequest";
constexpr std::string_view kOffline = "command.to_render.to_render_16_on_user_offline.ToRender16OnUserOfflineRequest";
constexpr std::string_view kVolumeReport =
    "command.to_render.to_render_17_on_audio_volume_indication.ToRender17OnAudioVolumeIndicationRequest";
// Command 19 is covered by name through the encoding table and has no namespace alias above.
constexpr std::string_view kRemoteVideo =
    "command.to_render.to_render_19_on_video_remote_state_changed.ToRender19OnVideoRemoteStateChangedRequest";
constexpr std::string_view kStatus =
    "command.to_render.to_render_24_on_communication_status.ToRender24OnCommunicationStatusRequest";
constexpr std::string_view kMediaStatus =
    "command.to_render.to_render_25_on_remote_media_status.ToRender25OnRemoteMediaStatusRequest";
constexpr std::string_view kEffectChanged =
    "command.to_render.to_render_28_on_effect_changed.ToRender28OnEffectChangedRequest";
constexpr std::string_view kEffectChangedResponse =
    "command.to_render.to_render_28_on_effect_changed.ToRender28OnEffectChangedResponse";

// Unknown is a declared value here: -1 travels as ten bytes and passes the strict parse, while an
// unset permission field gives no bytes and fails it. The two forms of remote media status differ
// as well: an empty video status is complete, an empty audio status is not.
TEST(ZizudRenderWire, EncodingsAndTheirStrictParse) {
  // A double is sent as 8 bytes, lowest first: voice pitch 1.5 is "21", tag 4 * 8 + 1, then six
  // "00" and "f8 3f". With three two-byte fields before it the speaker takes 6 + 9 = 15 bytes, the
  // "0f" in front. In the status row "c9 01" is 73 + 128 = 201 = 25 * 8 + 1, again a double; that
  // row stays incomplete because three fields are far from the required set.
  check_wire_cases({
      {kDisplay, "success_render_10_response { append_display_message: \"\" }", "0a 02 0a 00", true},
      {kDisplay, "failed_render_10_response { error_message: \"\" }", "12 02 0a 00", true},
      {kPermission, "", "", false},
      {kPermission, "permission_data_field: Camera", "08 02", true},
      {kPermission, "permission_data_field: Unknown", "08 ff ff ff ff ff ff ff ff ff 01", true},
      {kPermissionResponse, "success_render_11_response {}", "0a 00", true},
      {kPermissionResponse, "", "", true},
      {kDebug, "", "", true},
      {kDebug, "error_info { code: -2 content: \"\" }", "0a 0d 08 fe ff ff ff ff ff ff ff ff 01 12 00", true},
      {kDebugResponse, "failed_render_12_response { debug_message: \"\" }", "12 02 0a 00", true},
      {kJoined, "channel_info { channel_name: \"c\" user_id: 7 } elapsed_time_ms: 9 re_join: true",
       "0a 05 1a 01 63 20 07 18 09 20 01", true},
      {kSubscribe, "stream_type: Unknown", "20 ff ff ff ff ff ff ff ff ff 01", false},
      {kOffline, "user_id: 0 reason: UserReasonUnknown", "08 00 10 ff ff ff ff ff ff ff ff ff 01", true},
      {kVolumeReport, "speaker_info_vec { user_id: 1 volume: 2 activity_state: 3 voice_pitch: 1.5 } total_volume: 5",
       "12 0f 08 01 10 02 18 03 21 00 00 00 00 00 00 f8 3f 18 05", true},
      {kVolumeReport, "total_volume: 5", "18 05", true},
      {kRemoteVideo, "remote_user_id: 2147483648", "08 80 80 80 80 08", false},
      {kStatus, "rx_video_bytes_16: 1 cpu_app_usage_25: 0.5 rx_packet_loss_rate_42: 2",
       "80 01 01 c9 01 00 00 00 00 00 00 e0 3f d0 02 02", false},
      {kMediaStatus, "remote_video_field_status {}", "1a 00", true},
      {kMediaStatus, "remote_audio_field_status {}", "12 00", false},
      {kEffectChanged, "audio_effect_finished_data_10 { sound_id: 7 }", "52 02 08 07", true},
      {kEffectChanged, "audio_effect_finished_data_10 { sound_id: -1 }", "52 0b 08 ff ff ff ff ff ff ff ff ff 01",
       true},
      {kEffectChangedResponse, "success_render_28_response {}", "0a 00", true},
  });
}

// Covers the render events with the same two parses as the command table. Several of these
// enumerations have gaps, so a simple range check on the number would not give the same answer as
// the parser.
TEST(ZizudRenderWire, StrictParseRejectsUndeclaredNumbersAndMissingFields) {
  // Fields 2 to 15 at zero, 14 pairs or 28 bytes, followed by "80 01", the tag of field 16 without
  // its value. Each row that uses it adds one value byte: 28 + 2 + 1 = 31, the "1f" in the row. A
  // value above 127 would need a second byte and a new length.
  const std::string audio_status =
      "10 00 18 00 20 00 28 00 30 00 38 00 40 00 48 00 50 00 58 00 60 00 68 00 70 00 78 00 80 01";
  // Mixing state "c8 05" is 72 + 5 * 128 = 712 and is undeclared, while "c9 05" is 713 and passes;
  // reason 722 fails and 724 passes. Local video error 14 fails but 101 passes. Connection state
  // accepts neither 0 nor -1. In the volume report the first speaker is complete and the second
  // lacks its pitch, and that one gap rejects the whole report.
  check_parse_cases({
      {"11 permission 0", &r11::ToRender11OnPermissionErrorRequest::default_instance(), "08 00", false},
      {"11 permission 4", &r11::ToRender11OnPermissionErrorRequest::default_instance(), "08 04", false},
      {"10 success without append_display_message", &r10::ToRender10DisplayMessageResponse::default_instance(), "0a 00",
       false},
      {"12 debug info without content", &r12::ToRender12ZizudDebugMessageRequest::default_instance(), "0a 02 08 01",
       false},
      {"13 channel info without user_id", &r13::ToRender13OnJoinChannelRequest::default_instance(),
       "0a 03 1a 01 63 18 00 20 00", false},
      {"14 new state 5", &r14::ToRender14OnSubscribeStateChangedRequest::default_instance(),
       "0a 05 1a 01 63 20 00 18 00 20 01 28 01 30 05", false},
      {"14 complete", &r14::ToRender14OnSubscribeStateChangedRequest::default_instance(),
       "0a 05 1a 01 63 20 00 18 00 20 01 28 01 30 04", true},
      {"16 reason 0", &r16::ToRender16OnUserOfflineRequest::default_instance(), "08 01 10 00", false},
      {"17 one incomplete speaker rejects the report",
       &r17::ToRender17OnAudioVolumeIndicationRequest::default_instance(),
       "12 0f 08 01 10 02 18 03 21 00 00 00 00 00 00 f0 3f 12 06 08 01 10 02 18 03 18 05", false},
      {"18 error 14", &r18::ToRender18OnVideoLocalStateChangedRequest::default_instance(), "08 00 10 0e 18 01", false},
      {"18 error 101", &r18::ToRender18OnVideoLocalStateChangedRequest::default_instance(), "08 00 10 65 18 01", true},
      {"18 source type 0", &r18::ToRender18OnVideoLocalStateChangedRequest::default_instance(), "08 00 10 00 18 00",
       false},
      {"22 device state 3", &r22::ToRender22OnDeviceStateChangedRequest::default_instance(),
       "0a 01 61 2a 04 10 00 18 03", false},
      {"22 device state 8", &r22::ToRender22OnDeviceStateChangedRequest::default_instance(),
       "0a 01 61 2a 04 10 00 18 08", true},
      {"22 no member", &r22::ToRender22OnDeviceStateChangedRequest::default_instance(), "0a 01 61", true},
      {"22 device info without state", &r22::ToRender22OnDeviceStateChangedRequest::default_instance(),
       "0a 01 61 32 02 10 00", false},
      {"23 state 712", &r23::ToRender23OnAudioMixingStateChangedRequest::default_instance(), "10 c8 05 18 00", false},
      {"23 stopped, ok", &r23::ToRender23OnAudioMixingStateChangedRequest::default_instance(), "10 c9 05 18 00", true},
      {"23 reason 722", &r23::ToRender23OnAudioMixingStateChangedRequest::default_instance(), "10 c9 05 18 d2 05",
       false},
      {"23 stopped by user", &r23::ToRender23OnAudioMixingStateChangedRequest::default_instance(), "10 c9 05 18 d4 05",
       true},
      {"25 poor reason 3", &r25::ToRender25OnRemoteMediaStatusRequest::default_instance(),
       "12 1f " + audio_status + " 03", false},
      {"25 poor reason 8", &r25::ToRender25OnRemoteMediaStatusRequest::default_instance(),
       "12 1f " + audio_status + " 08", true},
      {"26 without rx_quality", &r26::ToRender26OnNetworkQualityRequest::default_instance(), "08 01 10 00", false},
      {"27 no member", &r27::ToRender27OnConnectionStateChangedRequest::default_instance(), "", true},
      {"27 connection state 0", &r27::ToRender27OnConnectionStateChangedRequest::default_instance(),
       "0a 04 08 00 10 00", false},
      {"27 connection state -1", &r27::ToRender27OnConnectionStateChangedRequest::default_instance(),
       "0a 0d 08 ff ff ff ff ff ff ff ff ff 01 10 00", false},
      {"27 connected", &r27::ToRender27OnConnectionStateChangedRequest::default_instance(), "0a 04 08 03 10 00", true},
      {"27 extended without channel_info", &r27::ToRender27OnConnectionStateChangedRequest::default_instance(),
       "12 06 0a 04 08 03 10 00", false},
      {"27 extended channel without name", &r27::ToRender27OnConnectionStateChangedRequest::default_instance(),
       "12 0a 0a 04 08 03 10 00 1a 02 20 00", false},
      {"27 extended complete", &r27::ToRender27OnConnectionStateChangedRequest::default_instance(),
       "12 0d 0a 04 08 03 10 00 1a 05 1a 01 63 20 00", true},
      {"28 finished without sound_id", &r28::ToRender28OnEffectChangedRequest::default_instance(), "52 00", false},
  });
}

// A reader that parses partially sees these values for fields the sender left out. The strict
// parse of such a message may still fail, so Unknown from a getter is not proof that Unknown was
// sent.
TEST(ZizudRenderWire, NewEventsReadTheirUnknownValues) {
  // An unset permission reads Unknown, the same as one sent explicitly as -1.
  // has_permission_data_field() tells the two apart.
  EXPECT_EQ(r11::ToRender11OnPermissionErrorRequest().permission_data_field(),
            r11::ToRender11OnPermissionErrorRequest_PermissionData_Unknown);

  const r14::ToRender14OnSubscribeStateChangedRequest subscribe;
  EXPECT_EQ(subscribe.stream_type(), r14::ToRender14OnSubscribeStateChangedRequest_StreamType_Unknown);
  EXPECT_EQ(subscribe.old_state(),
            r14::ToRender14OnSubscribeStateChangedRequest_StateSubscribed_StateSubscribedUnknown);
  EXPECT_EQ(subscribe.new_state(),
            r14::ToRender14OnSubscribeStateChangedRequest_StateSubscribed_StateSubscribedUnknown);
  EXPECT_EQ(subscribe.elapsed_ms(), 0u);

  const r16::ToRender16OnUserOfflineRequest offline;
  EXPECT_EQ(offline.user_id(), 0u);
  EXPECT_EQ(offline.reason(), r16::ToRender16OnUserOfflineRequest_OfflineReason_UserReasonUnknown);

  // The imported source type reads its first value, a real source, not an unknown one.
  const r18::ToRender18OnVideoLocalStateChangedRequest local_video;
  EXPECT_EQ(local_video.local_video_stream_field_state(),
            r18::ToRender18OnVideoLocalStateChangedRequest_LocalVideoStreamState_LOCAL_VIDEO_STREAM_STATE_UNKNOWN);
  EXPECT_EQ(local_video.local_video_stream_field_error(),
            r18::ToRender18OnVideoLocalStateChangedRequest_LocalVideoStreamError_LOCAL_VIDEO_STREAM_ERROR_UNKNOWN);
  EXPECT_EQ(local_video.video_source_type_field(),
            z37::ToZizud37SetVideoDeviceOrientationRequest_VideoSourceTypeEnum_VIDEO_SOURCE_CAMERA_PRIMARY);
  // The getters above all give usable values, yet the message is incomplete: defaults don't
  // satisfy required fields, and a strict parse of its bytes would fail.
  EXPECT_FALSE(local_video.IsInitialized());

  const r22::ToRender22OnDeviceStateChangedRequest_MediaDeviceStateInfo device;
  EXPECT_EQ(device.device_type(), r22::ToRender22OnDeviceStateChangedRequest_MediaDeviceType_MEDIA_DEVICE_TYPE_UNKNOWN);
  EXPECT_EQ(device.device_state(),
            r22::ToRender22OnDeviceStateChangedRequest_MediaDeviceState_MEDIA_DEVICE_STATE_UNKNOWN);

  const r23::ToRender23OnAudioMixingStateChangedRequest mixing;
  EXPECT_EQ(
      mixing.audio_mixing_state_type_info(),
      r23::ToRender23OnAudioMixingStateChangedRequest_AudioMixingStateTypeEnum_AUDIO_MIXING_STATE_PLAYING_UNKNOWN);
  EXPECT_EQ(mixing.audio_mixing_reason_type_info(),
            r23::ToRender23OnAudioMixingStateChangedRequest_AudioMixingReasonTypeEnum_AUDIO_MIXING_REASON_UNKNOWN);

  const r25::ToRender25OnRemoteMediaStatusRequest_RemoteAudioStatus audio_status;
  EXPECT_EQ(audio_status.uid(), 0u);
  EXPECT_EQ(audio_status.qoe_quality(),
            r25::ToRender25OnRemoteMediaStatusRequest_ExperienceQualityTypeEnum_EXPERIENCE_QUALITY_UNKNOWN);
  EXPECT_EQ(audio_status.quality_changed_reason(),
            r25::ToRender25OnRemoteMediaStatusRequest_ExperiencePoorReasonEnum_EXPERIENCE_REASON_UNKNOWN);
  const r25::ToRender25OnRemoteMediaStatusRequest_RemoveVideoStatus video_status;
  // The stream type is compared with the enumeration of the join request and has no unknown value
  // as its default: a missing one reads as the high stream, so presence has to be checked where
  // the difference matters.
  EXPECT_EQ(video_status.rx_stream_type(), JoinRequest::VIDEO_STREAM_HIGH);
  EXPECT_EQ(video_status.decoder_output_framerate(), 0);

  const r27::ToRender27OnConnectionStateChangedRequest_ConnectionChangedInfo connection;
  EXPECT_EQ(connection.connection_state_type_field_enum(),
            r27::ToRender27OnConnectionStateChangedRequest_ConnectionStateTypeEnum_CONNECTION_STATE_UNKNOWN);
  EXPECT_EQ(connection.connection_changed_reason_field_enum(),
            r27::ToRender27OnConnectionStateChangedRequest_ConnectionChangedReasonTypeEnum_CONNECTION_CHANGED_UNKNOWN);

  // The permission request was read through a temporary and is not in this list. For the others,
  // reading defaults must leave no field set and so no bytes.
  for (const Message* message : std::initializer_list<const Message*>{
           &subscribe, &offline, &local_video, &device, &mixing, &audio_status, &video_status, &connection}) {
    EXPECT_EQ(encoded(*message), "") << message->GetTypeName();
  }
}

// Here the members are switched through the generated accessors; the last check does the same
// through the parser.
TEST(ZizudRenderWire, OneofMembersReplaceEachOther) {
  r12::ToRender12ZizudDebugMessageRequest debug;
  debug.mutable_error_info()->set_code(1);
  // Asking for warn_info already destroys error_info along with its code 1. A pointer kept from
  // mutable_error_info() would be dangling after this line.
  debug.mutable_warn_info()->set_code(2);
  EXPECT_EQ(debug.debug_message_12_case(), r12::ToRender12ZizudDebugMessageRequest::kWarnInfo);
  EXPECT_FALSE(debug.has_error_info());

  r22::ToRender22OnDeviceStateChangedRequest device;
  device.mutable_audio_device();
  // Calling the mutable accessor is enough to select a member, even with no field set in it. It
  // must not be used just to look at a value, since it would drop the audio member held until now.
  device.mutable_video_device();
  EXPECT_EQ(device.media_device_one_of_state_case(), r22::ToRender22OnDeviceStateChangedRequest::kVideoDevice);

  r27::ToRender27OnConnectionStateChangedRequest connection;
  connection.mutable_changed_info();
  // The plain and the extended form exclude each other; moving to the extended one doesn't carry
  // over anything stored in changed_info.
  connection.mutable_changed_info_ex();
  EXPECT_EQ(connection.connection_info_case_case(), r27::ToRender27OnConnectionStateChangedRequest::kChangedInfoEx);

  // Two empty members, audio at field 2 and video at field 3. A length of zero still selects the
  // member, and the video status comes last.
  const auto status = parsed_partial<r25::ToRender25OnRemoteMediaStatusRequest>("12 00 1a 00");
  EXPECT_EQ(status.remote_case_media_status_case(), r25::ToRender25OnRemoteMediaStatusRequest::kRemoteVideoFieldStatus);
}

// Goes through the fields by reflection instead of naming them, first building one complete
// message and then leaving out one field at a time. A field made optional in the schema fails the
// test and is reported by name.
TEST(ZizudRenderWire, CommunicationStatusNeedsEveryOneOfItsFields) {
  r24::ToRender24OnCommunicationStatusRequest full;
  const auto* descriptor = full.GetDescriptor();
  const auto* reflection = full.GetReflection();
  // Stops the test when a field is added or removed, so such a change has to be confirmed here. It
  // also keeps a mismatched descriptor from reaching the loops.
  ASSERT_EQ(descriptor->field_count(), 33);
  // The index follows the order of declaration, not the field number: field 42, for instance, is
  // not at index 42 in a message of 33 fields.
  for (int index = 0; index < descriptor->field_count(); ++index) {
    const auto* field = descriptor->field(index);
    // A reflection setter must match the type of the field, or the library aborts the program. The
    // last branch takes anything that is neither double nor uint32 as int32, so a field of another
    // type needs a branch of its own.
    if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_DOUBLE) {
      reflection->SetDouble(&full, field, 0.25);
    } else if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_UINT32) {
      reflection->SetUInt32(&full, field, 1);
    } else {
      reflection->SetInt32(&full, field, -1);
    }
  }
  // The loop below provokes one failed strict parse per field, and each would otherwise write an
  // error to the log.
  const google::protobuf::LogSilencer quiet_missing_field_reports;
  // The complete message must pass first. Without this check the failures in the loop could come
  // from some other missing field and would prove nothing.
  EXPECT_TRUE(r24::ToRender24OnCommunicationStatusRequest().ParseFromString(full.SerializeAsString()));
  for (int index = 0; index < descriptor->field_count(); ++index) {
    // A new copy for each round keeps exactly one field missing. Clearing fields in the same
    // object would add up, and from the second round on the failure would no longer point to one
    // field.
    auto lacking = full;
    reflection->ClearField(&lacking, descriptor->field(index));
    // The partial serializer is needed because the copy is incomplete on purpose. The strict check
    // under test is the one made by the parser.
    EXPECT_FALSE(r24::ToRender24OnCommunicationStatusRequest().ParseFromString(lacking.SerializePartialAsString()))
        << descriptor->field(index)->name();
  }
}

// Speakers are a list in which a user may appear twice, and the receiver sees the sender's order.
TEST(ZizudRenderWire, VolumeReportKeepsSpeakerOrderAndRepetitions) {
  r17::ToRender17OnAudioVolumeIndicationRequest report;
  for (const std::uint32_t user : {9u, 3u, 9u}) {
    // The report owns the speaker; the pointer is used just to fill it within this round.
    auto* speaker = report.add_speaker_info_vec();
    speaker->set_user_id(user);
    speaker->set_volume(user * 10);
    speaker->set_activity_state(0);
    // Dividing by 2.0 keeps the fraction: user 9 gives 4.5, where an integer division would give
    // 4. Halves are exact in binary, so the comparison at the end needs no tolerance.
    speaker->set_voice_pitch(user / 2.0);
  }
  report.set_total_volume(7);
  r17::ToRender17OnAudioVolumeIndicationRequest back;
  ASSERT_TRUE(back.ParseFromString(report.SerializeAsString()));
  // Guards the indexed reads below against a list that came back shorter.
  ASSERT_EQ(back.speaker_info_vec_size(), 3);
  EXPECT_EQ(back.speaker_info_vec(0).user_id(), 9u);
  EXPECT_EQ(back.speaker_info_vec(1).user_id(), 3u);
  EXPECT_EQ(back.speaker_info_vec(2).user_id(), 9u);
  EXPECT_EQ(back.speaker_info_vec(2).voice_pitch(), 4.5);
}

// Checks requests and responses alike, so that a command can't be added to one side and forgotten
// on the other. The counts fit the numbers in use: 10 to 42 without 39 is 32, and 10 to 28 is 19.
// A new command needs its counts raised here.
TEST(ZizudEnvelopeWire, EveryMemberTravelsUnderItsCommandNumber) {
  using nimbo_proto_test::every_member_round_trips;
  EXPECT_TRUE(every_member_round_trips(envelope_z::CommandToZizudRequest::default_instance(), "to_zizud_request", 32));
  EXPECT_TRUE(
      every_member_round_trips(envelope_z::CommandToZizudResponse::default_instance(), "to_zizud_response", 32));
  EXPECT_TRUE(
      every_member_round_trips(envelope_r::CommandToRenderRequest::default_instance(), "to_render_request", 19));
  EXPECT_TRUE(
      every_member_round_trips(envelope_r::CommandToRenderResponse::default_instance(), "to_render_response", 19));
}

constexpr std::string_view kZizudRequestEnvelope = "command.to_zizud.command_to_zizud.CommandToZizudRequest";
constexpr std::string_view kZizudResponseEnvelope = "command.to_zizud.command_to_zizud.CommandToZizudResponse";
constexpr std::string_view kRenderRequestEnvelope = "command.to_render.command_to_render.CommandToRenderRequest";
constexpr std::string_view kRenderResponseEnvelope = "command.to_render.command_to_render.CommandToRenderResponse";
// The outermost message, which carries one of the four envelopes above: Zizud request and response
// at fields 10 and 11, render request and response at 20 and 21.
constexpr std::string_view kTarget = "command.command_data_to_target.CommandDataToTarget";

// An empty envelope is complete, since a oneof has no required member; a receiver has to handle
// NOT_SET even after a strict parse. Once a member is present, its own required fields count: "62
// 00" fails as a mirror request in the Zizud envelope but passes as a debug message in the render
// envelope.
TEST(ZizudEnvelopeWire, EncodingsAndTheirStrictParse) {
  // The member number is the command number: 38 gives 38 * 8 + 2 = 306, sent as "b2 02". The error
  // text of command 11 has 37 characters, "25" in hex; each wrapping adds a tag and a length byte,
  // giving 39 or "27" and then 41 or "29". The log level at field 9 stands outside the oneof, so
  // it travels beside a member and doesn't replace it.
  check_wire_cases({
      {kZizudRequestEnvelope, "", "", true},
      // The level goes first, at 9, then the member.
      {kZizudRequestEnvelope,
       "a_alloc_rtc_engine_13_request { app_id: \"\" } to_zizud_request_log_level_field { "
       "log_level_to_zizud_request_field: Debug }",
       "4a 02 08 05 6a 02 0a 00", true},
      {kZizudRequestEnvelope, "to_zizud_request_log_level_field {}", "4a 00", false},
      {kZizudRequestEnvelope, "a_set_video_mirror_12_request {}", "62 00", false},
      {kZizudResponseEnvelope,
       "a_debug_message_11_response { failed_zizud_11_response { debug_message: "
       "\"to_zizud_request.from_proto_slice err\" } }",
       "5a 29 12 27 0a 25 74 6f 5f 7a 69 7a 75 64 5f 72 65 71 75 65 73 74 2e 66 72 6f 6d 5f 70 72 6f 74 6f 5f 73 "
       "6c 69 63 65 20 65 72 72",
       true},
      {kZizudResponseEnvelope, "a_free_zizud_live_engine_38_response { success_zizud_38_response {} }",
       "b2 02 02 2a 00", true},
      {kRenderRequestEnvelope, "", "", true},
      {kRenderRequestEnvelope, "r_display_message_10_request {}", "52 00", false},
      {kRenderRequestEnvelope, "r_on_permission_error_11_request { permission_data_field: Camera }", "5a 02 08 02",
       true},
      {kRenderRequestEnvelope, "r_on_permission_error_11_request {}", "5a 00", false},
      {kRenderRequestEnvelope, "r_zizud_debug_message_12_request {}", "62 00", true},
      {kRenderRequestEnvelope, "r_on_user_joined_channel_15_request { user_id: 1 elapsed_ms: 2 }", "7a 04 08 01 10 02",
       true},
      {kRenderRequestEnvelope, "r_on_user_offline_16_request {}", "82 01 00", false},
      {kRenderRequestEnvelope, "r_on_audio_volume_indication_17_request { total_volume: 0 }", "8a 01 02 18 00", true},
      {kRenderRequestEnvelope, "r_on_effect_changed_28_request {}", "e2 01 00", true},
      {kRenderResponseEnvelope, "r_on_effect_changed_28_response { success_render_28_response {} }", "e2 01 02 0a 00",
       true},
      {kTarget, "to_zizud_request_data {}", "52 00", true},
      {kTarget, "to_zizud_response_data {}", "5a 00", true},
      {kTarget, "to_render_request_data {}", "a2 01 00", true},
      {kTarget, "to_render_response_data {}", "aa 01 00", true},
  });
}

// The numbering has a gap between 38 and 40. A command sent under 39 parses without error but
// selects no member.
TEST(ZizudEnvelopeWire, NumberThirtyNineIsNoMember) {
  // "ba 02" is 58 + 2 * 128 = 314 = 39 * 8 + 2, a field with a length, here zero.
  const auto request = parsed_partial<envelope_z::CommandToZizudRequest>("ba 02 00");
  EXPECT_EQ(request.to_zizud_request_case(), envelope_z::CommandToZizudRequest::TO_ZIZUD_REQUEST_NOT_SET);
  EXPECT_EQ(encoded(request), "ba 02 00");
  // Asks the schema itself, so the test also fails if 39 is declared later as a field outside the
  // oneof, which the case check alone would not notice.
  EXPECT_EQ(envelope_z::CommandToZizudRequest::descriptor()->FindFieldByNumber(39), nullptr);
}

// Covers replacement at two levels: among the commands inside an envelope, and among the envelopes
// inside the target message.
TEST(ZizudEnvelopeWire, SettingAMemberReplacesTheOneHeld) {
  envelope_r::CommandToRenderRequest event;
  event.mutable_r_display_message_10_request()->set_display_message("a");
  // Selecting the join event discards the display message with its text "a". An envelope holds one
  // event, so a sender needs a new envelope for each.
  event.mutable_r_on_join_channel_13_request();
  EXPECT_EQ(event.to_render_request_case(), envelope_r::CommandToRenderRequest::kROnJoinChannel13Request);
  EXPECT_FALSE(event.has_r_display_message_10_request());

  envelope_z::CommandToZizudResponse answer;
  // Builds a success answer two levels down; the engine pointer 5 is lost when the next line
  // selects the answer of another command.
  answer.mutable_a_alloc_rtc_engine_13_response()->mutable_success_zizud_13_response()->set_engine_ptr(5);
  answer.mutable_a_debug_message_11_response()->mutable_failed_zizud_11_response()->set_debug_message("x");
  EXPECT_EQ(answer.to_zizud_response_case(), envelope_z::CommandToZizudResponse::kADebugMessage11Response);

  // The assignment below copies the answer into the target, which then holds its own version.
  // Later changes to the target leave the answer itself untouched.
  target::CommandDataToTarget routed;
  *routed.mutable_to_zizud_response_data() = answer;
  // Selecting the render request drops the copied Zizud response: requests and responses for both
  // targets share one oneof, so a target message carries a single direction at a time.
  routed.mutable_to_render_request_data();
  EXPECT_EQ(routed.to_target_data_case(), target::CommandDataToTarget::kToRenderRequestData);
}

}  // namespace
