/*
 * Defines the wrap and unwrap operations that sending a debug message to the browser shell needs.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_electron_request/trait_to_electron_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_electron_request {

// Uses the context macro that declared the trait, which keeps the operation names equal.
NIMBO_REQUEST_SENDER_DEFINE(NIMBO_ELECTRON_SENDER_CONTEXT, ::command::to_electron_browser::to_electron_browser_11_debug_message::ToElectronBrowser11DebugMessageRequest, "")

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_electron_request
