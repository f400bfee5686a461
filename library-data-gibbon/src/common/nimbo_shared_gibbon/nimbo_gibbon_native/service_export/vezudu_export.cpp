/*
 * Starts the process from an encoded parameter that the caller passes as text, and hands the
 * effective parameter back as bytes. The text is decoded once into a process-wide cell, and a
 * second cell holds the effective parameter: the decoded message, or an empty one when decoding
 * failed. The exported function fills the first cell, sets the directory context, builds the
 * logger and only then calls the setter. This order matters, because the first text to reach the
 * cell decides the parameter for the rest of the process.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/vezudu_export.hpp"

#include <string>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"
#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_str.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export {

namespace log = crossed_shared_zoviviroz::crossed_system_log;
using crossed_shared_zoviviroz::crossed_system_const::GlobalRefSync;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::proto_from_compress_url_safe_string;

// A level the filter lookup does not know becomes Debug, so an odd number in the parameter does
// not stop the logger from being built.
log::LevelFilter convert_to_log_level(int level) {
  return log::filter_from_launch_level(level).value_or(log::LevelFilter::Debug);
}

// Only the first call decodes: later calls get the stored result whatever text they pass, and a
// failed decode is stored as empty and not tried again.
std::optional<std::shared_ptr<const VezuduParameterRequest>> VezuduParameterRequestExtra::once_cell_vezudu_input_parameter(
    std::string_view text) {
  return GlobalRefSync::get_ref_sync_or_init<OptionArcVezuduParameterRequest>([text] {
           auto decoded = proto_from_compress_url_safe_string<VezuduParameterRequest>(text);
           if (!decoded) {
             // Goes straight to the console because the exported function decodes before it builds
             // the logger.
             log::BaseLogBuilder::log_message_to_console(decoded.error().to_string());
             return OptionArcVezuduParameterRequest{};
           }
           return OptionArcVezuduParameterRequest{std::make_shared<const VezuduParameterRequest>(std::move(*decoded))};
         })
      .value;
}

std::shared_ptr<const VezuduParameterRequest> VezuduParameterRequestExtra::once_cell_vezudu_input_parameter_default() {
  return GlobalRefSync::get_ref_sync_or_init<OptionDefaultArcVezuduParameterRequest>([] {
           // The text given here counts only if nothing has filled the cell yet. Should this run
           // before the exported function has decoded its argument, the cell would be settled from
           // this text and the caller's parameter ignored.
           auto decoded = once_cell_vezudu_input_parameter("");
           return OptionDefaultArcVezuduParameterRequest{
               decoded ? *decoded : std::make_shared<const VezuduParameterRequest>()};
         })
      .value;
}

namespace {

// Fields 2, 3, 4 and 101 always encoded; field 1 only when present.
std::string encoded_parameter(const VezuduParameterRequest& parameter) {
  // Works on a copy, since the stored parameter is shared and const.
  VezuduParameterRequest encoded = parameter;
  // Asking for the mutable sub-message marks it present, so it is encoded even when it holds
  // nothing.
  encoded.mutable_vezudu_directory_config();
  // Reading an unset field gives its default, and setting that value marks the field present. An
  // absent console_log_output, for instance, goes out as an explicit value, so the receiver need
  // not know the default.
  encoded.mutable_log_level_vezudu_info()->set_log_level_field(parameter.log_level_vezudu_info().log_level_field());
  encoded.set_video_buffer_format(parameter.video_buffer_format());
  encoded.set_console_log_output(parameter.console_log_output());
  return encoded.SerializePartialAsString();
}

std::string argument_text(const std::uint8_t* text, std::size_t text_length) {
  // A null pointer and a zero length both mean that no argument was given, which is not logged as
  // an error.
  if (text == nullptr || text_length == 0) return {};
  auto read = crossed_shared_zoviviroz::crossed_system_pointer::PointerStr::str_from_buffer_ptr(text, text_length);
  if (!read) {
    NATIVE_LOG_ERROR("{}", read.error().to_string());
    // Text that cannot be read is treated like a missing argument, so the start-up goes on.
    return {};
  }
  return std::string(*read);
}

// The console switch comes from the effective parameter, but the level filter only from a decoded
// one. Without a decoded parameter the builder keeps its own level choice, not the level field of
// the empty message.
void set_up_logging(const std::optional<std::shared_ptr<const VezuduParameterRequest>>& decoded) {
  log::BaseLogBuilder builder;
  if (VezuduParameterRequestExtra::once_cell_vezudu_input_parameter_default()->console_log_output()) {
    builder = std::move(builder).console_object();
  }
  if (decoded) {
    std::move(builder).build_with_level_filter(convert_to_log_level((*decoded)->log_level_vezudu_info().log_level_field()));
  } else {
    std::move(builder).build();
  }
}

}  // namespace

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export

std::int32_t vezudu_export_10_initialize_with_arg(const std::uint8_t* text, std::size_t text_length, void* target,
                                                  PluginFnSetter setter) {
  using namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export;
  using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::AutoProtoBuildInfoExtra;
  using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::DirectoryConfigExtra;
  // Built on entry for the debug line at the end; it holds the addresses and the length, not the
  // text itself.
  const std::string input =
      fmt::format("input: i_proto_url_slice: {}, i_proto_url_size: {}, c_vezudu_input_arg: {}, i_proto_set_closure: {}, ",
                  static_cast<const void*>(text), text_length, target, reinterpret_cast<const void*>(setter));
  // The temporary string lasts until this statement ends, which covers the decoding that reads it
  // through a view.
  const auto decoded = VezuduParameterRequestExtra::once_cell_vezudu_input_parameter(argument_text(text, text_length));
  if (decoded) {
    crossed_shared_zoviviroz::crossed_system_const::set_rooting_with_input_context(
        DirectoryConfigExtra::to_context_global_input((*decoded)->vezudu_directory_config()));
  }
  set_up_logging(decoded);
  const auto parameter = VezuduParameterRequestExtra::once_cell_vezudu_input_parameter_default();
  NATIVE_LOG_INFO("arg parameter request: {}, {}", parameter->ShortDebugString(),
                  static_cast<std::uint64_t>(crossed_shared_zoviviroz::crossed_system_const::elapsed_micro_sec()));
  // Skips gathering the build information when the Info level is off.
  if (crossed_shared_zoviviroz::crossed_system_log::LogFacade::enabled(crossed_shared_zoviviroz::crossed_system_log::LogLevel::Info)) {
    auto build_info = AutoProtoBuildInfoExtra::get_compiled_time_stamp_target();
    NATIVE_LOG_INFO("{}", build_info ? build_info->ShortDebugString() : build_info.error().to_string());
  }
  std::int32_t result = -1;
  // A missing setter is found only after the set-up, so the call returns -1 with the context and
  // logger already in place.
  if (setter == nullptr) {
    NATIVE_LOG_ERROR("{}", crossed_shared_zoviviroz::crossed_error_system::CrateError::located(
                               "vezudu_export_10_initialize_with_arg error: no setter").to_string());
  } else {
    const std::string bytes = encoded_parameter(*parameter);
    const std::int32_t status = setter(target, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    result = 0;
    // The setter's own code is only logged: a status of 7 appears in the message, and the caller
    // gets -1.
    if (status != 0) {
      NATIVE_LOG_ERROR("{}", crossed_shared_zoviviroz::crossed_error_system::CrateError::located(
                                 "set_result launch_parameter error: " + std::to_string(status)).to_string());
      result = -1;
    }
  }
  NATIVE_LOG_DEBUG("io_dbg: vezudu_export_10_initialize_with_arg: {}output: {}", input, result);
  return result;
}
