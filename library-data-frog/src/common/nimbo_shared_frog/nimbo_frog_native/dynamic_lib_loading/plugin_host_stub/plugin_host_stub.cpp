#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_host_stub.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_error_print.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_library.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_symbol.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_host_stub {

namespace {

using plugin_tool::PluginErrorPrint;
using plugin_tool::PluginLibrary;
using plugin_tool::PluginSymbol;

thread_local bool last_call_reached = false;

// "<plugin>-<target triple>": the library name the loader turns into the file name.
std::string library_name(std::string_view plugin) {
  return std::string(crossed_shared_zoviviroz::crossed_system_trait::trim_unicode_white_space(plugin)) + "-" +
         NIMBO_TARGET_TRIPLE;
}

// A stub's result when it cannot reach its entry: 0, null or nothing by its kind, except for the
// stubs handed to another plugin as callbacks whose 0 means success there. (The two _22
// allow-process stubs keep 0: the face plugin takes it as "go on".)
constexpr std::string_view entries_failing_without_plugin[] = {"plugin_c_render_iced_12_generate_user_signature"};
constexpr std::int32_t entry_missing_failure = -1;

template <typename Result>
Result result_without_entry(std::string_view entry) {
  if constexpr (std::is_same_v<Result, std::int32_t>) {
    for (const auto failing : entries_failing_without_plugin) {
      if (failing == entry) return entry_missing_failure;
    }
  }
  return Result();
}

template <typename Entry>
struct StubCall;

template <typename Result, typename... Arguments>
struct StubCall<Result (*)(Arguments...)> {
  using Entry = Result (*)(Arguments...);

  static Result call(std::string_view plugin, std::string_view entry, Arguments... arguments) {
    last_call_reached = false;
    auto function = find_entry(plugin, entry);
    if (!function) {
      PluginErrorPrint::print_error_once(std::move(function.error()));
      return result_without_entry<Result>(entry);
    }
    // The entry may call other stubs on this thread; what counts is that this one reached it.
    if constexpr (std::is_void_v<Result>) {
      (*function)(arguments...);
      last_call_reached = true;
    } else {
      Result result = (*function)(arguments...);
      last_call_reached = true;
      return result;
    }
  }

  // The entry as a function; the library stays loaded after the symbol goes.
  static crossed_shared_zoviviroz::crossed_error_system::CrateResult<Entry> find_entry(std::string_view plugin,
                                                                                    std::string_view entry) {
    auto library = PluginLibrary::once_cell_library(library_name(plugin));
    if (!library) return std::unexpected(std::move(library.error()));
    auto symbol = PluginSymbol<Entry>::load_symbol(*library, entry);
    if (!symbol) return std::unexpected(std::move(symbol.error()));
    return symbol->call_function();
  }
};

}  // namespace

bool last_stub_call_reached_entry() { return last_call_reached; }

}  // namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_host_stub

#define NIMBO_DEFINE_PLUGIN_HOST_STUB(entry, plugin, result, ...)                                        \
  NIMBO_C_EXPORT result plugin_r_##entry(NIMBO_STUB_PARAMETERS(__VA_ARGS__)) {                          \
    return ::nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_host_stub::StubCall<      \
        result (*)(__VA_ARGS__)>::call(plugin, "plugin_c_" #entry NIMBO_STUB_ARGUMENTS(__VA_ARGS__));    \
  }
NIMBO_PLUGIN_HOST_STUB_TABLE(NIMBO_DEFINE_PLUGIN_HOST_STUB)
#undef NIMBO_DEFINE_PLUGIN_HOST_STUB
