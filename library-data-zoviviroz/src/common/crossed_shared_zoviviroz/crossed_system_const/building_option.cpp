/*
 * Works out which platform target applies from two environment sources: one variable that names it
 * outright, and three build-tool variables matched against a rule table. Failures travel upward as
 * CrateResult errors until get_building_target, which turns them into a console line and a fixed
 * text. The enumeration lookups all go through one substring search, fed with either the
 * compiled-in text or the named one. No result is kept here between calls.
 */
#include "crossed_shared_zoviviroz/crossed_system_const/building_option.hpp"

#include <array>

#include "crossed_shared_crab/crossed_system_const/compiled_info.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {
namespace {

using crossed_system_smooth::CrossedProcess;

// On failure the message puts the reason first and the variable name after it, so the caller's
// error shows which variable was being read.
CrateResult<std::string> variable_or_error(const char* name) {
  auto value = CrossedProcess::environment_variable(name);
  if (!value) return crossed_error_system::located_error(value.error() + ": " + name);
  return std::move(*value);
}

struct ToolTargetRule {
  std::string_view arch;
  std::string_view os;
  std::string_view env;
  std::string_view target;
};

// Tried in order; an empty part matches anything. "x86" is part of "x86_64", so the x86_64
// rule has to come before the x86 one.
constexpr std::array<ToolTargetRule, 9> tool_target_rules = {{
    {"aarch64", "android", "", "aarch64-linux-android"},
    {"aarch64", "linux", "", "aarch64-unknown-linux-gnu"},
    {"aarch64", "macos", "", "aarch64-apple-darwin"},
    {"x86_64", "macos", "", "x86_64-apple-darwin"},
    {"x86_64", "android", "", "x86_64-linux-android"},
    {"x86_64", "windows", "gnu", "x86_64-pc-windows-gnu"},
    {"x86", "windows", "gnu", "i686-pc-windows-gnu"},
    {"x86_64", "linux", "", "x86_64-unknown-linux-gnu"},
    {"wasm32", "", "", "wasm32-unknown-unknown"},
}};

}  // namespace

std::string BuildingOption::get_compiled_target() {
  return std::string(crossed_shared_crab::crossed_system_const::CompiledInfo::compiled_target());
}

CrateResult<std::string> BuildingOption::building_type_arch_release() { return variable_or_error("TARGET_BUILDING"); }

// All three variables must be readable before any rule is tried, even those a rule ignores: wasm32
// still ends in an error when the env variable cannot be read.
CrateResult<std::string> BuildingOption::get_tool_building_target() {
  auto arch = variable_or_error(arch_variable);
  if (!arch) return arch;
  auto os = variable_or_error(os_variable);
  if (!os) return os;
  auto env = variable_or_error(env_variable);
  if (!env) return env;
  for (const auto& rule : tool_target_rules) {
    // Searching for an empty part succeeds at position 0, which is how it matches anything. For
    // x86_64, windows and gnu the first five rules fail on arch or os, and the sixth gives
    // x86_64-pc-windows-gnu.
    if (arch->find(rule.arch) != std::string::npos && os->find(rule.os) != std::string::npos &&
        env->find(rule.env) != std::string::npos) {
      return std::string(rule.target);
    }
  }
  return crossed_error_system::located_error("target not support: process environment");
}

std::string BuildingOption::get_building_target() {
  const auto named = building_type_arch_release();
  const auto tool = get_tool_building_target();
  // The named target is checked first, so when both have failed only its error is printed.
  for (const auto* failed : {&named, &tool}) {
    if (!*failed) {
      crossed_system_log::BaseLogBuilder::log_message_to_console(failed->error().to_string());
      return "not-support-target";
    }
  }
  if (*named == *tool) return *tool;
  // Differing targets are both kept, named one first: "a" and "b" give "a-b", while two equal
  // texts give just one.
  return *named + "-" + *tool;
}

CrateResult<ConstValueEnumArchOsEnv> BuildingOption::target_enum_containing(const std::string& target) {
  const auto found = crossed_shared_crab::crossed_system_const::first_target_containing(target);
  if (!found) return crossed_error_system::located_error("not found: " + target);
  return *found;
}

CrateResult<ConstValueEnumArchOsEnv> BuildingOption::get_compiled_target_enum() {
  return target_enum_containing(get_compiled_target());
}

CrateResult<ConstValueEnumArchOsEnv> BuildingOption::building_type_arch_release_enum() {
  auto target = building_type_arch_release();
  // The error is rewrapped because the two results hold different value types and cannot be
  // returned as each other.
  if (!target) return std::unexpected(std::move(target.error()));
  return target_enum_containing(*target);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_const
