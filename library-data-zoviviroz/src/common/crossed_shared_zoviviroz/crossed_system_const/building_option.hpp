#pragma once

#include <string>

#include "crossed_shared_crab/crossed_system_const/const_value_enum_arch_os_env.hpp"
#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {

using crossed_error_system::CrateResult;
using crossed_shared_crab::crossed_system_const::ConstValueEnumArchOsEnv;

// The build's own target and the targets named in the process environment.
struct BuildingOption {
  // The build tool's target variables.
  static constexpr const char* arch_variable = "CRISP_TARGET_ARCH";
  static constexpr const char* os_variable = "CRISP_TARGET_OS";
  static constexpr const char* env_variable = "CRISP_TARGET_ENV";

  // The target text the build was made for.
  static std::string get_compiled_target();
  // The "TARGET_BUILDING" environment variable.
  static CrateResult<std::string> building_type_arch_release();
  // The target of the three build-tool variables.
  static CrateResult<std::string> get_tool_building_target();
  // Both targets joined ("not-support-target" when either is missing, after printing why).
  static std::string get_building_target();

  // The first enumeration value whose target text contains `target`.
  static CrateResult<ConstValueEnumArchOsEnv> target_enum_containing(const std::string& target);
  // The value of the build's own target.
  static CrateResult<ConstValueEnumArchOsEnv> get_compiled_target_enum();
  // The value of the "TARGET_BUILDING" target.
  static CrateResult<ConstValueEnumArchOsEnv> building_type_arch_release_enum();
};

}  // namespace crossed_shared_zoviviroz::crossed_system_const
