/*
 * Hands the event-loop plugin a newly obtained env reference and logs that it was done; no step
 * here reports failure.
 */
#include "plugin-register/register_event_loop.hpp"

#include "basic-system/system_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_host_stub.hpp"
#include "plugin-register/register_step.hpp"

std::int32_t just_register_plugin_event_loop() {
  plugin_r_event_loop_09_set_env_ref(fresh_env_reference());
  print_log_string_info("plugin_r_event_loop_09_set_env_ref finished");
  return 0;
}
