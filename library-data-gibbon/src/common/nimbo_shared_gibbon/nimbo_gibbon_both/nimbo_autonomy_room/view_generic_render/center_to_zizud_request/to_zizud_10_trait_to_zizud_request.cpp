/*
 * Defines the sender for the version request, command 10, by passing its request type and the
 * Zizud context from the included header to the shared define macro.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_zizud_request/trait_to_zizud_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_zizud_request {

NIMBO_REQUEST_SENDER_DEFINE(NIMBO_ZIZUD_SENDER_CONTEXT, ::command::to_zizud::to_zizud_10_get_version::ToZizud10GetVersionRequest, "")

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_zizud_request
