#pragma once

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_web_socket_request_sender.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_zizud_request {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector::BusinessClientBetweenThem;

// The Zizud live family: its envelopes, the client type its requests go to and how its request
// envelope is completed before it is sent.
struct ZizudSenderFamily {
  using RequestEnvelope = command::to_zizud::command_to_zizud::CommandToZizudRequest;
  using ResponseEnvelope = command::to_zizud::command_to_zizud::CommandToZizudResponse;
  static constexpr auto target = web_socket::proto_client_info::ProtoClientInfo::ZizudTencentLiveFaceCollector;
  static void prepare(RequestEnvelope& envelope) {
    using business::parameter_launching::service_parameter::ServiceParameterRequest;
    envelope.mutable_to_zizud_request_log_level_field()->set_log_level_to_zizud_request_field(ServiceParameterRequest::LogLevelMessage::Info);
  }
};

// Implemented once per request type with a sender; see NIMBO_REQUEST_SENDER_DECLARE.
template <typename Request>
struct TraitToZizudRequestSenderBasic;

// The commands with a sender: number, schema module, request and response names.
#define NIMBO_ZIZUD_SENDERS(X) \
  X(10, to_zizud::to_zizud_10_get_version, ToZizud10GetVersion, ToZizud10GetVersion) \
  X(11, to_zizud::to_zizud_11_debug_message, ToZizud11DebugMessage, ToZizud11DebugMessage) \
  X(12, to_zizud::to_zizud_12_set_video_mirror, ToZizud12SetVideoMirror, ToZizud12SetVideoMirror) \
  X(13, to_zizud::to_zizud_13_alloc_rtc_engine, ToZizud13AllocRtcEngine, ToZizud13AllocRtcEngine) \
  X(14, to_zizud::to_zizud_14_set_client_role, ToZizud14SetClientRole, ToZizud14SetClientRole) \
  X(15, to_zizud::to_zizud_15_enable_video, ToZizud15EnableVideo, ToZizud15EnableVideo) \
  X(16, to_zizud::to_zizud_16_enable_audio, ToZizud16EnableAudio, ToZizud16EnableAudio) \
  X(17, to_zizud::to_zizud_17_join_channel, ToZizud17JoinChannel, ToZizud17JoinChannel) \
  X(18, to_zizud::to_zizud_18_get_screen_capture_source, ToZizud18GetScreenCaptureSource, ToZizud18GetScreenCaptureSource) \
  X(19, to_zizud::to_zizud_19_start_screen_capture, ToZizud19StartScreenCapture, ToZizud19StartScreenCapture) \
  X(20, to_zizud::to_zizud_20_start_video_camera, ToZizud20StartVideoCamera, ToZizud20StartVideoCapture) \
  X(22, to_zizud::to_zizud_22_leave_channel, ToZizud22LeaveChannel, ToZizud22LeaveChannel) \
  X(24, to_zizud::to_zizud_24_stop_camera_capture, ToZizud24StopCameraCapture, ToZizud24StopCameraCapture) \
  X(25, to_zizud::to_zizud_25_remove_shared_memory, ToZizud25RemoveSharedMemory, ToZizud25RemoveSharedMemory) \
  X(27, to_zizud::to_zizud_27_alloc_shared_memory, ToZizud27AllocSharedMemory, ToZizud27AllocSharedMemory) \
  X(29, to_zizud::to_zizud_29_mute_remote_stream, ToZizud29MuteRemoteStream, ToZizud29MuteRemoteStream) \
  X(30, to_zizud::to_zizud_30_get_device_list, ToZizud30GetDeviceList, ToZizud30GetDeviceList) \
  X(31, to_zizud::to_zizud_31_set_current_device, ToZizud31SetCurrentDevice, ToZizud31SetCurrentDevice) \
  X(37, to_zizud::to_zizud_37_set_video_device_orientation, ToZizud37SetVideoDeviceOrientation, ToZizud37SetVideoDeviceOrientation) \
  X(38, to_zizud::to_zizud_38_free_zizud_live_engine, ToZizud38FreeZizudLiveEngine, ToZizud38FreeZizudLiveEngine) \
  X(40, to_zizud::to_zizud_40_capture_frame_to_png_buffer, ToZizud40CaptureFrameToPngBuffer, ToZizud40CaptureFrameToPngBuffer) \
  X(41, to_zizud::to_zizud_41_effect_control, ToZizud41EffectControl, ToZizud41EffectControl)

#define NIMBO_DECLARE_ZIZUD_SENDER(number, space, request_name, response_name)                    \
  NIMBO_REQUEST_SENDER_DECLARE(TraitToZizudRequestSenderBasic, ZizudSenderFamily, basic_zizud_get_fn_to_enum_request,                 \
                               basic_zizud_get_from_command_response, ::command::space, request_name, response_name)
NIMBO_ZIZUD_SENDERS(NIMBO_DECLARE_ZIZUD_SENDER)
#undef NIMBO_DECLARE_ZIZUD_SENDER

// Sends one typed request over the hub and gives its command's Success, or the error of the
// failed step.
template <typename Request>
asio::awaitable<CrateResult<typename TraitToZizudRequestSenderBasic<Request>::Success>> send_request(Request request,
                                                                              BusinessClientBetweenThem client) {
  co_return co_await shared_trait::trait_web_socket_request_sender::send_typed_request<ZizudSenderFamily, TraitToZizudRequestSenderBasic<Request>>(
      std::move(request), std::move(client));
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_zizud_request

#define NIMBO_DEFINE_ZIZUD_SENDER(request_type)                                                           \
  NIMBO_REQUEST_SENDER_DEFINE(TraitToZizudRequestSenderBasic, ZizudSenderFamily, basic_zizud_get_fn_to_enum_request,                    \
                              basic_zizud_get_from_command_response, request_type)
#define NIMBO_DEFINE_ZIZUD_SENDER_WITH_PREFIX(request_type, failed_prefix)                                \
  NIMBO_REQUEST_SENDER_DEFINE_WITH_PREFIX(TraitToZizudRequestSenderBasic, ZizudSenderFamily, basic_zizud_get_fn_to_enum_request,        \
                                          basic_zizud_get_from_command_response, request_type, failed_prefix)
