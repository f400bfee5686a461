#pragma once

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_request_receiver.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_render_response {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

// The receivers of the Tencent engine events to the render page: the envelopes and what every handler is given.
struct TencentRenderReceiverFamily {
  using RequestEnvelope = command::to_tencent_render::command_to_tencent_render::CommandToTencentRenderRequest;
  using ResponseEnvelope = command::to_tencent_render::command_to_tencent_render::CommandToTencentRenderResponse;
  struct Context {};
};

// Implemented once per request type; see NIMBO_REQUEST_RECEIVER_DECLARE.
template <typename Request>
struct TraitToTencentRenderRequestReceiverBasic;

// Every command of the folder: number, schema module, request and response names.
#define NIMBO_TENCENT_RENDER_RECEIVERS(X) \
  X(10, to_tencent_render::to_tencent_render_10_display_message, ToTencentRender10DisplayMessage, ToTencentRender10DisplayMessage) \
  X(11, to_tencent_render::to_tencent_render_11_on_tencent_live_anomalous, ToTencentRender11OnTencentLiveAnomalous, ToTencentRender11OnTencentLiveAnomalous) \
  X(12, to_tencent_render::to_tencent_render_12_on_room_event, ToTencentRender12OnRoomEvent, ToTencentRender12OnRoomEvent) \
  X(13, to_tencent_render::to_tencent_render_13_on_room_user_event, ToTencentRender13OnRoomUserEvent, ToTencentRender13OnRoomUserEvent) \
  X(14, to_tencent_render::to_tencent_render_14_on_remote_user_publish_changed, ToTencentRender14OnRemoteUserPublishChanged, ToTencentRender14OnRemoteUserPublishChanged) \
  X(15, to_tencent_render::to_tencent_render_15_on_first_frame_state, ToTencentRender15OnFirstFrameState, ToTencentRender15OnFirstFrameState) \
  X(16, to_tencent_render::to_tencent_render_16_on_audio_video_state_changed, ToTencentRender16OnAudioVideoStateChanged, ToTencentRender16OnAudioVideoStateChanged) \
  X(17, to_tencent_render::to_tencent_render_17_on_quality_statistic, ToTencentRender17OnQualityStatistic, ToTencentRender17OnQualityStatistic) \
  X(18, to_tencent_render::to_tencent_render_18_on_cloud_connected, ToTencentRender18OnCloudConnected, ToTencentRender18OnCloudConnected) \
  X(19, to_tencent_render::to_tencent_render_19_on_tencent_device_state_changed, ToTencentRender19OnTencentDeviceStateChanged, ToTencentRender19OnTencentDeviceStateChanged) \
  X(20, to_tencent_render::to_tencent_render_20_on_screen_capture_event, ToTencentRender20OnScreenCaptureEvent, ToTencentRender20OnScreenCaptureEvent) \
  X(21, to_tencent_render::to_tencent_render_21_on_effect_event, ToTencentRender21OnEffectEvent, ToTencentRender21OnEffectEvent) \
  X(22, to_tencent_render::to_tencent_render_22_on_media_stream_event, ToTencentRender22OnMediaStreamEvent, ToTencentRender22OnMediaStreamEvent)

#define NIMBO_DECLARE_TENCENT_RENDER_RECEIVER(number, space, request_name, response_name)                        \
  NIMBO_REQUEST_RECEIVER_DECLARE(TraitToTencentRenderRequestReceiverBasic, TencentRenderReceiverFamily, basic_tencent_render_success_response(Request request),                                \
                                 basic_tencent_render_success_response(std::move(request)), basic_tencent_render_response_from_success,                 \
                                 basic_tencent_render_response_from_failed, basic_tencent_render_convert_into_response, ::command::space,  \
                                 request_name, response_name)
NIMBO_TENCENT_RENDER_RECEIVERS(NIMBO_DECLARE_TENCENT_RENDER_RECEIVER)
#undef NIMBO_DECLARE_TENCENT_RENDER_RECEIVER

// The answer to one request envelope, in the response member of the request's number; an
// envelope without a member is answered with an empty envelope, so its sender never waits on.
asio::awaitable<TencentRenderReceiverFamily::ResponseEnvelope> answer_tencent_render_request(TencentRenderReceiverFamily::RequestEnvelope envelope);

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_render_response

// A handler that acknowledges its event with an empty Success.
#define NIMBO_ACKNOWLEDGE_TENCENT_RENDER_RECEIVER(request_type)                                            \
  ::boost::asio::awaitable<::crossed_shared_zoviviroz::crossed_error_system::CrateResult<                 \
      TraitToTencentRenderRequestReceiverBasic<request_type>::Success>>                                                              \
  TraitToTencentRenderRequestReceiverBasic<request_type>::basic_tencent_render_success_response(Request) {                \
    co_return Success{};                                                                             \
  }
