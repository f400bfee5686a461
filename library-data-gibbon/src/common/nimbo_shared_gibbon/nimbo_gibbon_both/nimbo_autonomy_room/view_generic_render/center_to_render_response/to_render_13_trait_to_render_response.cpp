/*
 * Gives command 13 its receiver through the shared acknowledge macro, with no handler body written
 * out for it.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_render_response/trait_to_render_request_receiver_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_render_response {

// The leading :: starts the lookup of command at the global namespace, whatever the enclosing
// namespaces contain.
NIMBO_ACKNOWLEDGE_RENDER_RECEIVER(::command::to_render::to_render_13_on_join_channel::ToRender13OnJoinChannelRequest)

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_render_response
