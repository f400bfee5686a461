/*
 * Routes one render request envelope to the receiver of the command it carries and returns that
 * receiver's response envelope. The set member of the envelope's first oneof is found by
 * reflection, its field number picks a case, and answer_one runs with the receiver type for that
 * number, the member taken from the envelope and an empty context. An envelope with nothing set,
 * or with a number that has no case, gets a default-constructed response.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_render_response/trait_to_render_request_receiver_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_render_response {

// Takes the envelope by value, so it lives in the coroutine frame and stays valid while the
// awaited receiver is suspended. A reference parameter would leave that lifetime to the caller.
asio::awaitable<RenderReceiverFamily::ResponseEnvelope> answer_render_request(RenderReceiverFamily::RequestEnvelope envelope) {
  // oneof_decl(0) is the first oneof declared in the message, so the command members must stay in
  // that one. The result is null when no member is set; otherwise it points into the schema, not
  // into this envelope, so taking the member out later does not affect it.
  const auto* member = envelope.GetReflection()->GetOneofFieldDescriptor(envelope, envelope.GetDescriptor()->oneof_decl(0));
  // Protobuf field numbers start at 1, so 0 can stand for nothing set without hiding a command. An
  // envelope carrying on_network_quality gives 26 and enters case 26; an unset one gives 0 and
  // falls to default.
  switch (member == nullptr ? 0 : member->number()) {
    // The number appears twice in each case, in the label and in the take_member call, and the
    // request type must be the one the schema has under that number. The switch itself does not
    // tie the three together, so change them as a set.
    case 10:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_10_display_message::ToRender10DisplayMessageRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 10), RenderReceiverFamily::Context{});
    case 11:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_11_on_permission_error::ToRender11OnPermissionErrorRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 11), RenderReceiverFamily::Context{});
    // This request holds a oneof of its own, so the choice is made in two steps: number 12 here,
    // then error or warning inside the handler. The switch does not look at the inner choice.
    case 12:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_12_zizud_debug_message::ToRender12ZizudDebugMessageRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 12), RenderReceiverFamily::Context{});
    case 13:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_13_on_join_channel::ToRender13OnJoinChannelRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 13), RenderReceiverFamily::Context{});
    case 14:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_14_on_subscribe_state_changed::ToRender14OnSubscribeStateChangedRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 14), RenderReceiverFamily::Context{});
    case 15:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_15_on_user_joined_channel::ToRender15OnUserJoinedChannelRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 15), RenderReceiverFamily::Context{});
    case 16:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_16_on_user_offline::ToRender16OnUserOfflineRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 16), RenderReceiverFamily::Context{});
    case 17:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_17_on_audio_volume_indication::ToRender17OnAudioVolumeIndicationRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 17), RenderReceiverFamily::Context{});
    case 18:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_18_on_video_local_state_changed::ToRender18OnVideoLocalStateChangedRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 18), RenderReceiverFamily::Context{});
    case 19:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_19_on_video_remote_state_changed::ToRender19OnVideoRemoteStateChangedRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 19), RenderReceiverFamily::Context{});
    // Local and remote audio state have neighbouring numbers, 20 and 21, and nearly the same type
    // names, as have local and remote video state at 18 and 19. Compare number and name together
    // when editing these cases.
    case 20:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_20_on_local_audio_state_changed::ToRender20OnLocalAudioStateChangedRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 20), RenderReceiverFamily::Context{});
    case 21:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_21_on_remote_audio_state_changed::ToRender21OnRemoteAudioStateChangedRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 21), RenderReceiverFamily::Context{});
    case 22:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_22_on_device_state_changed::ToRender22OnDeviceStateChangedRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 22), RenderReceiverFamily::Context{});
    case 23:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_23_on_audio_mixing_state_changed::ToRender23OnAudioMixingStateChangedRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 23), RenderReceiverFamily::Context{});
    case 24:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_24_on_communication_status::ToRender24OnCommunicationStatusRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 24), RenderReceiverFamily::Context{});
    case 25:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_25_on_remote_media_status::ToRender25OnRemoteMediaStatusRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 25), RenderReceiverFamily::Context{});
    case 26:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_26_on_network_quality::ToRender26OnNetworkQualityRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 26), RenderReceiverFamily::Context{});
    case 27:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_27_on_connection_state_changed::ToRender27OnConnectionStateChangedRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 27), RenderReceiverFamily::Context{});
    // The highest number with a case. A new command 29 needs a row in NIMBO_RENDER_RECEIVERS and a
    // case here; with the row alone its requests would end in default.
    case 28:
      co_return co_await shared_trait::trait_request_receiver::answer_one<RenderReceiverFamily, TraitToRenderRequestReceiverBasic<::command::to_render::to_render_28_on_effect_changed::ToRender28OnEffectChangedRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 28), RenderReceiverFamily::Context{});
    // Reached for 0 and for numbers outside 10 to 28. No error is raised: the caller gets a
    // response envelope with no member set.
    default:
      co_return RenderReceiverFamily::ResponseEnvelope{};
  }
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_render_response
