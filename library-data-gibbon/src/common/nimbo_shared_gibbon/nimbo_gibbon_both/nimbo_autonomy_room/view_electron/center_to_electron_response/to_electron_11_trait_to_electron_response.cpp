/*
 * Answers command 11 of the browser shell by echoing the request's debug message behind a fixed
 * prefix, together with the build information. The handler reads the build information, and
 * debug_message_answer joins it with the text into one Success.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_electron/center_to_electron_response/trait_to_electron_request_receiver_basic.hpp"

#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::center_to_electron_response {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

using Request11 = command::to_electron_browser::to_electron_browser_11_debug_message::ToElectronBrowser11DebugMessageRequest;

asio::awaitable<CrateResult<TraitToElectronRequestReceiverBasic<Request11>::Success>>
TraitToElectronRequestReceiverBasic<Request11>::basic_electron_success_response_extra(Request request,
                                                                                      ElectronReceiverFamily::Context) {
  // `request` is passed by reference to a plain function that finishes before this coroutine's
  // frame goes away, so the reference stays valid.
  co_return debug_message_answer(
      request, nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::AutoProtoBuildInfoExtra::get_compiled_time_stamp_target());
}

CrateResult<TraitToElectronRequestReceiverBasic<Request11>::Success> debug_message_answer(const Request11& request,
                                                                                         CrateResult<BuildTargetInfo> build) {
  // A debug message "ping" gives "from electron client: ping"; an empty one gives the prefix
  // alone.
  std::string text = "from electron client: " + request.debug_message();
  // Checked before the Success exists, so a caller gets both the text and the build information or
  // just the error.
  if (!build) return std::unexpected(std::move(build.error()));
  TraitToElectronRequestReceiverBasic<Request11>::Success success;
  success.set_debug_message(std::move(text));
  *success.mutable_build_electron_target_info() = std::move(*build);
  return success;
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::center_to_electron_response
