/*
 * Answers command 12 of the browser shell by letting the page manager open the window under its
 * read lock, and returns the manager's text as the debug message.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_electron/center_to_electron_response/trait_to_electron_request_receiver_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::center_to_electron_response {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

using Request12 = command::to_electron_browser::to_electron_browser_12_open_browser_window::ToElectronBrowser12OpenBrowserWindowRequest;

asio::awaitable<CrateResult<TraitToElectronRequestReceiverBasic<Request12>::Success>>
TraitToElectronRequestReceiverBasic<Request12>::basic_electron_success_response_extra(Request request,
                                                                                      ElectronReceiverFamily::Context manager) {
  // The guard lives until the coroutine ends, and nothing after this line suspends, so the lock is
  // not held across another wait.
  auto guard = co_await manager->read();
  if (!guard) co_return crossed_shared_zoviviroz::crossed_error_system::located_error("page manager lock error");
  // The first star opens the lock result, the second the guard. The call must therefore be
  // possible with read access to the manager.
  auto opened = (**guard).process_open_browser_request(std::move(request));
  // The manager's own error goes back unchanged, unlike the lock failure above, which gets a new
  // located message.
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  Success success;
  success.set_debug_message(std::move(*opened));
  co_return success;
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::center_to_electron_response
