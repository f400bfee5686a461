#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_library.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool {

namespace symbol_detail {
// The address of the exported symbol `name`, or the loader's report of its absence.
CrateResult<void*> find_symbol(const PluginLibrary& library, std::string_view name, const std::string& type_name);
}  // namespace symbol_detail

// One entry point of one library, typed as TypeLib (a plain function-pointer type). The symbol
// keeps its library open while it lives.
template <typename TypeLib>
  requires std::is_pointer_v<TypeLib> && std::is_function_v<std::remove_pointer_t<TypeLib>>
class PluginSymbol {
 public:
  // The symbol `name` (no terminating zero needed) that `library` exports. Looked up anew on
  // every call: nothing is cached.
  static CrateResult<PluginSymbol> load_symbol(const PluginLibrary& library, std::string_view name) {
    auto address = symbol_detail::find_symbol(
        library, name,
        crossed_shared_zoviviroz::crossed_system_trait::TraitBaseString::s_0_last_type(
            crossed_shared_zoviviroz::crossed_system_trait::full_type_name<TypeLib>()));
    if (!address) return std::unexpected(std::move(address.error()));
    return PluginSymbol(library, crossed_shared_zoviviroz::crossed_system_pointer::BoxAny::make<TypeLib>(
                                     reinterpret_cast<TypeLib>(*address)));
  }

  // The entry as a callable function, after checking the type it was loaded as.
  CrateResult<TypeLib> call_function() const {
    auto function = crossed_shared_zoviviroz::crossed_system_pointer::PointerBox::cast_box_raw_pointer_ref<TypeLib>(m_entry);
    if (!function) return std::unexpected(std::move(function.error()));
    return function->get();
  }

 private:
  PluginSymbol(PluginLibrary library, crossed_shared_zoviviroz::crossed_system_pointer::BoxAny entry)
      : m_library(std::move(library)), m_entry(std::move(entry)) {}

  PluginLibrary m_library;
  crossed_shared_zoviviroz::crossed_system_pointer::BoxAny m_entry;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool
