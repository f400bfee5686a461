// Wire encodings of Tencent live commands and Tencent render events: each case builds a message
// from text, compares its bytes and checks whether the strict parse of those bytes succeeds.
#include <gtest/gtest.h>

#include "support/schema_test_support.hpp"

namespace {

using nimbo_proto_test::WireCase;

#define LIVE "command.to_tencent_live."
#define RENDER "command.to_tencent_render."
#define ENGINE_RECORD \
  LIVE "to_tencent_live_11_alloc_tencent_live_engine.ToTencentLive11AllocTencentLiveEngineResponse.RequestEnginePointer"
#define LIVE_ENVELOPE LIVE "command_to_tencent_live.CommandToTencentLiveRequest"
#define LIVE_11_RESPONSE LIVE "to_tencent_live_11_alloc_tencent_live_engine.ToTencentLive11AllocTencentLiveEngineResponse"
#define LIVE_12 LIVE "to_tencent_live_12_change_video_view_state.ToTencentLive12ChangeVideoViewStateRequest"
#define LIVE_13 LIVE "to_tencent_live_13_change_audio_state.ToTencentLive13ChangeAudioStateRequest"
#define LIVE_14 LIVE "to_tencent_live_14_mutable_video_stream.ToTencentLive14MutableVideoStream"
#define LIVE_15_RESPONSE LIVE "to_tencent_live_15_alloc_shared_memory_tencent.ToTencentLive15AllocSharedMemoryTencentResponse"
#define LIVE_18 LIVE "to_tencent_live_18_room_enter_leave_tencent.ToTencentLive18RoomEnterLeaveTencentRequest"
#define LIVE_19 LIVE "to_tencent_live_19_screen_capture_tencent.ToTencentLive19ScreenCaptureTencentRequest"
#define LIVE_20 LIVE "to_tencent_live_20_screen_source_capture_tencent.ToTencentLive20ScreenSourceCaptureTencentRequest"
#define LIVE_21_RESPONSE LIVE "to_tencent_live_21_get_device_list_tencent.ToTencentLive21GetDeviceListTencentResponse"
#define LIVE_22 LIVE "to_tencent_live_22_current_device_info_tencent.ToTencentLive22CurrentDeviceInfoTencentRequest"
#define LIVE_23 LIVE "to_tencent_live_23_effect_playing.ToTencentLive23EffectPlayingRequest"
#define LIVE_24 LIVE "to_tencent_live_24_instance_config.ToTencentLive24InstanceConfigRequest"
#define LIVE_25 LIVE "to_tencent_live_25_instance_expand.ToTencentLive25InstanceExpand"
#define RENDER_ENVELOPE RENDER "command_to_tencent_render.CommandToTencentRender"
#define RENDER_10 RENDER "to_tencent_render_10_display_message.ToTencentRender10DisplayMessageRequest"
#define RENDER_11 RENDER "to_tencent_render_11_on_tencent_live_anomalous.ToTencentRender11OnTencentLiveAnomalousRequest"
#define RENDER_12 RENDER "to_tencent_render_12_on_room_event.ToTencentRender12OnRoomEventRequest"
#define RENDER_13 RENDER "to_tencent_render_13_on_room_user_event.ToTencentRender13OnRoomUserEventRequest"
#define RENDER_14 RENDER "to_tencent_render_14_on_remote_user_publish_changed.ToTencentRender14OnRemoteUserPublishChangedRequest"
#define RENDER_15 RENDER "to_tencent_render_15_on_first_frame_state.ToTencentRender15OnFirstFrameStateRequest"
#define RENDER_16 RENDER "to_tencent_render_16_on_audio_video_state_changed.ToTencentRender16OnAudioVideoStateChangedRequest"
#define RENDER_17 RENDER "to_tencent_render_17_on_quality_statistic.ToTencentRender17OnQualityStatisticRequest"
#define RENDER_18 RENDER "to_tencent_render_18_on_cloud_connected.ToTencentRender18OnCloudConnectedRequest"
#define RENDER_19 RENDER "to_tencent_render_19_on_tencent_device_state_changed.ToTencentRender19OnTencentDeviceStateChanged"
#define RENDER_20 RENDER "to_tencent_render_20_on_screen_capture_event.ToTencentRender20OnScreenCaptureEventRequest"
#define RENDER_21 RENDER "to_tencent_render_21_on_effect_event.ToTencentRender21OnEffectEventRequest"
#define RENDER_22 RENDER "to_tencent_render_22_on_media_stream_event.ToTencentRender22OnMediaStreamEventRequest"

// The engine record {1, 0}, in text and as written under field 1, 11 and 7.
#define RECORD "engine_pointer_info { engine_pointer: 1 instance_index: 0 } "
#define RECORD_AT_1 "0a 04 08 01 10 00 "
#define RECORD_AT_11 " 5a 04 08 01 10 00"
#define RECORD_AT_7 "3a 04 08 01 10 00 "
#define MINUS_ONE "ff ff ff ff ff ff ff ff ff 01"

const WireCase kLiveCases[] = {
    // The engine record writes its index even at the default, and needs it.
    {ENGINE_RECORD, "engine_pointer: 1 instance_index: 0", "08 01 10 00", true},
    {ENGINE_RECORD, "engine_pointer: 1", "08 01", false},
    {ENGINE_RECORD, "engine_pointer: 18446744073709551615 instance_index: 0", "08 " MINUS_ONE " 10 00", true},
    // Envelope: command 10 alone, with its level first, and with a level message lacking its level.
    {LIVE "to_tencent_live_10_get_version.ToTencentLive10GetVersionRequest", "", "", true},
    {LIVE_ENVELOPE, "a_get_version_10_request {}", "52 00", true},
    {LIVE_ENVELOPE,
     "a_get_version_10_request {} to_tencent_live_request_log_level_field { log_level_to_tencent_live_request_field: "
     "Info }",
     "4a 02 08 04 52 00", true},
    {LIVE_ENVELOPE, "to_tencent_live_request_log_level_field {}", "4a 00", false},
    {LIVE_ENVELOPE, "a_get_tencent_version_27_request { " RECORD "}", "da 01 06 " RECORD_AT_1, true},
    // Deprecated answer fields still travel.
    {LIVE_11_RESPONSE, "success_tencent_live_11_response { engine_pointer: 7 build_version_message_deprecated: \"v\" }",
     "0a 05 08 07 12 01 76", true},
    {LIVE "to_tencent_live_27_get_tencent_version.ToTencentLive27GetTencentVersionResponse",
     "success_tencent_live_27_response { tencent_version: \"9\" }", "0a 03 12 01 39", true},
    // Command 12: an empty operation still marks its case; a stream type of -1 takes ten bytes.
    {LIVE_12, RECORD "start_data_local_preview {}", RECORD_AT_1 "1a 00", true},
    {LIVE_12 ".StartRemoteView", "user_id: \"u\" remote_stream_type: TRTCVideoStreamTypeUnknown",
     "0a 01 75 10 " MINUS_ONE, true},
    {LIVE_12, RECORD "set_data_local_render_parameter { rotation_data: TRTCVideoRotation0 }",
     RECORD_AT_1 "12 02 08 00", false},
    // Command 13: the empty stop forms, and a member above 15 with its two-byte key.
    {LIVE_13, RECORD "stop_data_local_audio {}", RECORD_AT_1 "5a 00", true},
    {LIVE_13, RECORD "stop_data_system_audio_loop_back {}", RECORD_AT_1 "9a 01 00", true},
    {LIVE_13, RECORD "set_data_system_audio_loop_back_volume { system_loop_back_volume: 10 }",
     RECORD_AT_1 "a2 01 02 10 0a", true},
    {LIVE_13, RECORD "start_data_local_audio {}", RECORD_AT_1 "52 00", false},
    // Command 14: an empty Success, and the mute forms with their defaults written.
    {LIVE_14 "Response", "success_tencent_live_14_response {}", "0a 00", true},
    {LIVE_14 "Request.MuteLocalVideo", "video_stream_type_local: TRTCVideoStreamTypeUnknown should_mute: false",
     "08 " MINUS_ONE " 10 00", true},
    {LIVE_14 "Request", RECORD "mute_data_all_remote_video_stream { mute_all_remote: false }",
     RECORD_AT_1 "32 02 18 00", true},
    // Command 15 answers under 5 and 6.
    {LIVE_15_RESPONSE, "success_tencent_live_15_response { reader_insert_result { error_message: \"x\" } }",
     "2a 05 1a 03 32 01 78", true},
    {LIVE_15_RESPONSE, "failed_tencent_live_15_response { debug_message: \"e\" }", "32 03 0a 01 65", true},
    // Command 18: the leave form, and the enter form as the page's join workflow sends it.
    {LIVE_18, RECORD "leave_room_parameter_field {}", RECORD_AT_1 "1a 00", true},
    {LIVE_18,
     RECORD
     "enter_room_parameter_field { enter_room_parameter { sdk_app_id: 1 user_id: \"u\" user_sig: \"\" string_room_id: "
     "\"r\" role_field: TRTCRoleAnchor } enter_room_scene: TRTCAppSceneVideoCall }",
     RECORD_AT_1 "12 10 0a 0c 10 01 1a 01 75 22 00 32 01 72 38 14 10 00", true},
    {LIVE_18,
     RECORD
     "enter_room_parameter_field { enter_room_parameter { sdk_app_id: 1 user_id: \"u\" user_sig: \"\" string_room_id: "
     "\"r\" } enter_room_scene: TRTCAppSceneVideoCall }",
     RECORD_AT_1 "12 0e 0a 0a 10 01 1a 01 75 22 00 32 01 72 10 00", false},
    // Command 19's forms without fields.
    {LIVE_19, RECORD "stop_data_screen_capture {}", RECORD_AT_1 "1a 00", true},
    {LIVE_19, RECORD "pause_data_screen_capture {}", RECORD_AT_1 "22 00", true},
    {LIVE_19, RECORD "resume_data_screen_capture {}", RECORD_AT_1 "2a 00", true},
    {LIVE_19 ".TencentStartScreenCapture", "", "", false},
    // Command 20: sizes beyond 32 bits, and a Success with an empty list.
    {LIVE_20 ".TencentSize", "width: 4294967296 height: 0", "08 80 80 80 80 10 10 00", true},
    {LIVE_20 ".TencentOrigin", "x: 1 y: 2", "20 01 28 02", true},
    {LIVE "to_tencent_live_20_screen_source_capture_tencent.ToTencentLive20ScreenSourceCaptureTencentResponse",
     "success_tencent_live_20_response { screen_data_capture_source_array {} }", "0a 02 0a 00", true},
    // Commands 21 and 22: empty answers and reads, and required values equal to their defaults.
    {LIVE_21_RESPONSE, "success_tencent_live_21_response {}", "0a 00", true},
    {LIVE_22, RECORD "device_type_enum_field: TXMediaDeviceTypeMic current_data_message_device_info {}",
     RECORD_AT_1 "10 00 22 00", true},
    {LIVE_22, RECORD "device_type_enum_field: TXMediaDeviceTypeMic get_data_current_device_volume {}",
     RECORD_AT_1 "10 00 32 00", true},
    {LIVE_22, RECORD "device_type_enum_field: TXMediaDeviceTypeUnknown get_data_current_device_mute_state {}",
     RECORD_AT_1 "10 " MINUS_ONE " 42 00", true},
    {LIVE_22, RECORD "get_data_current_device_mute_state {}", RECORD_AT_1 "42 00", false},
    {LIVE_22 ".SetCurrentDeviceMuteState", "mute_state: false", "08 00", true},
    {LIVE_22 ".SetCurrentDeviceVolumeMessage", "device_volume: 0", "08 00", true},
    {LIVE_22 ".SetCurrentDeviceMessageInfo", "device_id: \"\"", "1a 00", true},
    // Command 23: member keys, float speeds, the second field at 6, and defaults that are not written.
    {LIVE_23, RECORD "set_all_music_volume_15_data { music_volume: 60 }", RECORD_AT_1 "7a 02 08 3c", true},
    {LIVE_23, RECORD "set_music_publish_volume_16_data { music_id: 1 music_volume: 60 }",
     RECORD_AT_1 "82 01 04 08 01 10 3c", true},
    {LIVE_23,
     RECORD
     "preload_music_25_data { music_info { music_id: 1 music_path: \"m\" loop_count: 0 publish: false is_short_file: "
     "false start_time_ms: 0 end_time_ms: 0 } }",
     RECORD_AT_1 "ca 01 11 0a 0f 08 01 12 01 6d 18 00 20 00 28 00 30 00 38 00", true},
    {LIVE_23 ".SetMusicSpeedRate", "music_id: 1 music_speed_rate: 1", "08 01 15 00 00 80 3f", true},
    {LIVE_23 ".SetMusicScratchSpeedRate", "music_id: 1 scratch_speed_rate: 1", "08 01 35 00 00 80 3f", true},
    {LIVE_23 ".SetMusicToPosition", "music_id: 1 position_time_ms: 5", "08 01 30 05", true},
    {LIVE_23 ".MusicObserver", "music_id: -1", "08 " MINUS_ONE, true},
    {LIVE_23 ".SetAllMusicVolume", "", "", false},
    // Command 24: member keys, the role record, an unknown fixed stream and an unset encoder.
    {LIVE_24, RECORD "switch_role_field_10_data { role: TRTCRoleAnchor }", RECORD_AT_1 "52 02 10 14", true},
    {LIVE_24 ".SwitchRoleConfig", "role: TRTCRoleAnchor", "10 14", true},
    {LIVE_24, RECORD "switch_room_field_12_data { switching_room_info { room_id_number: 7 } user_sig_data: \"\" }",
     RECORD_AT_1 "62 06 0a 02 28 07 12 00", true},
    {LIVE_24, RECORD "stop_publish_media_stream_field_32_data { task_id: \"t\" }", RECORD_AT_1 "82 02 03 0a 01 74",
     true},
    {LIVE_24,
     RECORD "set_default_receive_stream_mode_field_40_data { auto_receive_audio: true auto_receive_video: false }",
     RECORD_AT_1 "c2 02 04 10 01 18 00", true},
    {LIVE_24, RECORD "start_publish_media_stream_field_30_data {}", RECORD_AT_1 "f2 01 00", false},
    {LIVE_24, RECORD "update_publish_media_stream_field_31_data { task_id: \"t\" }", RECORD_AT_1 "fa 01 03 0a 01 74",
     false},
    {LIVE_24 ".StartPublishMediaStreamMessage.TencentVideoLayout", "fixed_video_stream_type: TRTCVideoStreamTypeUnknown",
     "38 " MINUS_ONE, false},
    {LIVE_24 ".StartPublishMediaStreamMessage.TencentEncodeParameter", "", "", false},
    {LIVE_24 ".StartPublishMediaStreamMessage.TencentPublishTarget", "publish_mode: T_RTCPublishModeUnknown", "08 00",
     true},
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

const WireCase kRenderCases[] = {
    // Event 10: field 1 is written before the record at 11.
    {RENDER_10, RECORD "display_message: \"a\"", "0a 01 61" RECORD_AT_11, true},
    {RENDER_10, "display_message: \"a\"", "0a 01 61", false},
    // Event 11: error and warning codes, a negative code of ten bytes, and the one positive error.
    {RENDER_11, RECORD "error_code: ERR_SCREEN_SHARE_OCCUPIED_BY_OTHER anomalous_message: \"m\"",
     "10 80 e3 f9 ff ff ff ff ff ff 01 2a 01 6d" RECORD_AT_11, true},
    {RENDER_11, RECORD "error_code: ERR_UNKNOWN anomalous_message: \"m\"", "10 01 2a 01 6d" RECORD_AT_11, true},
    {RENDER_11, RECORD "warn_code: WARNING_ONLY_IN_PROTO anomalous_message: \"m\"", "18 01 2a 01 6d" RECORD_AT_11, true},
    {RENDER_11, RECORD "error_code: ERR_NULL anomalous_message: \"m\"", "10 00 2a 01 6d" RECORD_AT_11, true},
    {RENDER_11, RECORD "anomalous_message: \"m\"", "2a 01 6d" RECORD_AT_11, true},
    {RENDER_11, RECORD "error_code: ERR_FAILED", "10 " MINUS_ONE RECORD_AT_11, false},
    // Event 12: a success that took 0 ms is present; a negative leaving reason takes ten bytes.
    {RENDER_12, RECORD "enter_room_data { elapsed_time_ms_enter_room: 0 }", "1a 02 18 00" RECORD_AT_11, true},
    {RENDER_12, RECORD "enter_room_data {}", "1a 00" RECORD_AT_11, true},
    {RENDER_12, RECORD "exit_room_data { exit_room_reason: -1 }", "22 0b 28 " MINUS_ONE RECORD_AT_11, true},
    {RENDER_12, RECORD "exit_room_data {}", "22 00" RECORD_AT_11, false},
    // Events 13 and 14: empty markers, and `available` written although it is false.
    {RENDER_13, RECORD "enter_user_room_data {} room_user_id: \"u\"", "1a 00 32 01 75" RECORD_AT_11, true},
    {RENDER_14, RECORD "video_data_publish {} stream_user_id: \"u\" available: false",
     "0a 00 32 01 75 38 00" RECORD_AT_11, true},
    {RENDER_14, RECORD "video_data_publish {} stream_user_id: \"u\"", "0a 00 32 01 75" RECORD_AT_11, false},
    // Events 15 and 16.
    {RENDER_15, RECORD "audio_data_local_send_first {}", "2a 00" RECORD_AT_11, true},
    {RENDER_15 ".VideoLocalSendFirstFrame", "video_data_local_send_stream_type: TRTCVideoStreamTypeBig", "10 00", true},
    {RENDER_16 ".RemoteAudioStateUpdate",
     "audio_video_status_type: TRTCAVStatusPlaying audio_video_changed_reason: TRTCAVStatusChangeReasonInternal",
     "10 01 18 00", true},
    // Event 17: a speed test with its floats and a negative round trip; the report precedes the record.
    {RENDER_17 ".TencentSpeedTestResult",
     "success: true errMsg: \"\" ip: \"\" quality: TRTCQuality_Good upLostRate: 0.5 downLostRate: 0 rtt: -1 "
     "availableUpBandwidth: 0 availableDownBandwidth: 0",
     "20 01 2a 00 32 00 38 02 45 00 00 00 3f 4d 00 00 00 00 50 " MINUS_ONE " 58 00 60 00", true},
    {RENDER_17,
     RECORD
     "tencent_data_statistic { appCpu: 0 systemCpu: 0 upLoss: 0 downLoss: 0 rtt: 0 gatewayRtt: 0 sentBytes: 0 "
     "receivedBytes: 0 }",
     "22 10 18 00 20 00 28 00 30 00 38 00 40 00 48 00 50 00" RECORD_AT_11, true},
    // Event 18's markers.
    {RENDER_18, RECORD "cloud_data_connect_lost {}", "1a 00" RECORD_AT_11, true},
    {RENDER_18, RECORD "cloud_data_try_reconnect {}", "22 00" RECORD_AT_11, true},
    {RENDER_18, RECORD "cloud_data_connect_recovery {}", "2a 00" RECORD_AT_11, true},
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
    {RENDER_20, RECORD "screen_data_capture_started {}", "2a 00" RECORD_AT_11, true},
    {RENDER_20, RECORD "screen_data_capture_covered_only_win {}", "4a 00" RECORD_AT_11, true},
    {RENDER_20, RECORD "screen_data_capture_paused { reason: -1 }", "32 0b 08 " MINUS_ONE RECORD_AT_11, true},
    {RENDER_21, RECORD "on_complete_14_data { music_id: 1 error_code: 0 }", RECORD_AT_7 "72 04 28 01 30 00", true},
    {RENDER_21 ".OnStart", "music_id: 1 error_code: 0", "08 01 18 00", true},
    {RENDER_21 ".OnPlayProcess", "music_id: 1 current_position_ms: 4294967296 duration_position_ms: 0",
     "08 01 10 80 80 80 80 10 18 00", true},
    {RENDER_22, RECORD "on_switch_room_20_data { error_code: ERR_NULL }", RECORD_AT_7 "a2 01 02 08 00", true},
    {RENDER_22, RECORD "on_switch_role_21_data { error_code: ERR_NULL }", RECORD_AT_7 "aa 01 02 08 00", true},
    {RENDER_22, RECORD "on_switch_role_21_data {}", RECORD_AT_7 "aa 01 00", false},
    {RENDER_22, RECORD "on_stop_publish_media_stream_12_data { task_id: \"t\" code: -1 message: \"\" }",
     RECORD_AT_7 "62 10 0a 01 74 10 " MINUS_ONE " 1a 00", true},
    // The envelopes: nothing set, and event 11's answer under 11.
    {RENDER_ENVELOPE "Request", "", "", true},
    {RENDER_ENVELOPE "Response", "r_on_tencent_live_anomalous_11_response { success_render_11_response {} }",
     "5a 02 0a 00", true},
    {RENDER_ENVELOPE "Response", "r_display_message_10_response { failed_render_10_response {} }", "52 02 12 00",
     false},
};

class TencentWire : public testing::TestWithParam<WireCase> {};

TEST_P(TencentWire, EncodesAsExpected) { EXPECT_TRUE(nimbo_proto_test::check_wire_case(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Live, TencentWire, testing::ValuesIn(kLiveCases));
INSTANTIATE_TEST_SUITE_P(Render, TencentWire, testing::ValuesIn(kRenderCases));

}  // namespace
