/*
 * Shared helpers for plugin registration: one obtains an env reference, the other runs steps in
 * order and stops at the first non-zero code.
 */
#include "plugin-register/register_step.hpp"

#include <string>

#include <fmt/format.h>

#include "basic-system/system_log.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/context_pass_export.hpp"

void* fresh_env_reference() {
  void* reference = nullptr;
  context_pass_10_get_ref_env(&reference);
  return reference;
}

std::int32_t run_register_steps(std::initializer_list<RegisterStep> steps, std::string_view failure_suffix) {
  for (const RegisterStep& step : steps) {
    const std::int32_t code = step.call();
    if (code != 0) {
      // The suffix is a run-time format string: " err: {}" with code -32 logs the stub name
      // followed by " err: -32".
      print_log_string_error(std::string(step.stub_name) + fmt::format(fmt::runtime(failure_suffix), code));
      return code;
    }
  }
  return 0;
}
