#pragma once

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_web_socket_request_sender.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_live_request {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector::BusinessClientBetweenThem;

// The Tencent live family: its envelopes, the client type its requests go to and how its request
// envelope is completed before it is sent.
struct TencentLiveSenderFamily {
  using RequestEnvelope = command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveRequest;
  using ResponseEnvelope = command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveResponse;
  static constexpr auto target = web_socket::proto_client_info::ProtoClientInfo::ZizudTencentLiveFaceCollector;
  static void prepare(RequestEnvelope& /*envelope*/) {}
};

// Implemented once per request type with a sender; see NIMBO_REQUEST_SENDER_DECLARE.
template <typename Request>
struct TraitToTencentLiveRequestSenderBasic;

// The commands with a sender: number, schema module, request and response names.
#define NIMBO_TENCENT_LIVE_SENDERS(X) \
  X(10, to_tencent_live::to_tencent_live_10_get_version, ToTencentLive10GetVersion, ToTencentLive10GetVersion) \
  X(11, to_tencent_live::to_tencent_live_11_alloc_tencent_live_engine, ToTencentLive11AllocTencentLiveEngine, ToTencentLive11AllocTencentLiveEngine) \
  X(12, to_tencent_live::to_tencent_live_12_change_video_view_state, ToTencentLive12ChangeVideoViewState, ToTencentLive12ChangeVideoViewState) \
  X(13, to_tencent_live::to_tencent_live_13_change_audio_state, ToTencentLive13ChangeAudioState, ToTencentLive13ChangeAudioState) \
  X(14, to_tencent_live::to_tencent_live_14_mutable_video_stream, ToTencentLive14MutableVideoStream, ToTencentLive14MutableVideoStream) \
  X(15, to_tencent_live::to_tencent_live_15_alloc_shared_memory_tencent, ToTencentLive15AllocSharedMemoryTencent, ToTencentLive15AllocSharedMemoryTencent) \
  X(16, to_tencent_live::to_tencent_live_16_remove_shared_memory_tencent, ToTencentLive16RemoveSharedMemoryTencent, ToTencentLive16RemoveSharedMemoryTencent) \
  X(17, to_tencent_live::to_tencent_live_17_capture_frame_to_png_buffer_tencent, ToTencentLive17CaptureFrameToPngBufferTencent, ToTencentLive17CaptureFrameToPngBufferTencent) \
  X(18, to_tencent_live::to_tencent_live_18_room_enter_leave_tencent, ToTencentLive18RoomEnterLeaveTencent, ToTencentLive18RoomEnterLeaveTencent) \
  X(19, to_tencent_live::to_tencent_live_19_screen_capture_tencent, ToTencentLive19ScreenCaptureTencent, ToTencentLive19ScreenCaptureTencent) \
  X(20, to_tencent_live::to_tencent_live_20_screen_source_capture_tencent, ToTencentLive20ScreenSourceCaptureTencent, ToTencentLive20ScreenSourceCaptureTencent) \
  X(21, to_tencent_live::to_tencent_live_21_get_device_list_tencent, ToTencentLive21GetDeviceListTencent, ToTencentLive21GetDeviceListTencent) \
  X(22, to_tencent_live::to_tencent_live_22_current_device_info_tencent, ToTencentLive22CurrentDeviceInfoTencent, ToTencentLive22CurrentDeviceInfoTencent) \
  X(25, to_tencent_live::to_tencent_live_25_instance_expand, ToTencentLive25InstanceExpand, ToTencentLive25InstanceExpand) \
  X(26, to_tencent_live::to_tencent_live_26_alloc_tencent_live_engine, ToTencentLive26AllocTencentLiveEngine, ToTencentLive26AllocTencentLiveEngine)

#define NIMBO_DECLARE_TENCENT_LIVE_SENDER(number, space, request_name, response_name)                    \
  NIMBO_REQUEST_SENDER_DECLARE(TraitToTencentLiveRequestSenderBasic, TencentLiveSenderFamily, basic_tencent_live_get_fn_to_enum_request,                 \
                               basic_tencent_live_get_from_command_response, ::command::space, request_name, response_name)
NIMBO_TENCENT_LIVE_SENDERS(NIMBO_DECLARE_TENCENT_LIVE_SENDER)
#undef NIMBO_DECLARE_TENCENT_LIVE_SENDER

// Sends one typed request over the hub and gives its command's Success, or the error of the
// failed step.
template <typename Request>
asio::awaitable<CrateResult<typename TraitToTencentLiveRequestSenderBasic<Request>::Success>> send_request(Request request,
                                                                              BusinessClientBetweenThem client) {
  co_return co_await shared_trait::trait_web_socket_request_sender::send_typed_request<TencentLiveSenderFamily, TraitToTencentLiveRequestSenderBasic<Request>>(
      std::move(request), std::move(client));
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_live_request

#define NIMBO_DEFINE_TENCENT_LIVE_SENDER(request_type)                                                           \
  NIMBO_REQUEST_SENDER_DEFINE(TraitToTencentLiveRequestSenderBasic, TencentLiveSenderFamily, basic_tencent_live_get_fn_to_enum_request,                    \
                              basic_tencent_live_get_from_command_response, request_type)
#define NIMBO_DEFINE_TENCENT_LIVE_SENDER_WITH_PREFIX(request_type, failed_prefix)                                \
  NIMBO_REQUEST_SENDER_DEFINE_WITH_PREFIX(TraitToTencentLiveRequestSenderBasic, TencentLiveSenderFamily, basic_tencent_live_get_fn_to_enum_request,        \
                                          basic_tencent_live_get_from_command_response, request_type, failed_prefix)
