/*
 * Resolves an exported name to the raw address that PluginSymbol casts to its function type; the
 * type name serves only the error text.
 */
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_symbol.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool::symbol_detail {

CrateResult<void*> find_symbol(const PluginLibrary& library, std::string_view name, const std::string& type_name) {
  // Both "run" and "run\0" reach dlsym as "run", because it reads up to the first zero.
  const std::string terminated = !name.empty() && name.back() == '\0' ? std::string(name) : std::string(name) + '\0';
  dlerror();
  void* address = dlsym(library.native_handle(), terminated.c_str());
  // A symbol whose address is null also counts as not found.
  if (address != nullptr) return address;
  return std::unexpected(CrateError::located(fmt::format("symbol not found: {}, symbol name: {}, type name: {}",
                                                         dynamic_loader_error_text(), name, type_name)));
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool::symbol_detail
