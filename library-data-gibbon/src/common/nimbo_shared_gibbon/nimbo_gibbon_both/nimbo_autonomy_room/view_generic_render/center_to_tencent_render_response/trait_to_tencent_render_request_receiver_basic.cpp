/*
 * Dispatches the Tencent engine events: it finds which command an envelope carries, hands that
 * command to its receiver type and passes back the envelope that results. It has the same shape as
 * the render dispatcher and shares answer_one and take_member with it, but works on the Tencent
 * envelopes and on numbers 10 to 22. The function itself keeps no state between calls.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_render_response/trait_to_tencent_render_request_receiver_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_render_response {

// There is no try block, so an exception that leaves answer_one goes on to whoever awaits this
// coroutine; it does not turn into an empty response.
asio::awaitable<TencentRenderReceiverFamily::ResponseEnvelope> answer_tencent_render_request(TencentRenderReceiverFamily::RequestEnvelope envelope) {
  // Goes through the descriptor instead of the generated case enum, so an unset oneof shows up as
  // a null pointer. Index 0 relies on the commands being in the message's first oneof; another
  // oneof declared ahead of it would shift the lookup.
  const auto* member = envelope.GetReflection()->GetOneofFieldDescriptor(envelope, envelope.GetDescriptor()->oneof_decl(0));
  // The null test has to come first, since number() must not be called on a null pointer. With
  // on_quality_statistic set the value is 17 and case 17 runs; with nothing set it is 0, which
  // matches no case label.
  switch (member == nullptr ? 0 : member->number()) {
    case 10:
      // The Context temporary lives until the end of the full expression, co_await included, so it
      // is still there when the receiver resumes after a suspension.
      co_return co_await shared_trait::trait_request_receiver::answer_one<TencentRenderReceiverFamily, TraitToTencentRenderRequestReceiverBasic<::command::to_tencent_render::to_tencent_render_10_display_message::ToTencentRender10DisplayMessageRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 10), TencentRenderReceiverFamily::Context{});
    // Numbers have a meaning only within their envelope: 11 is on_tencent_live_anomalous here but
    // on_permission_error in the render dispatcher. A case copied from one to the other needs a
    // new family, receiver template and request type.
    case 11:
      co_return co_await shared_trait::trait_request_receiver::answer_one<TencentRenderReceiverFamily, TraitToTencentRenderRequestReceiverBasic<::command::to_tencent_render::to_tencent_render_11_on_tencent_live_anomalous::ToTencentRender11OnTencentLiveAnomalousRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 11), TencentRenderReceiverFamily::Context{});
    case 12:
      co_return co_await shared_trait::trait_request_receiver::answer_one<TencentRenderReceiverFamily, TraitToTencentRenderRequestReceiverBasic<::command::to_tencent_render::to_tencent_render_12_on_room_event::ToTencentRender12OnRoomEventRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 12), TencentRenderReceiverFamily::Context{});
    case 13:
      co_return co_await shared_trait::trait_request_receiver::answer_one<TencentRenderReceiverFamily, TraitToTencentRenderRequestReceiverBasic<::command::to_tencent_render::to_tencent_render_13_on_room_user_event::ToTencentRender13OnRoomUserEventRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 13), TencentRenderReceiverFamily::Context{});
    case 14:
      co_return co_await shared_trait::trait_request_receiver::answer_one<TencentRenderReceiverFamily, TraitToTencentRenderRequestReceiverBasic<::command::to_tencent_render::to_tencent_render_14_on_remote_user_publish_changed::ToTencentRender14OnRemoteUserPublishChangedRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 14), TencentRenderReceiverFamily::Context{});
    case 15:
      co_return co_await shared_trait::trait_request_receiver::answer_one<TencentRenderReceiverFamily, TraitToTencentRenderRequestReceiverBasic<::command::to_tencent_render::to_tencent_render_15_on_first_frame_state::ToTencentRender15OnFirstFrameStateRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 15), TencentRenderReceiverFamily::Context{});
    case 16:
      co_return co_await shared_trait::trait_request_receiver::answer_one<TencentRenderReceiverFamily, TraitToTencentRenderRequestReceiverBasic<::command::to_tencent_render::to_tencent_render_16_on_audio_video_state_changed::ToTencentRender16OnAudioVideoStateChangedRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 16), TencentRenderReceiverFamily::Context{});
    case 17:
      co_return co_await shared_trait::trait_request_receiver::answer_one<TencentRenderReceiverFamily, TraitToTencentRenderRequestReceiverBasic<::command::to_tencent_render::to_tencent_render_17_on_quality_statistic::ToTencentRender17OnQualityStatisticRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 17), TencentRenderReceiverFamily::Context{});
    case 18:
      co_return co_await shared_trait::trait_request_receiver::answer_one<TencentRenderReceiverFamily, TraitToTencentRenderRequestReceiverBasic<::command::to_tencent_render::to_tencent_render_18_on_cloud_connected::ToTencentRender18OnCloudConnectedRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 18), TencentRenderReceiverFamily::Context{});
    case 19:
      co_return co_await shared_trait::trait_request_receiver::answer_one<TencentRenderReceiverFamily, TraitToTencentRenderRequestReceiverBasic<::command::to_tencent_render::to_tencent_render_19_on_tencent_device_state_changed::ToTencentRender19OnTencentDeviceStateChangedRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 19), TencentRenderReceiverFamily::Context{});
    case 20:
      co_return co_await shared_trait::trait_request_receiver::answer_one<TencentRenderReceiverFamily, TraitToTencentRenderRequestReceiverBasic<::command::to_tencent_render::to_tencent_render_20_on_screen_capture_event::ToTencentRender20OnScreenCaptureEventRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 20), TencentRenderReceiverFamily::Context{});
    case 21:
      co_return co_await shared_trait::trait_request_receiver::answer_one<TencentRenderReceiverFamily, TraitToTencentRenderRequestReceiverBasic<::command::to_tencent_render::to_tencent_render_21_on_effect_event::ToTencentRender21OnEffectEventRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 21), TencentRenderReceiverFamily::Context{});
    // The last case of this switch, so 23 and above go to default here, although the render
    // dispatcher has cases up to 28.
    case 22:
      co_return co_await shared_trait::trait_request_receiver::answer_one<TencentRenderReceiverFamily, TraitToTencentRenderRequestReceiverBasic<::command::to_tencent_render::to_tencent_render_22_on_media_stream_event::ToTencentRender22OnMediaStreamEventRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 22), TencentRenderReceiverFamily::Context{});
    // Also takes a command that was added to the schema but has no case here. The answer is then
    // an envelope without a response member, so a caller has to look at which member is set to
    // notice it.
    default:
      co_return TencentRenderReceiverFamily::ResponseEnvelope{};
  }
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_render_response
