/*
 * Answers command 10 by passing the request's display message through native_render_echo and
 * handing the result back in the success response.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_render_response/trait_to_render_request_receiver_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_render_response {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

using Request10 = command::to_render::to_render_10_display_message::ToRender10DisplayMessageRequest;

// It is a coroutine only through co_return: it awaits nothing, so once started it runs to its end
// in one go.
asio::awaitable<CrateResult<TraitToRenderRequestReceiverBasic<Request10>::Success>>
TraitToRenderRequestReceiverBasic<Request10>::basic_render_success_response(Request request) {
  Success success;
  success.set_append_display_message(shared_trait::trait_request_receiver::native_render_echo(request.display_message()));
  co_return success;
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_render_response
