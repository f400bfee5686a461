#pragma once

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_web_socket_request_sender.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_electron_request {

// The browser-shell family: its envelopes, the client type its requests go to and how its request
// envelope is completed before it is sent.
struct ElectronSenderFamily {
  using RequestEnvelope = command::to_electron_browser::command_to_electron_browser::CommandToElectronBrowserRequest;
  using ResponseEnvelope = command::to_electron_browser::command_to_electron_browser::CommandToElectronBrowserResponse;
  static constexpr auto target = web_socket::proto_client_info::ProtoClientInfo::ElectronBrowserExt;
  static void prepare(RequestEnvelope& /*envelope*/) {}
};

// The commands with a sender: number, schema module, request and response names.
#define NIMBO_ELECTRON_SENDERS(X, ...) \
  X(__VA_ARGS__, 11, to_electron_browser::to_electron_browser_11_debug_message, ToElectronBrowser11DebugMessage, ToElectronBrowser11DebugMessage) \
  X(__VA_ARGS__, 12, to_electron_browser::to_electron_browser_12_open_browser_window, ToElectronBrowser12OpenBrowserWindow, ToElectronBrowser12OpenBrowserWindow)

#define NIMBO_ELECTRON_SENDER_CONTEXT \
  TraitToElectronRequestSenderBasic, ElectronSenderFamily, basic_electron_get_fn_to_enum_request, basic_electron_get_from_command_response
NIMBO_REQUEST_SENDER_FAMILY(NIMBO_ELECTRON_SENDER_CONTEXT, NIMBO_ELECTRON_SENDERS)

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_electron_request
