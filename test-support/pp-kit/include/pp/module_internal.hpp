#pragma once

#include <cstdint>

#include "pp/pp_c.hpp"

// What the module's entries (src/module_entry.cpp, compiled into each module so that they stay
// exported) call.
namespace pp::internal {

// Makes the module once (pp::CreateModule): PP_OK, or PP_ERROR_FAILED.
std::int32_t initialize_module(PP_Module module, PPB_GetInterface get_browser_interface);
// The PPP_Instance table for its name, null for any other.
const void* get_interface(const char* interface_name);
// Deletes the module and its remaining instances.
void shutdown_module();

}  // namespace pp::internal
