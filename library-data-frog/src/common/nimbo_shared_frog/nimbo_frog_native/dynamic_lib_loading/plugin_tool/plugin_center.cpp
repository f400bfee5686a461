/*
 * Opens a library through the platform loader, looks one symbol up in it and closes it again, so
 * the result tells only whether both steps worked and no handle outlives the call.
 */
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_center.hpp"

#include <dlfcn.h>

#include <string>

#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_library.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool {

crossed_shared_zoviviroz::crossed_error_system::CrateVoid PluginCenter::load_from_disk_path() {
  using crossed_shared_zoviviroz::crossed_error_system::located_error;
  const std::string path;
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return located_error("lib loading error: " + dynamic_loader_error_text() + ", " + path);
  const std::string name;
  dlerror();
  void* symbol = dlsym(handle, name.c_str());
  if (symbol == nullptr) {
    // The text is taken before dlclose, since that call may itself change the loader's pending
    // error message.
    auto error = located_error("symbol load error: " + dynamic_loader_error_text() + ", " + name);
    dlclose(handle);
    return error;
  }
  dlclose(handle);
  return {};
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool
