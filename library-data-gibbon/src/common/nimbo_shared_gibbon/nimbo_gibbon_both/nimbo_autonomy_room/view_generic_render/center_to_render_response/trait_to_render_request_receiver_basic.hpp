/*
 * Sets up the render receivers from three parts: a family struct naming the envelopes, a list
 * macro with one row per command, and an expansion that joins them. The handler files then supply
 * the body of basic_render_success_response for their request type. The dispatcher in the matching
 * source file picks among the receiver types by field number, so the list and its switch have to
 * cover the same range, 10 to 28.
 */
#pragma once

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_request_receiver.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_render_response {

// The receivers of the Zizud engine events to the render page: the envelopes and what every handler is given.
struct RenderReceiverFamily {
  using RequestEnvelope = command::to_render::command_to_render::CommandToRenderRequest;
  using ResponseEnvelope = command::to_render::command_to_render::CommandToRenderResponse;
  // Empty, so it brings a render handler nothing beyond the request. The dispatcher builds a new
  // one for each call, so no state passes from one request to the next through it.
  struct Context {};
};

// Every command of the folder: number, schema module, request and response names.
#define NIMBO_RENDER_RECEIVERS(X, ...) \
  X(__VA_ARGS__, 10, to_render::to_render_10_display_message, ToRender10DisplayMessage, ToRender10DisplayMessage) \
  X(__VA_ARGS__, 11, to_render::to_render_11_on_permission_error, ToRender11OnPermissionError, ToRender11OnPermissionError) \
  X(__VA_ARGS__, 12, to_render::to_render_12_zizud_debug_message, ToRender12ZizudDebugMessage, ToRender12ZizudDebugMessage) \
  X(__VA_ARGS__, 13, to_render::to_render_13_on_join_channel, ToRender13OnJoinChannel, ToRender13OnJoinChannel) \
  X(__VA_ARGS__, 14, to_render::to_render_14_on_subscribe_state_changed, ToRender14OnSubscribeStateChanged, ToRender14OnSubscribeStateChanged) \
  X(__VA_ARGS__, 15, to_render::to_render_15_on_user_joined_channel, ToRender15OnUserJoinedChannel, ToRender15OnUserJoinedChannel) \
  X(__VA_ARGS__, 16, to_render::to_render_16_on_user_offline, ToRender16OnUserOffline, ToRender16OnUserOffline) \
  X(__VA_ARGS__, 17, to_render::to_render_17_on_audio_volume_indication, ToRender17OnAudioVolumeIndication, ToRender17OnAudioVolumeIndication) \
  X(__VA_ARGS__, 18, to_render::to_render_18_on_video_local_state_changed, ToRender18OnVideoLocalStateChanged, ToRender18OnVideoLocalStateChanged) \
  X(__VA_ARGS__, 19, to_render::to_render_19_on_video_remote_state_changed, ToRender19OnVideoRemoteStateChanged, ToRender19OnVideoRemoteStateChanged) \
  X(__VA_ARGS__, 20, to_render::to_render_20_on_local_audio_state_changed, ToRender20OnLocalAudioStateChanged, ToRender20OnLocalAudioStateChanged) \
  X(__VA_ARGS__, 21, to_render::to_render_21_on_remote_audio_state_changed, ToRender21OnRemoteAudioStateChanged, ToRender21OnRemoteAudioStateChanged) \
  X(__VA_ARGS__, 22, to_render::to_render_22_on_device_state_changed, ToRender22OnDeviceStateChanged, ToRender22OnDeviceStateChanged) \
  X(__VA_ARGS__, 23, to_render::to_render_23_on_audio_mixing_state_changed, ToRender23OnAudioMixingStateChanged, ToRender23OnAudioMixingStateChanged) \
  X(__VA_ARGS__, 24, to_render::to_render_24_on_communication_status, ToRender24OnCommunicationStatus, ToRender24OnCommunicationStatus) \
  X(__VA_ARGS__, 25, to_render::to_render_25_on_remote_media_status, ToRender25OnRemoteMediaStatus, ToRender25OnRemoteMediaStatus) \
  X(__VA_ARGS__, 26, to_render::to_render_26_on_network_quality, ToRender26OnNetworkQuality, ToRender26OnNetworkQuality) \
  X(__VA_ARGS__, 27, to_render::to_render_27_on_connection_state_changed, ToRender27OnConnectionStateChanged, ToRender27OnConnectionStateChanged) \
  X(__VA_ARGS__, 28, to_render::to_render_28_on_effect_changed, ToRender28OnEffectChanged, ToRender28OnEffectChanged)

// Seven arguments, read by position: the receiver template, the family, the handler's signature,
// the expression that calls it, and three further method names. Signature and call must agree: the
// call moves something named request into a handler that takes Request by value. The maybe_unused
// attribute lets a handler ignore its request without a warning.
#define NIMBO_RENDER_RECEIVER_CONTEXT                                                                      \
  TraitToRenderRequestReceiverBasic, RenderReceiverFamily, basic_render_success_response([[maybe_unused]] Request request),                                                                            \
      basic_render_success_response(std::move(request)), basic_render_response_from_success, basic_render_response_from_failed,                     \
      basic_render_convert_into_response
// Each row puts the context ahead of its own four values, so X gets the context, then for instance
// 10, the schema module and the two names. The handler files define their member without
// template<>, which the language allows only for an explicit specialization, so a request type
// needs its row before such a handler can compile.
NIMBO_REQUEST_RECEIVER_FAMILY(NIMBO_RENDER_RECEIVER_CONTEXT, NIMBO_RENDER_RECEIVERS)

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_render_response
