/*
 * Exports the three entries under unmangled C names, so that a host can look them up in the loaded
 * library, and forwards each call.
 */
#include "pp/module_internal.hpp"

#define PP_KIT_EXPORT extern "C" __attribute__((visibility("default")))

PP_KIT_EXPORT std::int32_t PPP_InitializeModule(PP_Module module, PPB_GetInterface get_browser_interface) {
  return pp::internal::initialize_module(module, get_browser_interface);
}

PP_KIT_EXPORT const void* PPP_GetInterface(const char* interface_name) {
  return pp::internal::get_interface(interface_name);
}

PP_KIT_EXPORT void PPP_ShutdownModule() { pp::internal::shutdown_module(); }
