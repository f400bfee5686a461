#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_rw_lock.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/autonomy_manager_wasm/autonomy_wasm_closure.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::autonomy_manager_wasm {

using business::parameter_launching::service_parameter::ServiceParameterResponse;

// What the page host keeps behind an opaque handle to answer the browser shell's open-browser
// command: the running service's report and the open-browser cell.
struct AutonomyWasmManager {
  ServiceParameterResponse service_response;
  std::shared_ptr<AutonomyWasmClosureOpenBrowser> open_browser = std::make_shared<AutonomyWasmClosureOpenBrowser>();

  [[nodiscard]] std::uint32_t service_port() const;
  // "open browser success", or the cell's "pointer is null: …", the host's error, or
  // "open browser error: <code>" for a non-zero code.
  [[nodiscard]] CrateResult<std::string> process_open_browser_request(ToElectronBrowser12OpenBrowserWindowRequest request) const;

  using Shared = std::shared_ptr<crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock<AutonomyWasmManager>>;
  // The manager, lock-guarded, behind a handle checked on every use.
  static void* into_autonomy_manager_arc_pointer(AutonomyWasmManager manager);
  static CrateResult<Shared> from_autonomy_manager_pointer(void* handle);
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::autonomy_manager_wasm
