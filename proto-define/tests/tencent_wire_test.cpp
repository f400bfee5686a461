// How Tencent live commands and Tencent render events travel and read: their wire encodings,
// declared defaults, closed enumerations, unknown numbers, oneof replacement and deep copies.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "proto_google_nimbo/command/to_tencent_live/command_to_tencent_live.pb.h"
#include "proto_google_nimbo/command/to_tencent_render/command_to_tencent_render.pb.h"
#include "support/schema_test_support.hpp"

namespace {

namespace gp = google::protobuf;
using nimbo_proto_test::from_hex;
using nimbo_proto_test::new_schema_message;
using nimbo_proto_test::WireCase;

// Full names of the messages, without their Request or Response suffix.
#define LIVE "command.to_tencent_live."
// These macros expand to string literals, which the compiler joins with the literal that follows.
// The trailing dot lets a package name come next, so RENDER_10 "Request" gives one full message
// name. They can't be replaced by string_view constants without changing the rows that rely on
// this joining.
#define RENDER "command.to_tencent_render."
// The part before the dot is the last piece of the package and equals the file stem; the part
// after it begins the type name. A misspelling still compiles and shows up when the message is
// looked up at run time.
#define LIVE_11 LIVE "to_tencent_live_11_alloc_tencent_live_engine.ToTencentLive11AllocTencentLiveEngine"
// The operations of this command are members of a oneof, and an empty one still leaves a trace:
// start_data_local_preview is written as 1a 00, key 3 with length 0. Without those two bytes a
// receiver could not tell which operation was meant.
#define LIVE_12 LIVE "to_tencent_live_12_change_video_view_state.ToTencentLive12ChangeVideoViewState"
// Keys up to field 15 fit in one byte, higher ones need two. Stopping the local audio is member 11
// with key 5a, while stopping the system loop back is member 19: 19 * 8 + 2 is 154, written as 9a
// 01.
#define LIVE_13 LIVE "to_tencent_live_13_change_audio_state.ToTencentLive13ChangeAudioState"
// The mute flags are required, so false is written too. For the form that mutes all remote streams
// this gives 32 02 18 00: member 6, two bytes long, holding field 3 with value 0.
#define LIVE_14 LIVE "to_tencent_live_14_mutable_video_stream.ToTencentLive14MutableVideoStream"
// The response uses 5 for Success and 6 for Failed, so its keys are 2a and 32 where the other live
// responses have 0a and 12. Bytes under 1 or 2 are kept as unknown fields and select neither
// outcome, as the parse cases show.
#define LIVE_15 LIVE "to_tencent_live_15_alloc_shared_memory_tencent.ToTencentLive15AllocSharedMemoryTencent"
// Lengths nest in the enter form. The room parameters take twelve bytes (0c), their key and length
// add two, and the scene adds two more, so the outer length is sixteen (10). Leaving out the role
// removes two bytes from both lengths and makes the strict parse fail, because the role is
// required despite its default.
#define LIVE_18 LIVE "to_tencent_live_18_room_enter_leave_tencent.ToTencentLive18RoomEnterLeaveTencent"
// Stop, pause and resume have no fields and travel as a key with length 0. The start form differs:
// an empty one fails the strict parse.
#define LIVE_19 LIVE "to_tencent_live_19_screen_capture_tencent.ToTencentLive19ScreenCaptureTencent"
// Sizes are 64 bits wide. The width 4294967296 is 2 to the power of 32 and needs five varint
// bytes, 80 80 80 80 10, where a 32-bit field would lose it.
#define LIVE_20 LIVE "to_tencent_live_20_screen_source_capture_tencent.ToTencentLive20ScreenSourceCaptureTencent"
#define LIVE_21 LIVE "to_tencent_live_21_get_device_list_tencent.ToTencentLive21GetDeviceListTencent"
// The device type stands beside the operation and is required with each of them. Writing it out is
// needed even for the first enumeration value, since a request that relies on the default fails
// the strict parse.
#define LIVE_22 LIVE "to_tencent_live_22_current_device_info_tencent.ToTencentLive22CurrentDeviceInfoTencent"
// The number inside a member name is its field number: set_all_music_volume_15_data has key 7a,
// and set_music_publish_volume_16_data is the first of these to need two bytes, 82 01. Speeds are
// floats, so the rate 1 is written as four little-endian bytes, 00 00 80 3f.
#define LIVE_23 LIVE "to_tencent_live_23_effect_playing.ToTencentLive23EffectPlaying"
// Member names carry their field numbers here as well. Number 10 gives key 52, and number 32 gives
// 32 * 8 + 2 = 258, written as 82 02.
#define LIVE_24 LIVE "to_tencent_live_24_instance_config.ToTencentLive24InstanceConfig"
// This request names its engine by a bare handle at field 1, not by the record, so its bytes start
// with 08 01. The answer to an operation sits under the same number as the request: a delete is 11
// in both and a status query 12.
#define LIVE_25 LIVE "to_tencent_live_25_instance_expand.ToTencentLive25InstanceExpand"
#define LIVE_ENVELOPE LIVE "command_to_tencent_live.CommandToTencentLive"
// The text rows name the record first, but the serializer writes fields by number, so
// display_message at field 1 comes before the record at 11.
#define RENDER_10 RENDER "to_tencent_render_10_display_message.ToTencentRender10DisplayMessage"
// Error and warning share one oneof, at fields 2 and 3, and the message text is required beside
// them. A row with neither code passes the strict parse, while one with a code but no text does
// not.
#define RENDER_11 RENDER "to_tencent_render_11_on_tencent_live_anomalous.ToTencentRender11OnTencentLiveAnomalous"
// A result member can be present and empty. For entering, 1a 00 is complete; for leaving, 22 00
// fails the strict parse because the reason is required.
#define RENDER_12 RENDER "to_tencent_render_12_on_room_event.ToTencentRender12OnRoomEvent"
#define RENDER_13 RENDER "to_tencent_render_13_on_room_user_event.ToTencentRender13OnRoomUserEvent"
// The flag `available` is required, so false is written as 38 00. Leaving it out is not the same
// as sending false: it makes the strict parse fail.
#define RENDER_14 \
  RENDER "to_tencent_render_14_on_remote_user_publish_changed.ToTencentRender14OnRemoteUserPublishChanged"
#define RENDER_15 RENDER "to_tencent_render_15_on_first_frame_state.ToTencentRender15OnFirstFrameState"
#define RENDER_16 RENDER "to_tencent_render_16_on_audio_video_state_changed.ToTencentRender16OnAudioVideoStateChanged"
// Floats take a four-byte wire form. Field 8 has key 8 * 8 + 5 = 69, which is 45, and the value
// 0.5 follows as 00 00 00 3f. The round trip of -1 is a varint and takes ten bytes.
#define RENDER_17 RENDER "to_tencent_render_17_on_quality_statistic.ToTencentRender17OnQualityStatistic"
#define RENDER_18 RENDER "to_tencent_render_18_on_cloud_connected.ToTencentRender18OnCloudConnected"
// The member for the microphone is empty, and so is the desktop notice in one row, yet both parse.
// In the volume row the user id is left out, so the entry starts at its second field and the
// reader sees an empty id.
#define RENDER_19 \
  RENDER "to_tencent_render_19_on_tencent_device_state_changed.ToTencentRender19OnTencentDeviceStateChanged"
#define RENDER_20 RENDER "to_tencent_render_20_on_screen_capture_event.ToTencentRender20OnScreenCaptureEvent"
// Starting with this event the record sits at field 7. The members have higher numbers, so here it
// is written in front of them and not at the end.
#define RENDER_21 RENDER "to_tencent_render_21_on_effect_event.ToTencentRender21OnEffectEvent"
#define RENDER_22 RENDER "to_tencent_render_22_on_media_stream_event.ToTencentRender22OnMediaStreamEvent"
// An envelope request with nothing set is valid and takes no bytes. Required fields are checked
// within the member that is present: a Failed answer without its text makes the whole envelope
// fail the strict parse.
#define RENDER_ENVELOPE RENDER "command_to_tencent_render.CommandToTencentRender"
// The single type behind the engine record, used by live and render alike although it is declared
// in a live response.
#define ENGINE_RECORD LIVE_11 "Response.RequestEnginePointer"
// Ends at the enclosing message, so a row adds the nested type with its leading dot, as in
// ".TencentVideoLayout".
#define LIVE_24_PUBLISH LIVE_24 "Request.StartPublishMediaStreamMessage"

// The engine record {1, 0}, in text and as written under field 1, 11 and 7.
#define RECORD "engine_pointer_info { engine_pointer: 1 instance_index: 0 } "
// Key 0a is field 1 with a length, 1 * 8 + 2. Four bytes follow: 08 01 for the pointer 1 and 10 00
// for the index 0. The zero is written because the field was set. The trailing space lets more
// bytes follow directly.
#define RECORD_AT_1 "0a 04 08 01 10 00 "
// 11 * 8 + 2 is 90, which is 5a. Here the space stands in front, because this record is appended
// after lower-numbered fields.
#define RECORD_AT_11 " 5a 04 08 01 10 00"
// 7 * 8 + 2 is 58, which is 3a. As with field 1, the bytes of the member follow it.
#define RECORD_AT_7 "3a 04 08 01 10 00 "
// The ten-byte varint with all 64 bits set: nine bytes carry seven bits each, 63 in total, and the
// final 01 adds the last. Negative enumeration and int32 values are extended to 64 bits before
// writing, so -1 looks the same as the largest uint64, which the engine pointer row uses. It has
// no spaces at its ends; rows add them.
#define MINUS_ONE "ff ff ff ff ff ff ff ff ff 01"

// ---------------------------------------------------------------------------------------------
// Encodings: each case builds a message from text, compares its bytes and checks whether the
// strict parse of those bytes succeeds.

const WireCase kLiveCases[] = {
    // The engine record writes its index even at the default, and needs it.
    {ENGINE_RECORD, "engine_pointer: 1 instance_index: 0", "08 01 10 00", true},
    {ENGINE_RECORD, "engine_pointer: 1", "08 01", false},
    {ENGINE_RECORD, "engine_pointer: 18446744073709551615 instance_index: 0", "08 " MINUS_ONE " 10 00", true},
    // Envelope: command 10 alone, with its level first, and with a level message lacking its level.
    {LIVE "to_tencent_live_10_get_version.ToTencentLive10GetVersionRequest", "", "", true},
    {LIVE_ENVELOPE "Request", "a_get_version_10_request {}", "52 00", true},
    {LIVE_ENVELOPE "Request",
     "a_get_version_10_request {} to_tencent_live_request_log_level_field { log_level_to_tencent_live_request_field: "
     "Info }",
     "4a 02 08 04 52 00", true},
    {LIVE_ENVELOPE "Request", "to_tencent_live_request_log_level_field {}", "4a 00", false},
    {LIVE_ENVELOPE "Request", "a_get_tencent_version_27_request { " RECORD "}", "da 01 06 " RECORD_AT_1, true},
    // Deprecated answer fields still travel.
    {LIVE_11 "Response",
     "success_tencent_live_11_response { engine_pointer: 7 build_version_message_deprecated: \"v\" }",
     "0a 05 08 07 12 01 76", true},
    {LIVE "to_tencent_live_27_get_tencent_version.ToTencentLive27GetTencentVersionResponse",
     "success_tencent_live_27_response { tencent_version: \"9\" }", "0a 03 12 01 39", true},
    // Command 12: an empty operation still marks its case; a stream type of -1 takes ten bytes.
    {LIVE_12 "Request", RECORD "start_data_local_preview {}", RECORD_AT_1 "1a 00", true},
    {LIVE_12 "Request.StartRemoteView", "user_id: \"u\" remote_stream_type: TRTCVideoStreamTypeUnknown",
     "0a 01 75 10 " MINUS_ONE, true},
    {LIVE_12 "Request", RECORD "set_data_local_render_parameter { rotation_data: TRTCVideoRotation0 }",
     RECORD_AT_1 "12 02 08 00", false},
    // Command 13: the empty stop forms, and a member above 15 with its two-byte key.
    {LIVE_13 "Request", RECORD "stop_data_local_audio {}", RECORD_AT_1 "5a 00", true},
    {LIVE_13 "Request", RECORD "stop_data_system_audio_loop_back {}", RECORD_AT_1 "9a 01 00", true},
    {LIVE_13 "Request", RECORD "set_data_system_audio_loop_back_volume { system_loop_back_volume: 10 }",
     RECORD_AT_1 "a2 01 02 10 0a", true},
    {LIVE_13 "Request", RECORD "start_data_local_audio {}", RECORD_AT_1 "52 00", false},
    // Command 14: an empty Success, and the mute forms with their defaults written.
    {LIVE_14 "Response", "success_tencent_live_14_response {}", "0a 00", true},
    {LIVE_14 "Request.MuteLocalVideo", "video_stream_type_local: TRTCVideoStreamTypeUnknown should_mute: false",
     "08 " MINUS_ONE " 10 00", true},
    {LIVE_14 "Request", RECORD "mute_data_all_remote_video_stream { mute_all_remote: false }",
     RECORD_AT_1 "32 02 18 00", true},
    // Command 15 answers under 5 and 6.
    {LIVE_15 "Response", "success_tencent_live_15_response { reader_insert_result { error_message: \"x\" } }",
     "2a 05 1a 03 32 01 78", true},
    {LIVE_15 "Response", "failed_tencent_live_15_response { debug_message: \"e\" }", "32 03 0a 01 65", true},
    // Command 18: the leave form, and the enter form as the page's join workflow sends it.
    {LIVE_18 "Request", RECORD "leave_room_parameter_field {}", RECORD_AT_1 "1a 00", true},
    {LIVE_18 "Request",
     RECORD
     "enter_room_parameter_field { enter_room_parameter { sdk_app_id: 1 user_id: \"u\" user_sig: \"\" string_room_id: "
     "\"r\" role_field: TRTCRoleAnchor } enter_room_scene: TRTCAppSceneVideoCall }",
     RECORD_AT_1 "12 10 0a 0c 10 01 1a 01 75 22 00 32 01 72 38 14 10 00", true},
    {LIVE_18 "Request",
     RECORD
     "enter_room_parameter_field { enter_room_parameter { sdk_app_id: 1 user_id: \"u\" user_sig: \"\" string_room_id: "
     "\"r\" } enter_room_scene: TRTCAppSceneVideoCall }",
     RECORD_AT_1 "12 0e 0a 0a 10 01 1a 01 75 22 00 32 01 72 10 00", false},
    // Command 19's forms without fields.
    {LIVE_19 "Request", RECORD "stop_data_screen_capture {}", RECORD_AT_1 "1a 00", true},
    {LIVE_19 "Request", RECORD "pause_data_screen_capture {}", RECORD_AT_1 "22 00", true},
    {LIVE_19 "Request", RECORD "resume_data_screen_capture {}", RECORD_AT_1 "2a 00", true},
    {LIVE_19 "Request.TencentStartScreenCapture", "", "", false},
    // Command 20: sizes beyond 32 bits, and a Success with an empty list.
    {LIVE_20 "Request.TencentSize", "width: 4294967296 height: 0", "08 80 80 80 80 10 10 00", true},
    {LIVE_20 "Request.TencentOrigin", "x: 1 y: 2", "20 01 28 02", true},
    {LIVE "to_tencent_live_20_screen_source_capture_tencent.ToTencentLive20ScreenSourceCaptureTencentResponse",
     "success_tencent_live_20_response { screen_data_capture_source_array {} }", "0a 02 0a 00", true},
    // Commands 21 and 22: empty answers and reads, and required values equal to their defaults.
    {LIVE_21 "Response", "success_tencent_live_21_response {}", "0a 00", true},
    {LIVE_22 "Request", RECORD "device_type_enum_field: TXMediaDeviceTypeMic current_data_message_device_info {}",
     RECORD_AT_1 "10 00 22 00", true},
    {LIVE_22 "Request", RECORD "device_type_enum_field: TXMediaDeviceTypeMic get_data_current_device_volume {}",
     RECORD_AT_1 "10 00 32 00", true},
    {LIVE_22 "Request", RECORD "device_type_enum_field: TXMediaDeviceTypeUnknown get_data_current_device_mute_state {}",
     RECORD_AT_1 "10 " MINUS_ONE " 42 00", true},
    {LIVE_22 "Request", RECORD "get_data_current_device_mute_state {}", RECORD_AT_1 "42 00", false},
    {LIVE_22 "Request.SetCurrentDeviceMuteState", "mute_state: false", "08 00", true},
    {LIVE_22 "Request.SetCurrentDeviceVolumeMessage", "device_volume: 0", "08 00", true},
    {LIVE_22 "Request.SetCurrentDeviceMessageInfo", "device_id: \"\"", "1a 00", true},
    // Command 23: member keys, float speeds, the second field at 6, and defaults that are not written.
    {LIVE_23 "Request", RECORD "set_all_music_volume_15_data { music_volume: 60 }", RECORD_AT_1 "7a 02 08 3c", true},
    {LIVE_23 "Request", RECORD "set_music_publish_volume_16_data { music_id: 1 music_volume: 60 }",
     RECORD_AT_1 "82 01 04 08 01 10 3c", true},
    {LIVE_23 "Request",
     RECORD
     "preload_music_25_data { music_info { music_id: 1 music_path: \"m\" loop_count: 0 publish: false is_short_file: "
     "false start_time_ms: 0 end_time_ms: 0 } }",
     RECORD_AT_1 "ca 01 11 0a 0f 08 01 12 01 6d 18 00 20 00 28 00 30 00 38 00", true},
    {LIVE_23 "Request.SetMusicSpeedRate", "music_id: 1 music_speed_rate: 1", "08 01 15 00 00 80 3f", true},
    {LIVE_23 "Request.SetMusicScratchSpeedRate", "music_id: 1 scratch_speed_rate: 1", "08 01 35 00 00 80 3f", true},
    {LIVE_23 "Request.SetMusicToPosition", "music_id: 1 position_time_ms: 5", "08 01 30 05", true},
    {LIVE_23 "Request.MusicObserver", "music_id: -1", "08 " MINUS_ONE, true},
    {LIVE_23 "Request.SetAllMusicVolume", "", "", false},
    // Command 24: member keys, the role record, an unknown fixed stream and an unset encoder.
    {LIVE_24 "Request", RECORD "switch_role_field_10_data { role: TRTCRoleAnchor }", RECORD_AT_1 "52 02 10 14", true},
    {LIVE_24 "Request.SwitchRoleConfig", "role: TRTCRoleAnchor", "10 14", true},
    {LIVE_24 "Request",
     RECORD "switch_room_field_12_data { switching_room_info { room_id_number: 7 } user_sig_data: \"\" }",
     RECORD_AT_1 "62 06 0a 02 28 07 12 00", true},
    {LIVE_24 "Request", RECORD "stop_publish_media_stream_field_32_data { task_id: \"t\" }",
     RECORD_AT_1 "82 02 03 0a 01 74", true},
    {LIVE_24 "Request",
     RECORD "set_default_receive_stream_mode_field_40_data { auto_receive_audio: true auto_receive_video: false }",
     RECORD_AT_1 "c2 02 04 10 01 18 00", true},
    {LIVE_24 "Request", RECORD "start_publish_media_stream_field_30_data {}", RECORD_AT_1 "f2 01 00", false},
    {LIVE_24 "Request", RECORD "update_publish_media_stream_field_31_data { task_id: \"t\" }",
     RECORD_AT_1 "fa 01 03 0a 01 74", false},
    {LIVE_24_PUBLISH ".TencentVideoLayout", "fixed_video_stream_type: TRTCVideoStreamTypeUnknown", "38 " MINUS_ONE,
     false},
    {LIVE_24_PUBLISH ".TencentEncodeParameter", "", "", false},
    {LIVE_24_PUBLISH ".TencentPublishTarget", "publish_mode: T_RTCPublishModeUnknown", "08 00", true},
    // Command 25: unpacked indexes, the status request, and an answer under the request's number.
    {LIVE_25 "Request.TencentInstanceDeleteRequest", "delete_index: 0 delete_index: 3", "10 00 10 03", true},
    {LIVE_25 "Request", "engine_pointer: 1 instance_status_request_12_data {}", "08 01 62 00", true},
    {LIVE_25 "Request", "instance_status_request_12_data {}", "62 00", false},
    {LIVE_25 "Response",
     "success_tencent_live_25_response { instance_delete_response_11_data { delete_result_list: 0 delete_result_list: "
     "3 } }",
     "0a 06 5a 04 08 00 08 03", true},
    {LIVE_25 "Response",
     "success_tencent_live_25_response { instance_status_response_12_data { status_result_list { engine_pointer: 1 } } "
     "}",
     "0a 06 62 04 0a 02 08 01", false},
};

// A false in the last column means that the bytes are still compared and that a required field is
// missing somewhere in the message. Lengths can be checked by hand: leaving a room with reason -1
// is 22 0b 28 and ten more bytes, where 0b is eleven, the key 28 plus the ten-byte value. A new
// row for events 10 to 20 ends with RECORD_AT_11, one for 21 or 22 starts with RECORD_AT_7.
const WireCase kRenderCases[] = {
    // Event 10: field 1 is written before the record at 11.
    {RENDER_10 "Request", RECORD "display_message: \"a\"", "0a 01 61" RECORD_AT_11, true},
    {RENDER_10 "Request", "display_message: \"a\"", "0a 01 61", false},
    // Event 11: error and warning codes, a negative code of ten bytes, and the one positive error.
    {RENDER_11 "Request", RECORD "error_code: ERR_SCREEN_SHARE_OCCUPIED_BY_OTHER anomalous_message: \"m\"",
     "10 80 e3 f9 ff ff ff ff ff ff 01 2a 01 6d" RECORD_AT_11, true},
    {RENDER_11 "Request", RECORD "error_code: ERR_UNKNOWN anomalous_message: \"m\"", "10 01 2a 01 6d" RECORD_AT_11,
     true},
    {RENDER_11 "Request", RECORD "warn_code: WARNING_ONLY_IN_PROTO anomalous_message: \"m\"",
     "18 01 2a 01 6d" RECORD_AT_11, true},
    {RENDER_11 "Request", RECORD "error_code: ERR_NULL anomalous_message: \"m\"", "10 00 2a 01 6d" RECORD_AT_11, true},
    {RENDER_11 "Request", RECORD "anomalous_message: \"m\"", "2a 01 6d" RECORD_AT_11, true},
    {RENDER_11 "Request", RECORD "error_code: ERR_FAILED", "10 " MINUS_ONE RECORD_AT_11, false},
    // Event 12: a success that took 0 ms is present; a negative leaving reason takes ten bytes.
    {RENDER_12 "Request", RECORD "enter_room_data { elapsed_time_ms_enter_room: 0 }", "1a 02 18 00" RECORD_AT_11, true},
    {RENDER_12 "Request", RECORD "enter_room_data {}", "1a 00" RECORD_AT_11, true},
    {RENDER_12 "Request", RECORD "exit_room_data { exit_room_reason: -1 }", "22 0b 28 " MINUS_ONE RECORD_AT_11, true},
    {RENDER_12 "Request", RECORD "exit_room_data {}", "22 00" RECORD_AT_11, false},
    // Events 13 and 14: empty markers, and `available` written although it is false.
    {RENDER_13 "Request", RECORD "enter_user_room_data {} room_user_id: \"u\"", "1a 00 32 01 75" RECORD_AT_11, true},
    {RENDER_14 "Request", RECORD "video_data_publish {} stream_user_id: \"u\" available: false",
     "0a 00 32 01 75 38 00" RECORD_AT_11, true},
    {RENDER_14 "Request", RECORD "video_data_publish {} stream_user_id: \"u\"", "0a 00 32 01 75" RECORD_AT_11, false},
    // Events 15 and 16.
    {RENDER_15 "Request", RECORD "audio_data_local_send_first {}", "2a 00" RECORD_AT_11, true},
    {RENDER_15 "Request.VideoLocalSendFirstFrame", "video_data_local_send_stream_type: TRTCVideoStreamTypeBig", "10 00",
     true},
    {RENDER_16 "Request.RemoteAudioStateUpdate",
     "audio_video_status_type: TRTCAVStatusPlaying audio_video_changed_reason: TRTCAVStatusChangeReasonInternal",
     "10 01 18 00", true},
    // Event 17: a speed test with its floats and a negative round trip; the report precedes the record.
    {RENDER_17 "Request.TencentSpeedTestResult",
     "success: true errMsg: \"\" ip: \"\" quality: TRTCQuality_Good upLostRate: 0.5 downLostRate: 0 rtt: -1 "
     "availableUpBandwidth: 0 availableDownBandwidth: 0",
     "20 01 2a 00 32 00 38 02 45 00 00 00 3f 4d 00 00 00 00 50 " MINUS_ONE " 58 00 60 00", true},
    {RENDER_17 "Request",
     RECORD "tencent_data_statistic { appCpu: 0 systemCpu: 0 upLoss: 0 downLoss: 0 rtt: 0 gatewayRtt: 0 sentBytes: 0 "
            "receivedBytes: 0 }",
     "22 10 18 00 20 00 28 00 30 00 38 00 40 00 48 00 50 00" RECORD_AT_11, true},
    // Event 18's markers.
    {RENDER_18 "Request", RECORD "cloud_data_connect_lost {}", "1a 00" RECORD_AT_11, true},
    {RENDER_18 "Request", RECORD "cloud_data_try_reconnect {}", "22 00" RECORD_AT_11, true},
    {RENDER_18 "Request", RECORD "cloud_data_connect_recovery {}", "2a 00" RECORD_AT_11, true},
    // Event 19: markers, an empty desktop notice, entries without a user id, and its empty answer.
    {RENDER_19 "Request", RECORD "camera_data_state_ready {}", "1a 00" RECORD_AT_11, true},
    {RENDER_19 "Request", RECORD "micro_data_phone_ready {}", "22 00" RECORD_AT_11, true},
    {RENDER_19 "Request", RECORD "desktop_data_state {}", "32 00" RECORD_AT_11, true},
    {RENDER_19 "Request", RECORD "user_data_voice_volume { user_volume_array { volume: 3 vad: 0 } totalVolume: 9 }",
     "2a 08 12 04 18 03 20 00 20 09" RECORD_AT_11, true},
    {RENDER_19 "Request.DesktopState.DeviceStateChanged",
     "device_id: \"d\" device_type: TXMediaDeviceTypeUnknown device_state: TXMediaDeviceStateAdd",
     "0a 01 64 10 " MINUS_ONE " 18 00", true},
    {RENDER_19 "Response", "success_render_19_response {}", "0a 00", true},
    // Event 20 keeps its record at 11, events 21 and 22 at 7.
    {RENDER_20 "Request", RECORD "screen_data_capture_started {}", "2a 00" RECORD_AT_11, true},
    {RENDER_20 "Request", RECORD "screen_data_capture_covered_only_win {}", "4a 00" RECORD_AT_11, true},
    {RENDER_20 "Request", RECORD "screen_data_capture_paused { reason: -1 }", "32 0b 08 " MINUS_ONE RECORD_AT_11, true},
    {RENDER_21 "Request", RECORD "on_complete_14_data { music_id: 1 error_code: 0 }", RECORD_AT_7 "72 04 28 01 30 00",
     true},
    {RENDER_21 "Request.OnStart", "music_id: 1 error_code: 0", "08 01 18 00", true},
    {RENDER_21 "Request.OnPlayProcess", "music_id: 1 current_position_ms: 4294967296 duration_position_ms: 0",
     "08 01 10 80 80 80 80 10 18 00", true},
    {RENDER_22 "Request", RECORD "on_switch_room_20_data { error_code: ERR_NULL }", RECORD_AT_7 "a2 01 02 08 00", true},
    {RENDER_22 "Request", RECORD "on_switch_role_21_data { error_code: ERR_NULL }", RECORD_AT_7 "aa 01 02 08 00", true},
    {RENDER_22 "Request", RECORD "on_switch_role_21_data {}", RECORD_AT_7 "aa 01 00", false},
    {RENDER_22 "Request", RECORD "on_stop_publish_media_stream_12_data { task_id: \"t\" code: -1 message: \"\" }",
     RECORD_AT_7 "62 10 0a 01 74 10 " MINUS_ONE " 1a 00", true},
    // The envelopes: nothing set, and event 11's answer under 11.
    {RENDER_ENVELOPE "Request", "", "", true},
    {RENDER_ENVELOPE "Response", "r_on_tencent_live_anomalous_11_response { success_render_11_response {} }",
     "5a 02 0a 00", true},
    {RENDER_ENVELOPE "Response", "r_display_message_10_response { failed_render_10_response {} }", "52 02 12 00",
     false},
};

// The fixture holds no state. It exists so that both tables can run through the same test body.
class TencentWire : public testing::TestWithParam<WireCase> {};

// Each row is a test of its own, so a failing row does not hide the ones after it. The shortest
// one shows both halves of the check: an empty TencentStartScreenCapture must give no bytes, and
// reading those zero bytes strictly must fail.
TEST_P(TencentWire, EncodesAsExpected) { EXPECT_TRUE(nimbo_proto_test::check_wire_case(GetParam())); }

// The prefixes Live and Render keep the two sets apart. Rows are named by their index, as in
// Live/TencentWire.EncodesAsExpected/0, so a row inserted in the middle renumbers those behind it.
INSTANTIATE_TEST_SUITE_P(Live, TencentWire, testing::ValuesIn(kLiveCases));
INSTANTIATE_TEST_SUITE_P(Render, TencentWire, testing::ValuesIn(kRenderCases));

// ---------------------------------------------------------------------------------------------
// A field that is not set reads its declared default, or the first value of its enumeration.

struct DefaultRead {
  // The full name, with nested types joined by dots, as the schema pool knows it.
  std::string_view message;
  // Has to be a singular field, because the test asks for presence and prints without an index.
  std::string_view field;
  // Enumerations appear by name, booleans as true or false, and strings with their quotes, so an
  // empty string is written here as two quote characters.
  std::string_view value;  // in text format
};

// Names a failing row by message and field, which its index alone would not tell.
void PrintTo(const DefaultRead& read, std::ostream* out) { *out << read.message << "." << read.field; }

// Values come from a declared default, such as 1080 for the encoded width, or else from the zero
// value or the first enumeration value. The first value need not be 0: error_code reads
// ERR_UNKNOWN, which has number 1. Similar fields can differ, so look each one up: mute_remote
// reads true in the audio command 13 and false in the video command 14. A default does not make a
// field optional, as music_volume shows: it reads 60, yet an empty SetAllMusicVolume fails the
// strict parse.
const DefaultRead kDefaultReads[] = {
    {ENGINE_RECORD, "instance_index", "0"},
    {LIVE_12 "Request.SetVideoEncodeParameter", "video_resolution", "TRTCVideoResolution_1920_1080"},
    {LIVE_12 "Request.SetVideoEncodeParameter", "video_resolution_mode", "TRTCVideoResolutionModeLandscape"},
    {LIVE_12 "Request.SetVideoEncodeParameter", "video_fps", "15"},
    {LIVE_12 "Request.SetVideoEncodeParameter", "video_bit_rate", "4096"},
    {LIVE_12 "Request.SetVideoEncodeParameter", "min_video_bit_rate", "512"},
    {LIVE_12 "Request.SetVideoEncodeParameter", "enable_adjust_resolution", "false"},
    {LIVE_12 "Request.SetLocalRenderParameter", "rotation_data", "TRTCVideoRotation0"},
    {LIVE_12 "Request.SetLocalRenderParameter", "fill_mode_data", "TRTCVideoFillMode_Fit"},
    {LIVE_12 "Request.SetLocalRenderParameter", "mirror_data", "TRTCVideoMirrorType_Disable"},
    {LIVE_12 "Request.SetRemoteRenderParameter", "stream_type", "TRTCVideoStreamTypeBig"},
    {LIVE_12 "Request.StartRemoteView", "remote_stream_type", "TRTCVideoStreamTypeBig"},
    {LIVE_12 "Request.StopRemoteView", "stop_remote_stream_type", "TRTCVideoStreamTypeBig"},
    {LIVE_12 "Request.StopAllRemoteView", "stop_all_remote_stream_type", "TRTCVideoStreamTypeBig"},
    {LIVE_13 "Request.StartLocalAudio", "local_audio_quality", "TRTCAudioQualityMusic"},
    {LIVE_13 "Request.MuteLocalAudio", "mute_local", "true"},
    {LIVE_13 "Request.MuteRemoteAudio", "mute_remote", "true"},
    {LIVE_13 "Request.MuteAllRemoteAudio", "mute_all_remote", "true"},
    {LIVE_13 "Request.SetRemoteAudioVolume", "remote_volume", "10"},
    {LIVE_13 "Request.SetAudioCaptureVolume", "capture_volume", "10"},
    {LIVE_13 "Request.SetAudioPlayOutVolume", "play_out_volume", "10"},
    {LIVE_13 "Request.SetSystemAudioLoopBackVolume", "system_loop_back_volume", "10"},
    {LIVE_13 "Request.EnableAudioVolumeEvaluation", "interval", "500"},
    {LIVE_13 "Request.EnableAudioVolumeEvaluation", "enable_vad", "false"},
    {LIVE_14 "Request.MuteLocalVideo", "video_stream_type_local", "TRTCVideoStreamTypeBig"},
    {LIVE_14 "Request.MuteLocalVideo", "should_mute", "false"},
    {LIVE_14 "Request.MuteRemoteVideoStream", "video_stream_type_remote", "TRTCVideoStreamTypeBig"},
    {LIVE_14 "Request.MuteRemoteVideoStream", "mute_remote", "false"},
    {LIVE_14 "Request.MuteAllRemoteVideoStream", "mute_all_remote", "false"},
    {LIVE_18 "Request.TencentRoomParameter", "role_field", "TRTCRoleAnchor"},
    {LIVE_18 "Request.TencentRoomParameter", "sdk_app_id", "0"},
    {LIVE_18 "Request.TencentEnterRoomParameter", "enter_room_scene", "TRTCAppSceneVideoCall"},
    {LIVE_19 "Request.TencentStartScreenCapture", "screen_video_stream_type", "TRTCVideoStreamTypeSub"},
    {LIVE_20 "Response.ScreenCaptureSourceElement", "source_type_enum", "TRTCScreenCaptureSourceTypeUnknown"},
    {LIVE_20 "Request.TencentSize", "width", "0"},
    {LIVE_20 "Request.TencentOrigin", "y", "0"},
    {LIVE_21 "Request", "device_type_field_enum", "TXMediaDeviceTypeUnknown"},
    {LIVE_22 "Request", "device_type_enum_field", "TXMediaDeviceTypeUnknown"},
    {LIVE_23 "Request.StartPlayMusic.MusicInfo", "loop_count", "0"},
    {LIVE_23 "Request.StartPlayMusic.MusicInfo", "publish", "false"},
    {LIVE_23 "Request.StartPlayMusic.MusicInfo", "is_short_file", "false"},
    {LIVE_23 "Request.StartPlayMusic.MusicInfo", "end_time_ms", "0"},
    {LIVE_23 "Request.SetAllMusicVolume", "music_volume", "60"},
    {LIVE_23 "Request.SetMusicPlayOutVolume", "music_volume", "60"},
    {LIVE_23 "Request.SetMusicPitch", "music_pitch", "0"},
    {LIVE_23 "Request.SetMusicSpeedRate", "music_speed_rate", "1"},
    {LIVE_23 "Request.SetMusicScratchSpeedRate", "scratch_speed_rate", "1"},
    {LIVE_23 "Request.SetMusicToPosition", "position_time_ms", "0"},
    {LIVE_24 "Request.SwitchRoleConfig", "role", "TRTCRoleAnchor"},
    {LIVE_24_PUBLISH ".TencentEncodeParameter", "video_encoded_width", "1080"},
    {LIVE_24_PUBLISH ".TencentEncodeParameter", "video_encoded_height", "1920"},
    {LIVE_24_PUBLISH ".TencentEncodeParameter", "video_encoded_fps", "30"},
    {LIVE_24_PUBLISH ".TencentEncodeParameter", "video_encoded_gop", "1"},
    {LIVE_24_PUBLISH ".TencentEncodeParameter", "video_encoded_kbps", "0"},
    {LIVE_24_PUBLISH ".TencentEncodeParameter", "audio_encoded_sample_rate", "48000"},
    {LIVE_24_PUBLISH ".TencentEncodeParameter", "audio_encoded_channel_num", "2"},
    {LIVE_24_PUBLISH ".TencentEncodeParameter", "audio_encoded_kbps", "192"},
    {LIVE_24_PUBLISH ".TencentEncodeParameter", "audio_encoded_codec_type", "1"},
    {LIVE_24_PUBLISH ".TencentPublishTarget", "publish_mode", "T_RTCPublishModeUnknown"},
    {LIVE_24_PUBLISH ".TencentVideoLayout", "fill_mode", "TRTCVideoFillMode_Fill"},
    {LIVE_24_PUBLISH ".TencentVideoLayout", "fixed_video_stream_type", "TRTCVideoStreamTypeUnknown"},
    {LIVE_24_PUBLISH ".TencentVideoLayout", "place_holder_image_url", "\"\""},
    {LIVE_24_PUBLISH ".TencentMixingConfig", "background_color", "0"},
    {LIVE_25 "Request.TencentInstanceExpandRequest", "expand_size", "0"},
    {LIVE_ENVELOPE "Request.ToTencentLiveRequestLevelMessage", "log_level_to_tencent_live_request_field", "Info"},
    {LIVE_ENVELOPE "Response.ToTencentLiveResponseLevelMessage", "log_level_to_tencent_live_response_field", "Info"},
    {RENDER_11 "Request", "error_code", "ERR_UNKNOWN"},
    {RENDER_11 "Request", "warn_code", "WARNING_UNKNOWN"},
    {RENDER_15 "Request.VideoFirstFrame", "video_data_stream_type", "TRTCVideoStreamTypeUnknown"},
    {RENDER_15 "Request.VideoFirstFrame", "video_first_width", "0"},
    {RENDER_16 "Request.RemoteVideoStateUpdate", "remote_video_stream_type", "TRTCVideoStreamTypeUnknown"},
    {RENDER_16 "Request.RemoteVideoStateUpdate", "audio_video_status_type", "TRTCAVStatusUnknown"},
    {RENDER_16 "Request.RemoteVideoStateUpdate", "audio_video_changed_reason", "TRTCAVStatusChangeReasonUnknown"},
    {RENDER_16 "Request.UserVideoSizeChanged", "remote_video_stream_type", "TRTCVideoStreamTypeUnknown"},
    {RENDER_17 "Request.TencentNetworkQuality.TencentNetworkInfoQuality", "enum_info_quality",
     "TRTCQuality_Default_Unknown"},
    {RENDER_17 "Request.TencentSpeedTestResult", "quality", "TRTCQuality_Default_Unknown"},
    {RENDER_17 "Request.TencentStatistic.TencentLocalStatistic", "streamType", "TRTCVideoStreamTypeUnknown"},
    {RENDER_17 "Request.TencentStatistic.TencentRemoteStatistic", "streamType", "TRTCVideoStreamTypeUnknown"},
    {RENDER_19 "Request.DesktopState.DeviceStateChanged", "device_type", "TXMediaDeviceTypeUnknown"},
    {RENDER_19 "Request.DesktopState.DeviceStateChanged", "device_state", "TXMediaDeviceStateUnknown"},
    {RENDER_19 "Request.DesktopState.SystemAudioLoopBackErrorOnlyMac", "error_code", "ERR_UNKNOWN"},
    {RENDER_19 "Request.UserVoiceVolume.TencentUserVolumeInfo", "userId", "\"\""},
    {RENDER_22 "Request.SwitchEitherResult", "error_code", "ERR_UNKNOWN"},
    {RENDER_22 "Request.SwitchEitherResult", "error_message", "\"\""},
};

class TencentDefaultRead : public testing::TestWithParam<DefaultRead> {};

// Works through reflection, so one body serves all rows. The message stays untouched from creation
// to the end, and the last two checks show that reading a default neither marks the field as set
// nor puts it on the wire. A sender that wants the default to travel has to set it.
TEST_P(TencentDefaultRead, ReadsTheDefaultWhileUnsetAndWritesNothing) {
  const DefaultRead& read = GetParam();
  std::unique_ptr<gp::Message> message = new_schema_message(read.message);
  ASSERT_NE(message, nullptr) << read.message;
  // Taken from the descriptor of the message itself, because reflection accepts just the fields
  // that belong to that message type.
  const gp::FieldDescriptor* field = message->GetDescriptor()->FindFieldByName(std::string(read.field));
  ASSERT_NE(field, nullptr) << read.field;
  std::string value;
  // The index -1 stands for a field that is not repeated. For an unset field the printer receives
  // the default from reflection.
  gp::TextFormat::PrintFieldValueToString(*message, field, -1, &value);
  EXPECT_EQ(value, read.value);
  EXPECT_FALSE(message->GetReflection()->HasField(*message, field));
  // The partial form is needed because many of these messages have required fields that are unset
  // here, and the plain form expects them to be present.
  EXPECT_EQ(message->SerializePartialAsString(), "");
}

INSTANTIATE_TEST_SUITE_P(Fields, TencentDefaultRead, testing::ValuesIn(kDefaultReads));

// ---------------------------------------------------------------------------------------------
// Bytes with numbers the schema does not declare: undeclared enumeration values and fields.

struct ParseCase {
  // Full message name, looked up twice: one object for the strict parse and one for the partial
  // parse.
  std::string_view message;
  // Must be well-formed wire data, since the partial parse is expected to succeed for each row.
  // The numbers may be undeclared, but keys and lengths have to fit.
  std::string_view hex;
  // Whether ParseFromString accepts the bytes. False means that a required field is missing,
  // possibly because its value was undeclared and moved to the unknown fields.
  bool strict_ok;
  int unknown_number;      // the field number kept among the unknown fields, 0 for none
  std::string_view oneof;  // a oneof whose case is checked, empty for none
  // Field number of the member that is set, 0 when none is. It is ignored when no oneof is named.
  int oneof_case;
};

void PrintTo(const ParseCase& parse_case, std::ostream* out) {
  *out << parse_case.message << " [" << parse_case.hex << "]";
}

// The rows come in pairs around a limit. A role of 14 hex (20) or 15 hex (21) is declared, but 16
// hex (22) is not, and neither is 0, so zero gets no special treatment. A resolution of 72 hex is
// accepted and 71 hex is not. For the envelopes, e2 01 is the key of field 28, one past the last
// live command, and ba 01 that of field 23, one past the last render event. Field 9 is unknown to
// the render envelope because just the live one has a level.
const ParseCase kParseCases[] = {
    // Closed enumerations: the number goes to the unknown fields, the required field stays unset.
    {LIVE_24 "Request.SwitchRoleConfig", "10 16", false, 2, "", 0},
    {LIVE_24 "Request.SwitchRoleConfig", "10 00", false, 2, "", 0},
    {LIVE_24 "Request.SwitchRoleConfig", "10 15", true, 0, "", 0},
    {LIVE_12 "Request.SetLocalRenderParameter", "08 00 10 01 18 00", false, 3, "", 0},
    {LIVE_12 "Request.SetVideoEncodeParameter", "08 71 10 00 18 0f 20 80 20 28 80 04 30 00", false, 1, "", 0},
    {LIVE_12 "Request.SetVideoEncodeParameter", "08 72 10 00 18 0f 20 80 20 28 80 04 30 00", true, 0, "", 0},
    {LIVE_13 "Request.StartLocalAudio", "08 04", false, 1, "", 0},
    {LIVE_14 "Request.MuteLocalVideo", "08 03 10 00", false, 1, "", 0},
    {LIVE_21 "Request", RECORD_AT_1 "18 fe ff ff ff ff ff ff ff ff 01", false, 3, "", 0},
    {LIVE_21 "Request", RECORD_AT_1 "18 ff ff ff ff ff ff ff ff ff 01", true, 0, "", 0},
    {RENDER_11 "Request", "18 00 2a 01 6d" RECORD_AT_11, true, 3, "TencentLiveAnomalousCode", 0},
    {RENDER_11 "Request", "10 ff ff ff ff ff ff ff ff ff 01 2a 01 6d" RECORD_AT_11, true, 0, "TencentLiveAnomalousCode",
     2},
    {RENDER_12 "Request.RoomEnterResult", "10 05", true, 2, "enter_room_result_either_data", 0},
    {RENDER_22 "Request.SwitchEitherResult", "08 05", false, 1, "", 0},
    {RENDER_19 "Request.DesktopState.DeviceStateChanged", "0a 00 10 03 18 00", false, 2, "", 0},
    // Fields outside the declared numbers select nothing.
    {LIVE_15 "Response", "0a 00", true, 1, "to_tencent_live_response_either_data_15", 0},
    {LIVE_15 "Response", "12 03 0a 01 65", true, 2, "to_tencent_live_response_either_data_15", 0},
    {LIVE_ENVELOPE "Request", "0a 00", true, 1, "to_tencent_live_request", 0},
    {LIVE_ENVELOPE "Request", "e2 01 00", true, 28, "to_tencent_live_request", 0},
    {RENDER_ENVELOPE "Request", "4a 00", true, 9, "to_tencent_render_request", 0},
    {RENDER_ENVELOPE "Response", "ba 01 00", true, 23, "to_tencent_render_response", 0},
    // Of two members of one oneof, the one read last is set.
    {LIVE_13 "Request", RECORD_AT_1 "5a 00 62 02 08 01", true, 0, "change_audio_state_either_data", 12},
    {RENDER_12 "Request", "1a 00 22 02 28 01" RECORD_AT_11, true, 0, "room_result_either_data", 4},
    // The required-field check descends into the envelope's member.
    {LIVE_ENVELOPE "Request", "da 01 04 0a 02 08 01", false, 0, "to_tencent_live_request", 27},
    {RENDER_ENVELOPE "Request",
     "8a 01 1c 22 14 18 00 20 00 28 00 30 00 38 00 40 00 48 00 50 00 6a 02 20 00" RECORD_AT_11, false, 0,
     "to_tencent_render_request", 17},
};

class TencentParse : public testing::TestWithParam<ParseCase> {};

// Parses the same bytes twice. The strict parse tells whether the message is complete, the partial
// one gives an object whose unknown fields and oneof can be examined even when the strict parse
// fails.
TEST_P(TencentParse, KeepsWhatItCannotPlace) {
  const ParseCase& parse_case = GetParam();
  const std::string bytes = from_hex(parse_case.hex);
  std::unique_ptr<gp::Message> strict = new_schema_message(parse_case.message);
  ASSERT_NE(strict, nullptr) << parse_case.message;
  {
    // A strict parse that lacks required fields logs an error. Those failures are expected here,
    // so logging is silenced until the block ends, and later messages show again.
    gp::LogSilencer quiet_missing_fields;
    // An EXPECT, so that the checks on the partial parse still run and explain a wrong result.
    EXPECT_EQ(strict->ParseFromString(bytes), parse_case.strict_ok);
  }

  // A fresh object, so nothing left by the strict parse can influence what is examined.
  std::unique_ptr<gp::Message> partial = new_schema_message(parse_case.message);
  ASSERT_TRUE(partial->ParsePartialFromString(bytes));
  const gp::Reflection& reflection = *partial->GetReflection();
  // Belongs to this message alone: unknown fields inside a nested message are kept in that
  // message's own set. The reference is good as long as `partial` lives.
  const gp::UnknownFieldSet& unknown = reflection.GetUnknownFields(*partial);
  // Zero can stand for "none" because field numbers start at 1.
  if (parse_case.unknown_number == 0) {
    EXPECT_TRUE(unknown.empty());
  } else {
    // Exactly one entry is expected, so a row should contain a single undeclared number.
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), parse_case.unknown_number);
  }
  // Shows how unknown values and oneofs interact. A warn_code of 0 is undeclared, so it goes to
  // the unknown fields and the case stays 0; the error code -1 is declared and gives case 2. With
  // two members in the bytes, 3 and then 4 for event 12, the later one wins.
  if (!parse_case.oneof.empty()) {
    const gp::OneofDescriptor* oneof = partial->GetDescriptor()->FindOneofByName(std::string(parse_case.oneof));
    ASSERT_NE(oneof, nullptr) << parse_case.oneof;
    // Returns null when no member is set, which the next line turns into 0 to match the table.
    const gp::FieldDescriptor* set = reflection.GetOneofFieldDescriptor(*partial, oneof);
    EXPECT_EQ(set == nullptr ? 0 : set->number(), parse_case.oneof_case);
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, TencentParse, testing::ValuesIn(kParseCases));

// ---------------------------------------------------------------------------------------------
// The generated envelope classes, as the plugin host and the page adapters use them.

namespace live = command::to_tencent_live;
namespace render = command::to_tencent_render;

// Follows one envelope from empty, through two commands, to its bytes and back. Choosing a member
// discards the previous one, so an envelope can't carry two commands.
TEST(TencentLiveEnvelope, HoldsOnlyTheCommandSetLast) {
  live::command_to_tencent_live::CommandToTencentLiveRequest envelope;
  EXPECT_EQ(envelope.to_tencent_live_request_case(), 0);
  // The result is not used: calling the mutable accessor is enough to select command 10, even
  // though the request stays empty.
  envelope.mutable_a_get_version_10_request();
  // Selecting command 27 clears command 10. The reference points into the new member and must not
  // be used after another member is selected.
  auto& version = *envelope.mutable_a_get_tencent_version_27_request()->mutable_engine_pointer_info();
  // The largest value shows that the handle keeps all 64 bits, including the top one that a signed
  // type would read as negative.
  version.set_engine_pointer(UINT64_MAX);
  // Set explicitly although 0 is the default, since the index is required and the strict parse
  // below would fail without it.
  version.set_instance_index(0);
  EXPECT_EQ(envelope.to_tencent_live_request_case(), 27);
  EXPECT_FALSE(envelope.has_a_get_version_10_request());
  // The level was not set, so the accessor falls back to an empty level message and returns its
  // declared default.
  EXPECT_EQ(envelope.to_tencent_live_request_log_level_field().log_level_to_tencent_live_request_field(),
            business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage::Info);

  live::command_to_tencent_live::CommandToTencentLiveRequest parsed;
  ASSERT_TRUE(parsed.ParseFromString(envelope.SerializeAsString()));
  EXPECT_EQ(parsed.a_get_tencent_version_27_request().engine_pointer_info().engine_pointer(), UINT64_MAX);
}

TEST(TencentEnvelopes, EveryMemberTravelsUnderItsCommandNumber) {
  using nimbo_proto_test::every_member_round_trips;
  // Live has 18 members per envelope, for commands 10 to 27. The default instance serves as the
  // starting point, so no filled message has to be written out for each command. Adding a command
  // means raising this number, along with last_command in the rules test.
  EXPECT_TRUE(every_member_round_trips(live::command_to_tencent_live::CommandToTencentLiveRequest::default_instance(),
                                       "to_tencent_live_request", 18));
  EXPECT_TRUE(every_member_round_trips(live::command_to_tencent_live::CommandToTencentLiveResponse::default_instance(),
                                       "to_tencent_live_response", 18));
  // Render has 13 members, for events 10 to 22.
  EXPECT_TRUE(every_member_round_trips(
      render::command_to_tencent_render::CommandToTencentRenderRequest::default_instance(), "to_tencent_render_request",
      13));
  EXPECT_TRUE(every_member_round_trips(
      render::command_to_tencent_render::CommandToTencentRenderResponse::default_instance(),
      "to_tencent_render_response", 13));
}

// A parser takes a repeated number in either form, whichever one the schema declares. The packed
// input 12 02 00 03 is field 2 with two bytes, holding 0 and 3. Writing uses the declared form, so
// the same values come out as 10 00 10 03, one key per value.
TEST(TencentLiveCommands, AcceptPackedInstanceIndexesAsWell) {
  live::to_tencent_live_25_instance_expand::ToTencentLive25InstanceExpandRequest_TencentInstanceDeleteRequest request;
  ASSERT_TRUE(request.ParseFromString(from_hex("12 02 00 03")));
  // Stops before the elements are read, because an index past the end is not allowed.
  ASSERT_EQ(request.delete_index_size(), 2);
  EXPECT_EQ(request.delete_index(0), 0u);
  EXPECT_EQ(request.delete_index(1), 3u);
  EXPECT_EQ(nimbo_proto_test::to_hex(request.SerializeAsString()), "10 00 10 03");
}

