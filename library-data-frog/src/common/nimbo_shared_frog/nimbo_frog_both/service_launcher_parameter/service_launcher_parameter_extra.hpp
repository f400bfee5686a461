#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_crab/crossed_system_const/const_value_enum_arch_os_env.hpp"
#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/context_global.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/interface_method/proto_slice_decode.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"
#include "proto_google_nimbo/business/auto_proto_build_info.pb.h"
#include "proto_google_nimbo/business/information/proto_build_info.pb.h"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "proto_google_nimbo/web_socket/proto_remote_info.pb.h"

// The launch parameter of a process, its feature flags, the report a started service prints and
// the build information of the running target: operations on the schema's generated types.
namespace nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter {

using business::auto_proto_build_info::AutoProtoBuildInfo;
using business::information::proto_build_info::ProtoBuildTargetInfo;
using business::parameter_launching::service_parameter::ServiceParameterRequest;
using business::parameter_launching::service_parameter::ServiceParameterRequest_DirectoryConfig;
using business::parameter_launching::service_parameter::ServiceParameterRequest_FeatureFlagMessage_FeatureEnum;
using business::parameter_launching::service_parameter::ServiceParameterResponse;
using crossed_shared_crab::crossed_system_const::ConstValueEnumArchOsEnv;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_system_const::ContextInputGlobal;
using web_socket::proto_remote_info::ProtoRemoteInfo;
using FeatureEnum = ServiceParameterRequest_FeatureFlagMessage_FeatureEnum;
using SharedServiceParameterRequest = std::shared_ptr<const ServiceParameterRequest>;

// A message from its launch text: percent-decoded, hexadecimal pairs, then the protobuf encoding
// (required fields not checked; no bytes give every default).
template <typename Message>
CrateResult<Message> proto_from_compress_url_safe_string(std::string_view text) {
  auto bytes = nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip::from_string_url_safe_to_byte(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto message = interface_method::proto_struct_from_slice_ptr<Message>(bytes->data(), bytes->size());
  if (!message) {
    return std::unexpected(crossed_shared_zoviviroz::crossed_error_system::CrateError::located(
        "proto_from_compress_url_safe_string error: " + Message::descriptor()->name() + ", " +
        message.error().to_string()));
  }
  return message;
}

// The process-wide decoded launch parameter (absent when no argument decodes).
struct OptionArcServiceParameterRequest {
  static constexpr std::string_view short_type_name = "OptionArcServiceParameterRequest";
  std::optional<SharedServiceParameterRequest> value;
};
// The process-wide effective launch parameter.
struct OptionDefaultArcServiceParameterRequest {
  static constexpr std::string_view short_type_name = "OptionDefaultArcServiceParameterRequest";
  SharedServiceParameterRequest value;
};

struct ServiceParameterRequestExtra {
  // The decoded launch parameter: the first process argument (the program path included) that
  // reads as one. Arguments that are "--" options or hold no bytes are passed over; every other
  // argument that does not read prints its error on standard output. Made once per process.
  static std::optional<SharedServiceParameterRequest> once_cell_zizud_input_parameter_src();
  // The effective launch parameter: the decoded one (or every declared default) with the process
  // context's directories, the scheduler defaults and the "flag" options. Made once per process;
  // set the process context before the first call.
  static SharedServiceParameterRequest once_cell_zizud_input_parameter_default();

  // The first of `arguments` that reads as a launch parameter (see above).
  static std::optional<ServiceParameterRequest> decode_from_arguments(const std::vector<std::string>& arguments);
  // One launch text: percent-decoded, hexadecimal, then the protobuf encoding (required fields
  // not checked).
  static CrateResult<ServiceParameterRequest> from_launch_text(std::string_view text);
  // The effective parameter of a decoded one, a resolved context and the "flag" option values.
  static ServiceParameterRequest effective_parameter(const std::optional<ServiceParameterRequest>& decoded,
                                                     const ContextInputGlobal& context,
                                                     const std::vector<std::string>& flag_values);

  // The feature flags in list order, duplicates kept; absent flag data gives none.
  static std::vector<FeatureEnum> feature_enum_vec(const ServiceParameterRequest& parameter);
  static bool has_feature(const ServiceParameterRequest& parameter, FeatureEnum feature);
  // "flag": the name of the feature-flag option.
  static std::string_view flag_arg();
  // Appends the flags of the process's "flag" options.
  static void update_feature_flag_from_input_arg(ServiceParameterRequest& parameter);
  // Appends, per option value in order, every flag whose name the trimmed value contains, in
  // declaration order.
  static void append_feature_flags(ServiceParameterRequest& parameter, const std::vector<std::string>& flag_values);
};

struct DirectoryConfigExtra {
  static ContextInputGlobal to_context_global_input(const ServiceParameterRequest_DirectoryConfig& config);
  // All three texts present.
  static ServiceParameterRequest_DirectoryConfig from_context_global_input(const ContextInputGlobal& context);
};

struct ServiceParameterResponseExtra {
  // The report of a started service: build information, the hub's port (waits until the hub
  // has bound it), microseconds since the process start and the process context's directories.
  static boost::asio::awaitable<CrateResult<ServiceParameterResponse>> generate_response(ProtoRemoteInfo remote);
  // "[launch-parameter]" + text + "[/launch-parameter]"
  static std::string include_content(std::string_view text);
  // The report in a console output: the text between the markers, or the whole output when a
  // marker is missing.
  static CrateResult<ServiceParameterResponse> parse_from_console_output(std::string_view output);
};

struct AutoProtoBuildInfoExtra {
  // The stamps of the running target, or of `target`.
  static CrateResult<std::string> get_proto_build_time_stamp_from_proto(const AutoProtoBuildInfo& info);
  static CrateResult<std::string> get_proto_build_time_stamp_from_proto(const AutoProtoBuildInfo& info,
                                                                        ConstValueEnumArchOsEnv target);
  static CrateResult<std::string> get_binary_compiled_time_stamp_from_proto(const AutoProtoBuildInfo& info);
  static CrateResult<std::string> get_binary_compiled_time_stamp_from_proto(const AutoProtoBuildInfo& info,
                                                                            ConstValueEnumArchOsEnv target);
  // The build information of the running target (or of `target`), every field present.
  static CrateResult<ProtoBuildTargetInfo> get_compiled_time_stamp_target();
  static CrateResult<ProtoBuildTargetInfo> get_compiled_time_stamp_target(ConstValueEnumArchOsEnv target);
  // A default AutoProtoBuildInfo whose stamps are all present (so that they are encoded).
  static AutoProtoBuildInfo with_every_stamp();
};

}  // namespace nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter
