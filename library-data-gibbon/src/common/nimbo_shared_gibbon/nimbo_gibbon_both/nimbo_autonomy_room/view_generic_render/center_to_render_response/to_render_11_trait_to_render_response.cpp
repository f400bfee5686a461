/*
 * Handles command 11 by writing the whole request to the error log and acknowledging it with an
 * empty success.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_render_response/trait_to_render_request_receiver_basic.hpp"

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/proto_debug_text.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_render_response {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

using Request11 = command::to_render::to_render_11_on_permission_error::ToRender11OnPermissionErrorRequest;

asio::awaitable<CrateResult<TraitToRenderRequestReceiverBasic<Request11>::Success>>
TraitToRenderRequestReceiverBasic<Request11>::basic_render_success_response(Request request) {
  // Runs ahead of the log macro here, as in both log branches of the command 12 handler; keep that
  // order when adding a log call.
  crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::check_log_init();
  NIMBO_LOG_ERROR("{}", nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::proto_debug_text(request));
  // The handler has no failure path of its own, so the permission error shows up in the log and
  // not in the returned value.
  co_return Success{};
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_render_response