// Fills an event on two levels, copies the envelope and then empties the original, so values that
// remain in the copy must be its own.
TEST(TencentRenderEnvelope, CopiesItsEventDeeply) {
  render::command_to_tencent_render::CommandToTencentRenderRequest original;
  // Points into the original and is no longer valid once the oneof is cleared below, so the later
  // checks read through the copy.
  auto& event = *original.mutable_r_on_audio_video_state_changed_16_request();
  event.mutable_engine_pointer_info()->set_engine_pointer(5);
  event.mutable_engine_pointer_info()->set_instance_index(1);
  event.set_remote_user_id("remote");
  // One level deeper than the user id, to show that the copy goes beyond the direct fields of the
  // event.
  event.mutable_remote_data_user_video_size_changed()->set_width_new(640);

  render::command_to_tencent_render::CommandToTencentRenderRequest copy(original);
  // Clears the member together with the event it held. A copy that shared the event would lose its
  // values at this point.
  original.clear_to_tencent_render_request();
  EXPECT_EQ(original.to_tencent_render_request_case(), 0);
  // Has to hold before the values are read: with another case the accessors would return an empty
  // default event instead of failing.
  ASSERT_EQ(copy.to_tencent_render_request_case(), 16);
  EXPECT_EQ(copy.r_on_audio_video_state_changed_16_request().remote_user_id(), "remote");
  EXPECT_EQ(copy.r_on_audio_video_state_changed_16_request().remote_data_user_video_size_changed().width_new(), 640u);
}

