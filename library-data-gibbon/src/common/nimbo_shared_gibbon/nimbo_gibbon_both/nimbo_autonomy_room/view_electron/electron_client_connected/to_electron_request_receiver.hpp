#pragma once

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/autonomy_manager_wasm/autonomy_wasm_manager.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::electron_client_connected::
    to_electron_request_receiver {

using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// Registers the browser shell's receivers of the to_electron_browser requests on the shell's hub
// client (client type ElectronBrowserExt on the manager's service port); every request is
// answered once, under its context id.
boost::asio::awaitable<CrateVoid> register_to_electron_request_received(
    const autonomy_manager_wasm::AutonomyWasmManager::Shared& manager);

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::electron_client_connected::to_electron_request_receiver
