/*
 * Declares typed holders for the callbacks through which the page host is reached, each a struct
 * over a std::function of its own signature. A macro stamps them out, so the type name and the
 * name that load() passes to load_closure come from one token and cannot drift apart. load() gives
 * a pointer to the stored function or an error, so a caller checks the result first and then
 * dereferences twice to make the call.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_system_wasm/trait_extern_atomic_closure.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/vezudu_alloc_info.hpp"
#include "proto_google_nimbo/command/to_electron_browser/to_electron_browser_12_open_browser_window.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::autonomy_manager_wasm {

using command::to_electron_browser::to_electron_browser_12_open_browser_window::ToElectronBrowser12OpenBrowserWindowRequest;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_system_trait::trait_system_wasm::trait_extern_atomic_closure::TraitExternAtomicClosure;
using wasm_render_vezudu::vezudu_alloc_info::VezuduAllocInfo;

// The four host-callback cells of the page host, each named as its errors name it.
#define NIMBO_AUTONOMY_CELL(cell, signature)                                                  \
  struct cell : TraitExternAtomicClosure<std::function<signature>> {                          \
    static constexpr std::string_view cell_name = #cell;                                      \
    [[nodiscard]] CrateResult<const std::function<signature>*> load() const { return load_closure(cell_name); } \
  };

// The callback returns a CrateResult of its own, so a failed load and a failed call are checked
// separately.
NIMBO_AUTONOMY_CELL(AutonomyWasmClosureOpenBrowser, CrateResult<std::int32_t>(ToElectronBrowser12OpenBrowserWindowRequest))
NIMBO_AUTONOMY_CELL(AutonomyWasmClosureVezuduNodeAlloc, CrateResult<std::int32_t>(VezuduAllocInfo))
NIMBO_AUTONOMY_CELL(AutonomyWasmClosureVezuduNodeRemove, CrateVoid(std::string))
NIMBO_AUTONOMY_CELL(AutonomyWasmClosureMapBeautyFaceShape, CrateResult<std::string>())

#undef NIMBO_AUTONOMY_CELL

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::autonomy_manager_wasm