// Shows why a reader must look at the case before the code. ERR_UNKNOWN is what error_code returns
// with nothing set and also while a warning is set, and it can be sent as a real value too, so the
// code alone does not tell these situations apart.
TEST(TencentRenderEvents, TellErrorsFromWarningsByTheirCase) {
  using Anomalous =
      render::to_tencent_render_11_on_tencent_live_anomalous::ToTencentRender11OnTencentLiveAnomalousRequest;
  Anomalous event;
  EXPECT_EQ(event.TencentLiveAnomalousCode_case(), Anomalous::TENCENTLIVEANOMALOUSCODE_NOT_SET);
  EXPECT_EQ(event.error_code(), Anomalous::ERR_UNKNOWN);
  event.set_error_code(Anomalous::ERR_SCREEN_SHARE_OCCUPIED_BY_OTHER);
  EXPECT_EQ(event.TencentLiveAnomalousCode_case(), Anomalous::kErrorCode);
  // Both codes belong to one oneof, so setting the warning removes the error set before it.
  event.set_warn_code(Anomalous::WARNING_ONLY_IN_PROTO);
  EXPECT_EQ(event.TencentLiveAnomalousCode_case(), Anomalous::kWarnCode);
  EXPECT_EQ(event.error_code(), Anomalous::ERR_UNKNOWN);
}

}  // namespace
