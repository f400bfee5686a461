/*
 * Turns an error into its text for the rate-limited logger and drops the logger's own result, so
 * the caller never learns whether the line was written.
 */
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_error_print.hpp"

#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool {

void PluginErrorPrint::print_error_once(crossed_shared_zoviviroz::crossed_error_system::CrateError error) {
  (void)export_closure::SharedMemoryShared61ErrorLimited::log_error_limited(error.to_string());
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool
