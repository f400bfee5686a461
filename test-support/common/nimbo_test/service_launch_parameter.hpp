#pragma once

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"

namespace nimbo_test {

// The launch parameter, as the command line carries it (upper-case hexadecimal), of a service
// rooted at `root` that logs at Info to its console too.
inline std::string service_launch_parameter(const std::filesystem::path& root) {
  business::parameter_launching::service_parameter::ServiceParameterRequest parameter;
  parameter.mutable_directory_config()->set_service_rooting_directory_path(root.string());
  parameter.mutable_log_level_zizud_info()->set_log_level_field(
      business::parameter_launching::service_parameter::ServiceParameterRequest::LogLevelMessage::Info);
  parameter.set_console_log_output(true);
  std::string text;
  for (const unsigned char byte : parameter.SerializePartialAsString()) text += fmt::format("{:02X}", byte);
  return text;
}

}  // namespace nimbo_test
