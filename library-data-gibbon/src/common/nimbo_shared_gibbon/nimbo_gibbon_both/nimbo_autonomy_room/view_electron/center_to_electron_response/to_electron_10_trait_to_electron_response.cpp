/*
 * Answers command 10 of the browser shell with the build information of the running binary. The
 * handler reads that information and hands the result, good or failed, to version_answer, which
 * turns it into the command's Success or passes the error on.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_electron/center_to_electron_response/trait_to_electron_request_receiver_basic.hpp"

#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::center_to_electron_response {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

using Request10 = command::to_electron_browser::to_electron_browser_10_get_version::ToElectronBrowser10GetVersionRequest;

// Request and manager stay unnamed because the answer depends on neither, so this command takes no
// manager lock.
asio::awaitable<CrateResult<TraitToElectronRequestReceiverBasic<Request10>::Success>>
TraitToElectronRequestReceiverBasic<Request10>::basic_electron_success_response_extra(Request, ElectronReceiverFamily::Context) {
  co_return version_answer(nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::AutoProtoBuildInfoExtra::get_compiled_time_stamp_target());
}

// Takes the read result as a parameter, so both outcomes can be produced without reading the real
// build information.
CrateResult<TraitToElectronRequestReceiverBasic<Request10>::Success> version_answer(CrateResult<BuildTargetInfo> build) {
  // The error is moved into the command's result unchanged; no Success is built on this path.
  if (!build) return std::unexpected(std::move(build.error()));
  TraitToElectronRequestReceiverBasic<Request10>::Success success;
  *success.mutable_build_electron_browser_info() = std::move(*build);
  return success;
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::center_to_electron_response
