/*
 * Declares how browser-shell commands are received: the envelope and context types, the table of
 * commands, and the receiver trait generated from both. Each command's handler is defined in a
 * source file of its own as basic_electron_success_response_extra and yields a Success or an
 * error. Commands 10 and 11 hand their last step to the plain functions declared at the end, which
 * work on build information already read.
 */
#pragma once

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/autonomy_manager_wasm/autonomy_wasm_manager.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_request_receiver.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::center_to_electron_response {

// The receivers of the browser-shell commands: the envelopes and what every handler is given.
struct ElectronReceiverFamily {
  using RequestEnvelope = command::to_electron_browser::command_to_electron_browser::CommandToElectronBrowserRequest;
  using ResponseEnvelope = command::to_electron_browser::command_to_electron_browser::CommandToElectronBrowserResponse;
  using Context = autonomy_manager_wasm::AutonomyWasmManager::Shared;
};

// Every command of the folder: number, schema module, request and response names.
#define NIMBO_ELECTRON_RECEIVERS(X, ...) \
  X(__VA_ARGS__, 10, to_electron_browser::to_electron_browser_10_get_version, ToElectronBrowser10GetVersion, ToElectronBrowser10GetVersion) \
  X(__VA_ARGS__, 11, to_electron_browser::to_electron_browser_11_debug_message, ToElectronBrowser11DebugMessage, ToElectronBrowser11DebugMessage) \
  X(__VA_ARGS__, 12, to_electron_browser::to_electron_browser_12_open_browser_window, ToElectronBrowser12OpenBrowserWindow, ToElectronBrowser12OpenBrowserWindow)

// One macro argument list, whose order must fit the parameters of NIMBO_REQUEST_RECEIVER_FAMILY.
// The handler appears twice: first as it is declared, with parameter types, then as it is called,
// with the arguments moved in. Commas inside the parentheses do not split the list, so each form
// stays a single argument. The maybe_unused marks allow for handlers that need just one of the
// parameters or neither.
#define NIMBO_ELECTRON_RECEIVER_CONTEXT                                                                      \
  TraitToElectronRequestReceiverBasic, ElectronReceiverFamily, basic_electron_success_response_extra([[maybe_unused]] Request request, [[maybe_unused]] ElectronReceiverFamily::Context manager),                                                                            \
      basic_electron_success_response_extra(std::move(request), std::move(context)), basic_electron_response_from_success, basic_electron_response_from_failed,                     \
      basic_electron_convert_into_response
// Has to come before the declarations below, because they name the Success types of the generated
// trait.
NIMBO_REQUEST_RECEIVER_FAMILY(NIMBO_ELECTRON_RECEIVER_CONTEXT, NIMBO_ELECTRON_RECEIVERS)

using BuildTargetInfo = business::information::proto_build_info::ProtoBuildTargetInfo;
using VersionRequest = command::to_electron_browser::to_electron_browser_10_get_version::ToElectronBrowser10GetVersionRequest;
using DebugMessageRequest = command::to_electron_browser::to_electron_browser_11_debug_message::ToElectronBrowser11DebugMessageRequest;

// The answers of commands 10 and 11 from the build information as read: its failure fails the
// command (command 11's built text is dropped then).
crossed_shared_zoviviroz::crossed_error_system::CrateResult<TraitToElectronRequestReceiverBasic<VersionRequest>::Success>
version_answer(crossed_shared_zoviviroz::crossed_error_system::CrateResult<BuildTargetInfo> build);
// An ordinary function and not a coroutine, so taking the request by reference cannot leave a
// suspended frame with a dangling one.
crossed_shared_zoviviroz::crossed_error_system::CrateResult<TraitToElectronRequestReceiverBasic<DebugMessageRequest>::Success>
debug_message_answer(const DebugMessageRequest& request, crossed_shared_zoviviroz::crossed_error_system::CrateResult<BuildTargetInfo> build);

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::center_to_electron_response
