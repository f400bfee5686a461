/*
 * Defines the sender of command 10 to the Tencent live client from the shared sender macro.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_live_request/trait_to_tencent_live_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_live_request {

// The context macro brings in the same method names that the family header uses for its own
// expansion.
NIMBO_REQUEST_SENDER_DEFINE(NIMBO_TENCENT_LIVE_SENDER_CONTEXT, ::command::to_tencent_live::to_tencent_live_10_get_version::ToTencentLive10GetVersionRequest, "")

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_live_request
