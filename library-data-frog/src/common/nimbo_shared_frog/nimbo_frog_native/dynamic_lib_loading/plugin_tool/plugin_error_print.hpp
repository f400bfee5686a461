#pragma once

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool {

struct PluginErrorPrint {
  // Hands the error's text to the rate-limited logger at Error level.
  static void print_error_once(crossed_shared_zoviviroz::crossed_error_system::CrateError error);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool
