/*
 * Registers the display-capture plugin in three ordered steps: env reference, window initialiser,
 * capture task. The task comes last because it is launched with a configuration meant for that
 * initialiser.
 */
#include "plugin-register/register_inverse_display_plugin.hpp"

#include <fmt/format.h>

#include "basic-system/system_log.hpp"
#include "event-msvc-loop/event_manager_loop.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_host_stub.hpp"
#include "plugin-register/register_step.hpp"
#include "proto_google_nimbo/business/window_option/opengl_version.pb.h"

using business::window_option::face_version_config::FaceVersionConfig;

// The cast restores the real type, which delete needs to run the right destructor.
std::int32_t drop_closure(void* config) {
  delete static_cast<FaceVersionConfig*>(config);
  return 0;
}

std::int32_t just_register_plugin_inverse_display() {
  plugin_r_inverse_display_09_set_env_ref(fresh_env_reference());
  const std::int32_t code = run_register_steps({NIMBO_REGISTER_STEP(plugin_r_inverse_display_11_00_register_event_loop_init,
                                                                    event_msvc_loop::EventManagerLoop::init_basic_window)},
                                               " err: {}");
  if (code != 0) return code;
  // The plugin owns the configuration from here and frees it through drop_closure.
  auto* config = new FaceVersionConfig();
  // The mutable accessor makes the sub-message present even though no field in it is set.
  config->mutable_face_u_field_data();
  // Logged before the launch, since afterwards the plugin may already have freed it.
  print_log_string_info(fmt::format("just_register_plugin_inverse_display version: {}", config->DebugString()));
  return plugin_r_inverse_display_10_00_launch_capture_task(config, drop_closure);
}
