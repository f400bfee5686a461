#pragma once

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool {

struct PluginCenter {
  // A probe of the platform loader: opens the empty path and looks up the empty symbol name,
  // outside the cache and the limit.
  static crossed_shared_zoviviroz::crossed_error_system::CrateVoid load_from_disk_path();
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool
