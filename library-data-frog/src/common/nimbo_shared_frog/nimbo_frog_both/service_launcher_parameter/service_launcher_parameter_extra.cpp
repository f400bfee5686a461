/*
 * Turns process arguments into the launch parameter a service runs with, and builds and reads back
 * the report a started service gives. The decoded argument is kept as one process-wide value, and
 * the effective parameter, a second one, is made from a copy of it with directories, defaults and
 * flags laid on top. The report travels the other way: generate_response fills it, include_content
 * puts markers around its encoded text, and parse_from_console_output finds and decodes it. Build
 * stamps come from default values declared in the schema, chosen by target. The process context
 * must be set before the effective parameter is first asked for.
 */
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"

#include <utility>

#include <fmt/format.h>

#include "crossed_shared_crab/crossed_system_const/compiled_info.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/building_option.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_remote_address.hpp"

namespace nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter {

namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_const::BuildingOption;
using crossed_shared_zoviviroz::crossed_system_const::GlobalRefSync;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_smooth::ProgramInput;
using nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip;
using StampGetter = const std::string& (AutoProtoBuildInfo::*)() const;

// The process that prints a report and the one that reads it must agree on both markers:
// include_content writes them and parse_from_console_output searches for them.
constexpr std::string_view open_marker = "[launch-parameter]";
constexpr std::string_view close_marker = "[/launch-parameter]";

// Pointers to generated accessors, not stamp values, so one table serves any AutoProtoBuildInfo;
// stamp_of applies the chosen accessor to the message it is given.
struct TargetStamps {
  StampGetter proto;
  StampGetter binary;
};

// The stamp fields of each target; the Linux x86_64 target has its own pair.
std::optional<TargetStamps> target_stamps(ConstValueEnumArchOsEnv target) {
  using Target = ConstValueEnumArchOsEnv;
  // There is no default label, so a compiler with switch warnings on can point out an enumerator
  // added later without a case.
  switch (target) {
    case Target::Aarch64AppleDarwin:
      return TargetStamps{&AutoProtoBuildInfo::proto_time_stamp_aarch64_apple_darwin,
                          &AutoProtoBuildInfo::binary_time_stamp_aarch64_apple_darwin};
    case Target::X86_64AppleDarwin:
      return TargetStamps{&AutoProtoBuildInfo::proto_time_stamp_x86_64_apple_darwin,
                          &AutoProtoBuildInfo::binary_time_stamp_x86_64_apple_darwin};
    case Target::X86_64PcWindowsGnu:
      return TargetStamps{&AutoProtoBuildInfo::proto_time_stamp_x86_64_pc_windows_gnu,
                          &AutoProtoBuildInfo::binary_time_stamp_x86_64_pc_windows_gnu};
    case Target::X86_64PcWindowsMsvc:
      return TargetStamps{&AutoProtoBuildInfo::proto_time_stamp_x86_64_pc_windows_msvc,
                          &AutoProtoBuildInfo::binary_time_stamp_x86_64_pc_windows_msvc};
    case Target::I686PcWindowsGnu:
      return TargetStamps{&AutoProtoBuildInfo::proto_time_stamp_i686_pc_windows_gnu,
                          &AutoProtoBuildInfo::binary_time_stamp_i686_pc_windows_gnu};
    case Target::I686PcWindowsMsvc:
      return TargetStamps{&AutoProtoBuildInfo::proto_time_stamp_i686_pc_windows_msvc,
                          &AutoProtoBuildInfo::binary_time_stamp_i686_pc_windows_msvc};
    case Target::X86_64UnknownLinuxGnu:
      return TargetStamps{&AutoProtoBuildInfo::proto_time_stamp_x86_64_unknown_linux_gnu,
                          &AutoProtoBuildInfo::binary_time_stamp_x86_64_unknown_linux_gnu};
    case Target::Wasm32UnknownUnknown:
      return TargetStamps{&AutoProtoBuildInfo::proto_time_stamp_wasm32_unknown_unknown,
                          &AutoProtoBuildInfo::binary_time_stamp_wasm32_unknown_unknown};
    // This target has no stamp pair, and stamp_of turns the empty result into an error that names
    // the target.
    case Target::Aarch64UnknownLinuxGnu:
      return std::nullopt;
  }
  // Reached when the value matches none of the cases, for example a number cast to the enum.
  return std::nullopt;
}

// Shared by both stamp kinds: proto true picks the schema stamp, false the binary one. The failure
// text is a prefix, so an unsupported target reads as "not supported proto build stamp: " followed
// by its target string.
CrateResult<std::string> stamp_of(const AutoProtoBuildInfo& info, ConstValueEnumArchOsEnv target, bool proto,
                                  std::string_view failure) {
  const auto stamps = target_stamps(target);
  if (!stamps) {
    return located_error(fmt::format("{}{}", failure,
                                     crossed_shared_crab::crossed_system_const::to_target_string(target)));
  }
  // The accessor returns a reference into info, so the text is copied and the result may outlive
  // the message.
  return std::string((info.*(proto ? stamps->proto : stamps->binary))());
}

// Every required field written explicitly, so that the encoding carries it.
void mark_required_present(ServiceParameterRequest& parameter) {
  // Reading an unset field yields its declared default, and setting that same value marks the
  // field present. The value does not change, but without the write the encoding would leave the
  // field out.
  parameter.mutable_log_level_zizud_info()->set_log_level_field(parameter.log_level_zizud_info().log_level_field());
  parameter.set_video_buffer_format(parameter.video_buffer_format());
  parameter.set_console_log_output(parameter.console_log_output());
  parameter.set_using_shared_memory(parameter.using_shared_memory());
  // A scheduler config that was sent keeps its own values, and a field unset in it gets the schema
  // default. The values true and 8 below apply only when the whole config is absent.
  if (parameter.has_scheduler_config()) {
    auto* scheduler = parameter.mutable_scheduler_config();
    scheduler->set_using_single_scheduler(scheduler->using_single_scheduler());
    scheduler->set_time_sec_blocking(scheduler->time_sec_blocking());
  } else {
    auto* scheduler = parameter.mutable_scheduler_config();
    scheduler->set_using_single_scheduler(true);
    scheduler->set_time_sec_blocking(8);
  }
}

// Trimming comes first, so "  --flag" with leading spaces still counts as an option.
bool is_option(std::string_view argument) {
  return crossed_shared_zoviviroz::crossed_system_trait::trim_unicode_white_space(argument).starts_with("--");
}

}  // namespace

CrateResult<ServiceParameterRequest> ServiceParameterRequestExtra::from_launch_text(std::string_view text) {
  return proto_from_compress_url_safe_string<ServiceParameterRequest>(text);
}

std::optional<ServiceParameterRequest> ServiceParameterRequestExtra::decode_from_arguments(
    const std::vector<std::string>& arguments) {
  // Order matters: the first argument that decodes ends the search, and later ones are not looked
  // at.
  for (const std::string& argument : arguments) {
    // Options are never the launch argument; an argument of no bytes would hide the real one.
    if (is_option(argument)) continue;
    // A failed conversion is not handled here; it falls through to from_launch_text, which
    // converts again and supplies the error that gets printed.
    auto bytes = StringByteShip::from_string_url_safe_to_byte(argument);
    // An empty byte sequence is a valid protobuf encoding with every field unset, so
    // from_launch_text would accept it and end the search.
    if (bytes && bytes->empty()) continue;
    auto decoded = from_launch_text(argument);
    if (decoded) return std::move(*decoded);
    BaseLogBuilder::log_message_to_console(decoded.error().to_string());
  }
  return std::nullopt;
}

std::optional<SharedServiceParameterRequest> ServiceParameterRequestExtra::once_cell_zizud_input_parameter_src() {
  // The wrapper type is what tells this value from the effective parameter in GlobalRefSync. An
  // absent result is stored in the wrapper too, so a process without a launch argument also gets a
  // finished value.
  return GlobalRefSync::get_ref_sync_or_init<OptionArcServiceParameterRequest>([] {
           auto decoded = decode_from_arguments(ProgramInput::input_arg_string_vec());
           if (!decoded) return OptionArcServiceParameterRequest{};
           return OptionArcServiceParameterRequest{std::make_shared<const ServiceParameterRequest>(std::move(*decoded))};
         })
      .value;
}

// Works on a copy and reads no process state itself; everything it depends on is passed in.
// Directories in the decoded parameter are replaced by those of the context, while its feature
// flags are kept and the new ones go after them.
ServiceParameterRequest ServiceParameterRequestExtra::effective_parameter(
    const std::optional<ServiceParameterRequest>& decoded, const ContextInputGlobal& context,
    const std::vector<std::string>& flag_values) {
  ServiceParameterRequest parameter = decoded.value_or(ServiceParameterRequest{});
  *parameter.mutable_directory_config() = DirectoryConfigExtra::from_context_global_input(context);
  mark_required_present(parameter);
  append_feature_flags(parameter, flag_values);
  return parameter;
}

SharedServiceParameterRequest ServiceParameterRequestExtra::once_cell_zizud_input_parameter_default() {
  return GlobalRefSync::get_ref_sync_or_init<OptionDefaultArcServiceParameterRequest>([] {
           const auto context = crossed_shared_zoviviroz::crossed_system_const::get_rooting_directory_context();
           // This runs the source initializer from inside the present one, so the source must not
           // ask for the effective parameter in turn.
           auto decoded = once_cell_zizud_input_parameter_src();
           std::optional<ServiceParameterRequest> source;
           // The shared source is const and has other users, so the message itself is copied
           // before it is changed.
           if (decoded) source = **decoded;
           // No flag values are passed here; the call after it reads them from the process
           // arguments, where a failure is logged and does not stop the launch.
           ServiceParameterRequest parameter = effective_parameter(source, *context, {});
           update_feature_flag_from_input_arg(parameter);
           return OptionDefaultArcServiceParameterRequest{
               std::make_shared<const ServiceParameterRequest>(std::move(parameter))};
         })
      .value;
}

std::vector<FeatureEnum> ServiceParameterRequestExtra::feature_enum_vec(const ServiceParameterRequest& parameter) {
  std::vector<FeatureEnum> features;
  for (const int value : parameter.feature_flag_data().feature_vec_enum()) {
    // The repeated field holds plain integers, so a number outside the declared flags is dropped
    // before the cast.
    if (business::parameter_launching::service_parameter::ServiceParameterRequest_FeatureFlagMessage_FeatureEnum_IsValid(
            value)) {
      features.push_back(static_cast<FeatureEnum>(value));
    }
  }
  return features;
}

// Compares the stored numbers directly without building the vector of feature_enum_vec. Absent
// flag data reads as an empty list and gives false.
bool ServiceParameterRequestExtra::has_feature(const ServiceParameterRequest& parameter, FeatureEnum feature) {
  for (const int value : parameter.feature_flag_data().feature_vec_enum()) {
    if (value == feature) return true;
  }
  return false;
}

std::string_view ServiceParameterRequestExtra::flag_arg() { return "flag"; }

void ServiceParameterRequestExtra::append_feature_flags(ServiceParameterRequest& parameter,
                                                        const std::vector<std::string>& flag_values) {
  // Creates the flag data if it is absent, even when there are no values to add.
  auto* flags = parameter.mutable_feature_flag_data();
  for (const std::string& value : flag_values) {
    const std::string_view trimmed = crossed_shared_zoviviroz::crossed_system_trait::trim_unicode_white_space(value);
    const auto* features = business::parameter_launching::service_parameter::
        ServiceParameterRequest_FeatureFlagMessage_FeatureEnum_descriptor();
    for (int index = 0; index < features->value_count(); ++index) {
      // A case-sensitive substring search, so one value can carry several names with any
      // separator: with flags named AB and CD, "AB,CD" appends both. A name that is part of a
      // longer one matches as well, and a flag already in the list is appended again.
      if (trimmed.find(features->value(index)->name()) != std::string_view::npos) {
        flags->add_feature_vec_enum(static_cast<FeatureEnum>(features->value(index)->number()));
      }
    }
  }
}

void ServiceParameterRequestExtra::update_feature_flag_from_input_arg(ServiceParameterRequest& parameter) {
  // Done before the options are read, so the flag data is present even when the read fails and the
  // function returns early.
  parameter.mutable_feature_flag_data();
  auto values = ProgramInput::filter_from_input_prefix_vec(flag_arg());
  if (!values) {
    BaseLogBuilder::log_message_to_console("update_feature_flag_from_input_arg error: " + values.error().to_string());
    // Flags already in the parameter stay as they were.
    return;
  }
  append_feature_flags(parameter, *values);
}

ContextInputGlobal DirectoryConfigExtra::to_context_global_input(const ServiceParameterRequest_DirectoryConfig& config) {
  // The getter of an absent field returns its default text, which looks like a real value;
  // checking presence keeps "not given" apart from "given as empty".
  auto text = [](bool present, const std::string& value) {
    return present ? std::optional<std::string>(value) : std::nullopt;
  };
  return ContextInputGlobal::from_rooting_suffix_time_path(
      text(config.has_service_rooting_directory_path(), config.service_rooting_directory_path()),
      text(config.has_log_directory_input_suffix(), config.log_directory_input_suffix()),
      text(config.has_log_directory_input_time(), config.log_directory_input_time()));
}

// Setting the three fields even when a text is empty means to_context_global_input later sees them
// all as given.
ServiceParameterRequest_DirectoryConfig DirectoryConfigExtra::from_context_global_input(const ContextInputGlobal& context) {
  ServiceParameterRequest_DirectoryConfig config;
  config.set_service_rooting_directory_path(context.m_rooting_directory_path);
  config.set_log_directory_input_suffix(context.m_log_directory_suffix_only);
  config.set_log_directory_input_time(context.m_log_directory_time_only);
  return config;
}

boost::asio::awaitable<CrateResult<ServiceParameterResponse>> ServiceParameterResponseExtra::generate_response(
    ProtoRemoteInfo remote) {
  const auto context = crossed_shared_zoviviroz::crossed_system_const::get_rooting_directory_context();
  auto build_info = AutoProtoBuildInfoExtra::get_compiled_time_stamp_target();
  // Checked before the wait for the port, so a target without stamps fails at once.
  if (!build_info) co_return std::unexpected(std::move(build_info.error()));
  // The coroutine may be suspended here, and remote is moved away, so it must not be used
  // afterwards.
  auto port = co_await nimbo_frog_native::native_web_socket::web_socket_basic::TraitWebSocketRemoteAddress::client_port(
      std::move(remote));
  if (!port) co_return std::unexpected(std::move(port.error()));
  ServiceParameterResponse response;
  *response.mutable_build_info() = std::move(*build_info);
  response.set_current_web_socket_listening_port(*port);
  // Read after the port is known, so the figure includes the time spent waiting for it.
  response.set_launch_time_micro_sec(
      static_cast<std::uint64_t>(crossed_shared_zoviviroz::crossed_system_const::elapsed_micro_sec()));
  *response.mutable_directory_config() = DirectoryConfigExtra::from_context_global_input(*context);
  co_return response;
}

// The text goes in unescaped and must not contain either marker, since the reader stops at the
// first closing marker it finds.
std::string ServiceParameterResponseExtra::include_content(std::string_view text) {
  return fmt::format("{}{}{}", open_marker, text, close_marker);
}

CrateResult<ServiceParameterResponse> ServiceParameterResponseExtra::parse_from_console_output(std::string_view output) {
  NATIVE_LOG_INFO("parse from bin string: {}", output);
  std::string_view content = output;
  const std::size_t open = output.find(open_marker);
  const std::size_t close = output.find(close_marker);
  if (open != std::string_view::npos && close != std::string_view::npos) {
    // For "ok[launch-parameter]0801[/launch-parameter]", open is 2, the marker is 18 long, so
    // begin is 20; close is 24 and the cut is the 4 characters "0801".
    const std::size_t begin = open + open_marker.size();
    std::optional<std::string_view> cut;
    // A closing marker ahead of the opening one leaves cut empty, which becomes the error below.
    // Without the test the unsigned subtraction would wrap to a huge length. Adjacent markers give
    // an empty text, not an error.
    if (close >= begin) cut = output.substr(begin, close - begin);
    auto checked = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(std::move(cut), [&] {
      return fmt::format("{}: index out: {}, {}, {}", crate_zoviviroz::private_export::location_text(), begin, close,
                         output);
    });
    if (!checked) return std::unexpected(std::move(checked.error()));
    content = *checked;
    NATIVE_LOG_INFO("bin string changed: {}", content);
  }
  // When a marker was missing, content is still the whole output, which decodes only if it holds
  // nothing but the encoded text.
  return proto_from_compress_url_safe_string<ServiceParameterResponse>(content);
}

CrateResult<std::string> AutoProtoBuildInfoExtra::get_proto_build_time_stamp_from_proto(const AutoProtoBuildInfo& info,
                                                                                        ConstValueEnumArchOsEnv target) {
  return stamp_of(info, target, true, "not supported proto build stamp: ");
}

// Looking up the compiled target can itself fail, and that error is passed on unchanged.
CrateResult<std::string> AutoProtoBuildInfoExtra::get_proto_build_time_stamp_from_proto(const AutoProtoBuildInfo& info) {
  auto target = BuildingOption::get_compiled_target_enum();
  if (!target) return std::unexpected(std::move(target.error()));
  return get_proto_build_time_stamp_from_proto(info, *target);
}

CrateResult<std::string> AutoProtoBuildInfoExtra::get_binary_compiled_time_stamp_from_proto(
    const AutoProtoBuildInfo& info, ConstValueEnumArchOsEnv target) {
  return stamp_of(info, target, false, "not supported binary compiled stamp: ");
}

CrateResult<std::string> AutoProtoBuildInfoExtra::get_binary_compiled_time_stamp_from_proto(const AutoProtoBuildInfo& info) {
  auto target = BuildingOption::get_compiled_target_enum();
  if (!target) return std::unexpected(std::move(target.error()));
  return get_binary_compiled_time_stamp_from_proto(info, *target);
}

CrateResult<ProtoBuildTargetInfo> AutoProtoBuildInfoExtra::get_compiled_time_stamp_target(ConstValueEnumArchOsEnv target) {
  // Every stamp set once: reading an unset string field makes protobuf build its default on first
  // use, which two hub connections may do at once.
  static const AutoProtoBuildInfo info = with_every_stamp();
  // Both stamps are fetched before the result is begun, so an unsupported target gives an error
  // and not a half-filled message.
  auto proto_stamp = get_proto_build_time_stamp_from_proto(info, target);
  if (!proto_stamp) return std::unexpected(std::move(proto_stamp.error()));
  auto binary_stamp = get_binary_compiled_time_stamp_from_proto(info, target);
  if (!binary_stamp) return std::unexpected(std::move(binary_stamp.error()));
  ProtoBuildTargetInfo build_info;
  build_info.set_proto_build_time_stamp(std::move(*proto_stamp));
  build_info.set_compiled_target_string(std::string(crossed_shared_crab::crossed_system_const::to_target_string(target)));
  // Two compile stamps are reported side by side: this one comes from CompiledInfo, the next from
  // the schema's default for the target.
  build_info.set_compiled_time_stamp_from_binary(
      std::string(crossed_shared_crab::crossed_system_const::CompiledInfo::crate_crab_compiled_time_stamp()));
  build_info.set_compiled_time_stamp_from_proto(std::move(*binary_stamp));
  return build_info;
}

CrateResult<ProtoBuildTargetInfo> AutoProtoBuildInfoExtra::get_compiled_time_stamp_target() {
  auto target = BuildingOption::get_compiled_target_enum();
  if (!target) return std::unexpected(std::move(target.error()));
  return get_compiled_time_stamp_target(*target);
}

// The stamps are stored as default values in the schema, so copying each field's default into the
// field itself makes it present without naming the targets one by one.
AutoProtoBuildInfo AutoProtoBuildInfoExtra::with_every_stamp() {
  AutoProtoBuildInfo info;
  const auto* descriptor = info.GetDescriptor();
  for (int index = 0; index < descriptor->field_count(); ++index) {
    const auto* field = descriptor->field(index);
    // SetString accepts only singular string fields; a field of another type added to this message
    // would be a fatal reflection error in protobuf.
    info.GetReflection()->SetString(&info, field, field->default_value_string());
  }
  return info;
}

}  // namespace nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter
