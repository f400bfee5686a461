/*
 * Builds the receivers for Tencent engine events, in the same way as the render header does for
 * Zizud events. The struct names the envelopes, the list gives one row per command from 10 to 22,
 * and the last macro call combines both with the method names. The dispatcher then names the
 * receiver template with a request type in each of its cases, so a new command needs a row here as
 * well as a case there.
 */
#pragma once

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_request_receiver.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_render_response {

// The receivers of the Tencent engine events to the render page: the envelopes and what every handler is given.
struct TencentRenderReceiverFamily {
  using RequestEnvelope = command::to_tencent_render::command_to_tencent_render::CommandToTencentRenderRequest;
  using ResponseEnvelope = command::to_tencent_render::command_to_tencent_render::CommandToTencentRenderResponse;
  // A type separate from the render family's Context although both are empty. A member added here
  // would need a value at each dispatcher case, since those build it with empty braces.
  struct Context {};
};

// Every command of the folder: number, schema module, request and response names.
#define NIMBO_TENCENT_RENDER_RECEIVERS(X, ...) \
  X(__VA_ARGS__, 10, to_tencent_render::to_tencent_render_10_display_message, ToTencentRender10DisplayMessage, ToTencentRender10DisplayMessage) \
  X(__VA_ARGS__, 11, to_tencent_render::to_tencent_render_11_on_tencent_live_anomalous, ToTencentRender11OnTencentLiveAnomalous, ToTencentRender11OnTencentLiveAnomalous) \
  X(__VA_ARGS__, 12, to_tencent_render::to_tencent_render_12_on_room_event, ToTencentRender12OnRoomEvent, ToTencentRender12OnRoomEvent) \
  X(__VA_ARGS__, 13, to_tencent_render::to_tencent_render_13_on_room_user_event, ToTencentRender13OnRoomUserEvent, ToTencentRender13OnRoomUserEvent) \
  X(__VA_ARGS__, 14, to_tencent_render::to_tencent_render_14_on_remote_user_publish_changed, ToTencentRender14OnRemoteUserPublishChanged, ToTencentRender14OnRemoteUserPublishChanged) \
  X(__VA_ARGS__, 15, to_tencent_render::to_tencent_render_15_on_first_frame_state, ToTencentRender15OnFirstFrameState, ToTencentRender15OnFirstFrameState) \
  X(__VA_ARGS__, 16, to_tencent_render::to_tencent_render_16_on_audio_video_state_changed, ToTencentRender16OnAudioVideoStateChanged, ToTencentRender16OnAudioVideoStateChanged) \
  X(__VA_ARGS__, 17, to_tencent_render::to_tencent_render_17_on_quality_statistic, ToTencentRender17OnQualityStatistic, ToTencentRender17OnQualityStatistic) \
  X(__VA_ARGS__, 18, to_tencent_render::to_tencent_render_18_on_cloud_connected, ToTencentRender18OnCloudConnected, ToTencentRender18OnCloudConnected) \
  X(__VA_ARGS__, 19, to_tencent_render::to_tencent_render_19_on_tencent_device_state_changed, ToTencentRender19OnTencentDeviceStateChanged, ToTencentRender19OnTencentDeviceStateChanged) \
  X(__VA_ARGS__, 20, to_tencent_render::to_tencent_render_20_on_screen_capture_event, ToTencentRender20OnScreenCaptureEvent, ToTencentRender20OnScreenCaptureEvent) \
  X(__VA_ARGS__, 21, to_tencent_render::to_tencent_render_21_on_effect_event, ToTencentRender21OnEffectEvent, ToTencentRender21OnEffectEvent) \
  X(__VA_ARGS__, 22, to_tencent_render::to_tencent_render_22_on_media_stream_event, ToTencentRender22OnMediaStreamEvent, ToTencentRender22OnMediaStreamEvent)

// The order matches the render context macro, but the method names carry tencent_render, so a
// handler body for this family is named basic_tencent_render_success_response. The third argument
// is a declaration and the fourth the call to it; a change to the parameter in one has to be made
// in the other.
#define NIMBO_TENCENT_RENDER_RECEIVER_CONTEXT                                                                      \
  TraitToTencentRenderRequestReceiverBasic, TencentRenderReceiverFamily, basic_tencent_render_success_response([[maybe_unused]] Request request),                                                                            \
      basic_tencent_render_success_response(std::move(request)), basic_tencent_render_response_from_success, basic_tencent_render_response_from_failed,                     \
      basic_tencent_render_convert_into_response
// Passes the list by name, without arguments, so the family macro decides what X does with each
// row. Row 12, for instance, hands X the context, then 12, the on_room_event module and
// ToTencentRender12OnRoomEvent twice, once for the request and once for the response.
NIMBO_REQUEST_RECEIVER_FAMILY(NIMBO_TENCENT_RENDER_RECEIVER_CONTEXT, NIMBO_TENCENT_RENDER_RECEIVERS)

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_render_response
