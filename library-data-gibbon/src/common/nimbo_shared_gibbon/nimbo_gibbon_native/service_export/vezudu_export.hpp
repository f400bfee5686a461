#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_entry_types.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/export_c_boundary.hpp"
#include "proto_google_nimbo/business/parameter_launching/vezudu_parameter.pb.h"

// The launch parameter of a host without a command line of its own (the Vezudu library): a
// hexadecimal VezuduParameterRequest, decoded by the first call of the process and kept. Sets
// up the data root, the log directories and logging, and hands the effective parameter to the
// setter: 0, or -1 when the setter refuses it. A text that does not read is no failure.
NIMBO_C_EXPORT std::int32_t vezudu_export_10_initialize_with_arg(const std::uint8_t* text, std::size_t text_length,
                                                                 void* target, PluginFnSetter setter);

namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export {

using business::parameter_launching::vezudu_parameter::VezuduParameterRequest;

// The logger's level filter of a launch parameter's level (1 Off ... 6 Trace; others: Debug).
crossed_shared_zoviviroz::crossed_system_log::LevelFilter convert_to_log_level(int level);

struct OptionArcVezuduParameterRequest {
  static constexpr std::string_view short_type_name = "OptionArcVezuduParameterRequest";
  std::optional<std::shared_ptr<const VezuduParameterRequest>> value;
};
struct OptionDefaultArcVezuduParameterRequest {
  static constexpr std::string_view short_type_name = "OptionDefaultArcVezuduParameterRequest";
  std::shared_ptr<const VezuduParameterRequest> value;
};

struct VezuduParameterRequestExtra {
  // The parameter decoded from the first call's text (this text when it is the first).
  static std::optional<std::shared_ptr<const VezuduParameterRequest>> once_cell_vezudu_input_parameter(
      std::string_view text);
  // The decoded parameter, or every declared default.
  static std::shared_ptr<const VezuduParameterRequest> once_cell_vezudu_input_parameter_default();
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export
