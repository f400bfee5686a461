/*
 * Connects a page to the packets of its web socket client. Registration adds a closure to the
 * client's connection, and the closure starts one coroutine for each packet it is given. That
 * coroutine switches on the kind of command: render requests are answered and the reply goes back
 * under the packet's own metadata, while responses are passed on to the request that waits for
 * them. Both directions use TargetMember to pick the command field from the message type.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_render_response/trait_to_render_request_receiver_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_render_response/trait_to_tencent_render_request_receiver_basic.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/pending_response_slot.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic {

namespace {

namespace web_socket_collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
namespace render_response = nimbo_autonomy_room::view_generic_render::center_to_render_response;
namespace tencent_render_response = nimbo_autonomy_room::view_generic_render::center_to_tencent_render_response;
using command::command_data_to_target::CommandDataToTarget;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::DataStreamPacketClientSide;
using web_socket_collector::BusinessClientBetweenThem;
using web_socket_collector::TargetMember;

// The context id and the device id identify the waiting request. Response has to match the case
// that was switched on, because it selects the field that is read from the command.
template <typename Response>
CrateVoid deliver_answer(const DataStreamPacketClientSide& packet) {
  return web_socket_collector::receive_response<Response>(
      packet.meta.context_id, TargetMember<Response>::get(*packet.packet_content_message), packet.meta.self_device_id);
}

// Every packet of the process's hub clients passes here: the page answers the events addressed
// to it and takes the answers to its own requests; anything else belongs to another client.
asio::awaitable<CrateVoid> process_page_packet(BusinessClientBetweenThem client, DataStreamPacketClientSide packet) {
  // Refers into the packet, which the coroutine holds by value, so it stays valid while an answer
  // is awaited. The packet must carry a message, as the pointer is followed unchecked.
  const CommandDataToTarget& command = *packet.packet_content_message;
  switch (command.to_target_data_case()) {
    case CommandDataToTarget::kToRenderRequestData: {
      auto answer = co_await render_response::answer(command.to_render_request_data(), {});
      // The type of the answer selects the field it is wrapped in, and the request's metadata ties
      // the reply to its sender.
      client.receive_request_and_reply_response(packet.meta, TargetMember<decltype(answer)>::wrap(std::move(answer)));
      co_return CrateVoid{};
    }
    case CommandDataToTarget::kToTencentRenderRequestData: {
      auto answer = co_await tencent_render_response::answer(command.to_tencent_render_request_data(), {});
      client.receive_request_and_reply_response(packet.meta, TargetMember<decltype(answer)>::wrap(std::move(answer)));
      co_return CrateVoid{};
    }
    // The response cases only hand over data that has already arrived, so none of them awaits
    // anything.
    case CommandDataToTarget::kToZizudResponseData:
      co_return deliver_answer<command::to_zizud::command_to_zizud::CommandToZizudResponse>(packet);
    case CommandDataToTarget::kToTencentLiveResponseData:
      co_return deliver_answer<command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveResponse>(packet);
    case CommandDataToTarget::kToFaceNativeResponseData:
      co_return deliver_answer<command::to_face_native::command_to_face_native::CommandToFaceNativeResponse>(packet);
    case CommandDataToTarget::kToFaceByteNativeResponseData:
      co_return deliver_answer<command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeResponse>(packet);
    case CommandDataToTarget::kToElectronBrowserResponseData:
      co_return deliver_answer<command::to_electron_browser::command_to_electron_browser::CommandToElectronBrowserResponse>(packet);
    default:
      // Success, not an error: a packet meant for another client is normal here.
      co_return CrateVoid{};
  }
}

}  // namespace

// Call this before sending requests from the page, since their answers come in through the closure
// added here.
asio::awaitable<CrateVoid> AutonomyRenderLogic::register_native_render_received_closure() const {
  auto client = co_await m_state->get_web_socket_business_client();
  if (!client) co_return std::unexpected(std::move(client.error()));
  // Built from the client's own type and remote address, so that the closure is attached to the
  // connection this client uses.
  const auto launcher =
      nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client::web_socket_client_connecting(
          client->client_type, client->remote_info);
  // The client is copied into the closure, which outlives this coroutine and its local result.
  // Each call passes a further copy to the packet's coroutine.
  co_return launcher.append_process_closure_connected(
      nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client::ReceiveClosure(
          [client = *client](DataStreamPacketClientSide packet) { return process_page_packet(client, std::move(packet)); }));
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic
