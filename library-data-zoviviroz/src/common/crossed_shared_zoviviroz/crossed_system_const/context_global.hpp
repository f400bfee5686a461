#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {

using crossed_error_system::CrateResult;

// The decided inputs of the data tree: root, and the two parts of the log directory's name.
struct ContextInputGlobal {
  std::string m_rooting_directory_path;
  std::string m_log_directory_suffix_only;
  std::string m_log_directory_time_only;

  // Decides the three values: an option beats the given value, the given value beats the
  // environment and the fallbacks. Reports every fallback on standard output.
  static ContextInputGlobal from_rooting_suffix_time_path(std::optional<std::string> root,
                                                          std::optional<std::string> suffix,
                                                          std::optional<std::string> time);
  // root/shared-file-system/crisp-data-root
  [[nodiscard]] std::string get_work_root_directory() const;
  // <work root>/log/<suffix>-<time> (see the rules for empty parts)
  [[nodiscard]] std::string get_log_directory() const;
  // The running executable's path in standard form.
  static CrateResult<std::string> exe_path();
  // ContextInputGlobal { m_rooting_directory_path: "...", ... }
  [[nodiscard]] std::string debug_string() const;
  // A generated time part: the file-name time text, "-" and four upper-cased pool characters.
  static std::string generate_time_part();
};

void to_json(nlohmann::ordered_json& json, const ContextInputGlobal& input);

// The process's rooting context: the decided inputs and the executable's path, shared and
// immutable. One instance per process lives in the blocking registry.
struct ContextGlobal {
  static constexpr std::string_view short_type_name = "ContextGlobal";
  std::shared_ptr<const ContextInputGlobal> m_rooting_input_context;
  std::shared_ptr<const std::string> m_current_exec_path;

  // The process's context, decided from the options and the environment on first use.
  static ContextGlobal context_global_ref();
  // A new context from the input function: prints the creation report, installs the
  // terminate hook.
  static ContextGlobal init_rooting_directory_with_closure(const std::function<ContextInputGlobal()>& input);
  // from_rooting_suffix_time_path with nothing given.
  static ContextInputGlobal generate_rooting_input_context();
  // The pretty JSON of the context.
  [[nodiscard]] std::string debug_string() const;
};

// The printable copy of a ContextGlobal.
struct ContextGlobalTmp {
  ContextInputGlobal m_rooting_input_context;
  std::string m_current_exec_path;
};

void to_json(nlohmann::ordered_json& json, const ContextGlobalTmp& context);

}  // namespace crossed_shared_zoviviroz::crossed_system_const
