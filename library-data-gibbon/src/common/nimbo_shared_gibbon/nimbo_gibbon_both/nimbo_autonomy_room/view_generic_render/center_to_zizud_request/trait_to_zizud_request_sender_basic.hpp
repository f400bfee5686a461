/*
 * Ties the Zizud live commands to the shared WebSocket request sender. The family struct fixes the
 * two envelope types, the client type and the step that completes an envelope; the list macro has
 * one row for each command; the closing macro call joins them. A source file that defines a
 * command passes the same context macro, so both sides use the same names. Numbers in the list
 * have gaps, such as 21 and 23, and a row names request and response separately because they can
 * differ: command 20 pairs a StartVideoCamera request with a StartVideoCapture response.
 */
#pragma once

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_web_socket_request_sender.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_zizud_request {

// The Zizud live family: its envelopes, the client type its requests go to and how its request
// envelope is completed before it is sent.
struct ZizudSenderFamily {
  using RequestEnvelope = command::to_zizud::command_to_zizud::CommandToZizudRequest;
  using ResponseEnvelope = command::to_zizud::command_to_zizud::CommandToZizudResponse;
  // Being constexpr, the target is fixed for the whole family at compile time; a request can't
  // choose another client type through it.
  static constexpr auto target = web_socket::proto_client_info::ProtoClientInfo::ZizudTencentLiveFaceCollector;
  // Changes the envelope in place and touches the log level alone, so a command already put into
  // the envelope stays as it was.
  static void prepare(RequestEnvelope& envelope) {
    // The mutable accessor creates the submessage when it is absent, so the level is present in
    // each prepared envelope; a level set earlier is overwritten with Info.
    envelope.mutable_to_zizud_request_log_level_field()->set_log_level_to_zizud_request_field(
        business::parameter_launching::service_parameter::ServiceParameterRequest::LogLevelMessage::Info);
  }
};

// The commands with a sender: number, schema module, request and response names.
#define NIMBO_ZIZUD_SENDERS(X, ...) \
  X(__VA_ARGS__, 10, to_zizud::to_zizud_10_get_version, ToZizud10GetVersion, ToZizud10GetVersion) \
  X(__VA_ARGS__, 11, to_zizud::to_zizud_11_debug_message, ToZizud11DebugMessage, ToZizud11DebugMessage) \
  X(__VA_ARGS__, 12, to_zizud::to_zizud_12_set_video_mirror, ToZizud12SetVideoMirror, ToZizud12SetVideoMirror) \
  X(__VA_ARGS__, 13, to_zizud::to_zizud_13_alloc_rtc_engine, ToZizud13AllocRtcEngine, ToZizud13AllocRtcEngine) \
  X(__VA_ARGS__, 14, to_zizud::to_zizud_14_set_client_role, ToZizud14SetClientRole, ToZizud14SetClientRole) \
  X(__VA_ARGS__, 15, to_zizud::to_zizud_15_enable_video, ToZizud15EnableVideo, ToZizud15EnableVideo) \
  X(__VA_ARGS__, 16, to_zizud::to_zizud_16_enable_audio, ToZizud16EnableAudio, ToZizud16EnableAudio) \
  X(__VA_ARGS__, 17, to_zizud::to_zizud_17_join_channel, ToZizud17JoinChannel, ToZizud17JoinChannel) \
  X(__VA_ARGS__, 18, to_zizud::to_zizud_18_get_screen_capture_source, ToZizud18GetScreenCaptureSource, ToZizud18GetScreenCaptureSource) \
  X(__VA_ARGS__, 19, to_zizud::to_zizud_19_start_screen_capture, ToZizud19StartScreenCapture, ToZizud19StartScreenCapture) \
  X(__VA_ARGS__, 20, to_zizud::to_zizud_20_start_video_camera, ToZizud20StartVideoCamera, ToZizud20StartVideoCapture) \
  X(__VA_ARGS__, 22, to_zizud::to_zizud_22_leave_channel, ToZizud22LeaveChannel, ToZizud22LeaveChannel) \
  X(__VA_ARGS__, 24, to_zizud::to_zizud_24_stop_camera_capture, ToZizud24StopCameraCapture, ToZizud24StopCameraCapture) \
  X(__VA_ARGS__, 25, to_zizud::to_zizud_25_remove_shared_memory, ToZizud25RemoveSharedMemory, ToZizud25RemoveSharedMemory) \
  X(__VA_ARGS__, 27, to_zizud::to_zizud_27_alloc_shared_memory, ToZizud27AllocSharedMemory, ToZizud27AllocSharedMemory) \
  X(__VA_ARGS__, 29, to_zizud::to_zizud_29_mute_remote_stream, ToZizud29MuteRemoteStream, ToZizud29MuteRemoteStream) \
  X(__VA_ARGS__, 30, to_zizud::to_zizud_30_get_device_list, ToZizud30GetDeviceList, ToZizud30GetDeviceList) \
  X(__VA_ARGS__, 31, to_zizud::to_zizud_31_set_current_device, ToZizud31SetCurrentDevice, ToZizud31SetCurrentDevice) \
  X(__VA_ARGS__, 37, to_zizud::to_zizud_37_set_video_device_orientation, ToZizud37SetVideoDeviceOrientation, ToZizud37SetVideoDeviceOrientation) \
  X(__VA_ARGS__, 38, to_zizud::to_zizud_38_free_zizud_live_engine, ToZizud38FreeZizudLiveEngine, ToZizud38FreeZizudLiveEngine) \
  X(__VA_ARGS__, 40, to_zizud::to_zizud_40_capture_frame_to_png_buffer, ToZizud40CaptureFrameToPngBuffer, ToZizud40CaptureFrameToPngBuffer) \
  X(__VA_ARGS__, 41, to_zizud::to_zizud_41_effect_control, ToZizud41EffectControl, ToZizud41EffectControl)

// Stands for four arguments in a fixed order: sender template, family, then two function names.
// NIMBO_ZIZUD_SENDERS puts the extra arguments it receives in front of a row's own four, so the
// order here and the order of the columns both matter to the macro that takes them.
#define NIMBO_ZIZUD_SENDER_CONTEXT \
  TraitToZizudRequestSenderBasic, ZizudSenderFamily, basic_zizud_get_fn_to_enum_request, basic_zizud_get_from_command_response
// The list is passed by name and not called here, which lets the family macro expand it with a row
// macro of its own. A new command needs a row in the list above.
NIMBO_REQUEST_SENDER_FAMILY(NIMBO_ZIZUD_SENDER_CONTEXT, NIMBO_ZIZUD_SENDERS)

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_zizud_request
