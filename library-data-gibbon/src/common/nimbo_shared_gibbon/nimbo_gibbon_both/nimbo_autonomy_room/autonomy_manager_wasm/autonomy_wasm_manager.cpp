/*
 * Answers the open-browser command through a host callback and carries the manager across a void*
 * boundary. The into function moves a manager into a lock-guarded shared_ptr and boxes that
 * pointer; the from function looks the handle up again and checks the box's type. Both sides must
 * name the same boxed type, Shared, or the cast back fails.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/autonomy_manager_wasm/autonomy_wasm_manager.hpp"

#include <variant>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::autonomy_manager_wasm {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxAny;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle;
using crossed_shared_zoviviroz::crossed_system_pointer::PointerBox;

std::uint32_t AutonomyWasmManager::service_port() const { return service_response.current_web_socket_listening_port(); }

CrateResult<std::string> AutonomyWasmManager::process_open_browser_request(
    ToElectronBrowser12OpenBrowserWindowRequest request) const {
  auto function = open_browser->load();
  if (!function) return std::unexpected(std::move(function.error()));
  // The first dereference unwraps the result, the second the function pointer; the request is
  // moved away and cannot be read afterwards.
  auto code = (**function)(std::move(request));
  if (!code) return std::unexpected(std::move(code.error()));
  if (*code != 0) return located_error(fmt::format("open browser error: {}", *code));
  return std::string("open browser success");
}

void* AutonomyWasmManager::into_autonomy_manager_arc_pointer(AutonomyWasmManager manager) {
  auto shared = std::make_shared<crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock<AutonomyWasmManager>>(
      std::move(manager));
  return BoxHandle::into_handle<Shared>(std::move(shared));
}

CrateResult<AutonomyWasmManager::Shared> AutonomyWasmManager::from_autonomy_manager_pointer(void* handle) {
  auto cell = BoxHandle::from_handle(handle);
  // An unknown or freed handle fails as a box of another type does, like every page handle.
  static const BoxAny no_manager = BoxAny::make<std::monostate>();
  auto manager = PointerBox::cast_box_raw_pointer_ref<Shared>(cell ? **cell : no_manager);
  if (!manager) return std::unexpected(std::move(manager.error()));
  // Returned as a shared_ptr by value, so the caller co-owns the manager and keeps it alive for as
  // long as it holds the result.
  return manager->get();
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::autonomy_manager_wasm
