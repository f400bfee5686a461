/*
 * Routes a browser-shell request envelope to the receiver of the command it carries. The set
 * member of the envelope's oneof picks the case, the member is taken out by the same number, and
 * answer_one produces the response envelope from it and the manager.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_electron/center_to_electron_response/trait_to_electron_request_receiver_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::center_to_electron_response {

// The envelope is held by value in the coroutine frame, so it lasts through the awaited handler. A
// new command needs a case here as well as its row in NIMBO_ELECTRON_RECEIVERS; without the case
// its requests end in the default branch.
asio::awaitable<ElectronReceiverFamily::ResponseEnvelope> answer_electron_request(ElectronReceiverFamily::RequestEnvelope envelope, ElectronReceiverFamily::Context manager) {
  // Reads the first oneof declared in the schema, so the commands must stay in that one. The
  // result is null when no member is set.
  const auto* member = envelope.GetReflection()->GetOneofFieldDescriptor(envelope, envelope.GetDescriptor()->oneof_decl(0));
  // Zero is no valid protobuf field number, so an unset oneof cannot match a command. With the
  // debug message set, the number is 11 and case 11 takes member 11.
  switch (member == nullptr ? 0 : member->number()) {
    case 10:
      co_return co_await shared_trait::trait_request_receiver::answer_one<ElectronReceiverFamily, TraitToElectronRequestReceiverBasic<::command::to_electron_browser::to_electron_browser_10_get_version::ToElectronBrowser10GetVersionRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 10), std::move(manager));
    case 11:
      co_return co_await shared_trait::trait_request_receiver::answer_one<ElectronReceiverFamily, TraitToElectronRequestReceiverBasic<::command::to_electron_browser::to_electron_browser_11_debug_message::ToElectronBrowser11DebugMessageRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 11), std::move(manager));
    case 12:
      co_return co_await shared_trait::trait_request_receiver::answer_one<ElectronReceiverFamily, TraitToElectronRequestReceiverBasic<::command::to_electron_browser::to_electron_browser_12_open_browser_window::ToElectronBrowser12OpenBrowserWindowRequest>>(
          shared_trait::trait_command_envelope::take_member(envelope, 12), std::move(manager));
    // An envelope without a command, or with a number not listed above, gets a response with no
    // member set instead of an error.
    default:
      co_return ElectronReceiverFamily::ResponseEnvelope{};
  }
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::center_to_electron_response
