/*
 * Sorts a Zizud debug message by which member of its oneof is set. An error or a warning is logged
 * and acknowledged with an empty success, while a message with neither set comes back as an error
 * result built with a source location text.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_render_response/trait_to_render_request_receiver_basic.hpp"

#include <optional>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/proto_debug_text.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_render_response {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

using Request12 = command::to_render::to_render_12_zizud_debug_message::ToRender12ZizudDebugMessageRequest;

asio::awaitable<CrateResult<TraitToRenderRequestReceiverBasic<Request12>::Success>>
TraitToRenderRequestReceiverBasic<Request12>::basic_render_success_response(Request request) {
  using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::proto_debug_text;
  using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
  switch (request.debug_message_12_case()) {
    case Request::kErrorInfo:
      BaseLogBuilder::check_log_init();
      NIMBO_LOG_ERROR("render receive err from zizud: {}", proto_debug_text(request.error_info()));
      co_return Success{};
    // Warnings go through the same error-level macro as errors, so only the words err and warn in
    // the text tell them apart in the log.
    case Request::kWarnInfo:
      BaseLogBuilder::check_log_init();
      NIMBO_LOG_ERROR("render receive warn from zizud: {}", proto_debug_text(request.warn_info()));
      co_return Success{};
    // Leaves the switch instead of returning, as a case value not listed would, so both end in the
    // error below.
    case Request::DEBUG_MESSAGE_12_NOT_SET:
      break;
  }
  // The optional is always empty here, so the unwrap can only yield its error side, which is what
  // lets the next line read error() without a check.
  auto member = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      std::optional<Request::DebugMessage12Case>{}, [] { return crate_zoviviroz::private_export::location_text(); });
  co_return std::unexpected(std::move(member.error()));
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_render_response
