#pragma once

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/autonomy_manager_wasm/autonomy_wasm_manager.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_request_receiver.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::center_to_electron_response {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

// The receivers of the browser-shell commands: the envelopes and what every handler is given.
struct ElectronReceiverFamily {
  using RequestEnvelope = command::to_electron_browser::command_to_electron_browser::CommandToElectronBrowserRequest;
  using ResponseEnvelope = command::to_electron_browser::command_to_electron_browser::CommandToElectronBrowserResponse;
  using Context = autonomy_manager_wasm::AutonomyWasmManager::Shared;
};

// Implemented once per request type; see NIMBO_REQUEST_RECEIVER_DECLARE.
template <typename Request>
struct TraitToElectronRequestReceiverBasic;

// Every command of the folder: number, schema module, request and response names.
#define NIMBO_ELECTRON_RECEIVERS(X) \
  X(10, to_electron_browser::to_electron_browser_10_get_version, ToElectronBrowser10GetVersion, ToElectronBrowser10GetVersion) \
  X(11, to_electron_browser::to_electron_browser_11_debug_message, ToElectronBrowser11DebugMessage, ToElectronBrowser11DebugMessage) \
  X(12, to_electron_browser::to_electron_browser_12_open_browser_window, ToElectronBrowser12OpenBrowserWindow, ToElectronBrowser12OpenBrowserWindow)

#define NIMBO_DECLARE_ELECTRON_RECEIVER(number, space, request_name, response_name)                        \
  NIMBO_REQUEST_RECEIVER_DECLARE(TraitToElectronRequestReceiverBasic, ElectronReceiverFamily, basic_electron_success_response_extra(Request request, ElectronReceiverFamily::Context manager),                                \
                                 basic_electron_success_response_extra(std::move(request), std::move(context)), basic_electron_response_from_success,                 \
                                 basic_electron_response_from_failed, basic_electron_convert_into_response, ::command::space,  \
                                 request_name, response_name)
NIMBO_ELECTRON_RECEIVERS(NIMBO_DECLARE_ELECTRON_RECEIVER)
#undef NIMBO_DECLARE_ELECTRON_RECEIVER

// The answer to one request envelope, in the response member of the request's number; an
// envelope without a member is answered with an empty envelope, so its sender never waits on.
asio::awaitable<ElectronReceiverFamily::ResponseEnvelope> answer_electron_request(ElectronReceiverFamily::RequestEnvelope envelope, ElectronReceiverFamily::Context manager);

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::center_to_electron_response

// A handler that acknowledges its event with an empty Success.
#define NIMBO_ACKNOWLEDGE_ELECTRON_RECEIVER(request_type)                                            \
  ::boost::asio::awaitable<::crossed_shared_zoviviroz::crossed_error_system::CrateResult<                 \
      TraitToElectronRequestReceiverBasic<request_type>::Success>>                                                              \
  TraitToElectronRequestReceiverBasic<request_type>::basic_electron_success_response_extra(Request, ElectronReceiverFamily::Context) {                \
    co_return Success{};                                                                             \
  }
