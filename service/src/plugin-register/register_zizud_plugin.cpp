/*
 * Connects the Zizud live plugin to the host. Registration sets the env reference, passes the
 * launch parameter and then the host functions for rendering, video, logging and shared memory,
 * ending at the first step that returns a non-zero code. Each request then enters through
 * closure_core_proto_zizud_live, where the shared bridge parses it, lets ZizudBridge copy the
 * wanted log level into the response, calls the plugin and encodes the answer.
 */
#include "plugin-register/register_zizud_plugin.hpp"

#include "basic_util_system/basic_util_system.hpp"
#include "plugin-register/register_step.hpp"
#include "plugin-register/shared_plugin_struct.hpp"
#include "proto_google_nimbo/command/to_zizud/command_to_zizud.pb.h"
#include "video_data_process/video_data_process.hpp"

namespace {

// Unlike the other two bridges' traits, these override on_parsed, which the bridge runs after a
// successful parse and before the plugin call. The plugin therefore receives a response that may
// already hold a log level, and can still replace it.
struct ZizudBridge : BridgeTraitsBase<command::to_zizud::command_to_zizud::CommandToZizudRequest,
                                       command::to_zizud::command_to_zizud::CommandToZizudResponse> {
  static constexpr const char* name = "closure_core_proto_zizud_live";
  static constexpr const char* parse_failure = "to_zizud_request.from_proto_slice err";
  static constexpr const char* plugin_failure = "process_to_zizud_plugin_request err: {}";
  // The placeholder takes the redacted debug text of the response, not a code. The bridge logs
  // this when the response encodes to no bytes.
  static constexpr const char* empty_encoding = "to_zizud_live_response_pointer SerializeToString err: {}";

  static Response& response_of(CommandDataToTarget& target) { return *target.mutable_to_zizud_response_data(); }
  static void write_failure(Response& response, const std::string& text) {
    response.mutable_a_debug_message_11_response()->mutable_failed_zizud_11_response()->set_debug_message(text);
  }
  static std::int32_t call_plugin(const Request& request, Response& response) {
    return plugin_r_zizud_live_11_process_to_zizud_request(&request, &response);
  }
  static LogLevelEnum request_level(const Request& request) {
    return request.to_zizud_request_log_level_field().log_level_to_zizud_request_field();
  }
  static LogLevelEnum response_level(const Response& response) {
    return response.to_zizud_response_log_level_field().log_level_to_zizud_response_field();
  }
  // The answer is logged at the level the request asked for.
  static void on_parsed(const Request& request, Response& response) {
    // Without this check, reading an absent level would give the field's default, and the response
    // would carry a level nobody asked for.
    if (request.has_to_zizud_request_log_level_field()) {
      response.mutable_to_zizud_response_log_level_field()->set_log_level_to_zizud_response_field(request_level(request));
    }
  }
};

}  // namespace

// The launch parameter is the first step and goes over as a pointer, not a copy. The macro puts
// each value inside a lambda without captures, so launch_parameter() is called when its step runs,
// and a value here cannot refer to a local variable.
std::int32_t just_register_plugin_zizud_live() {
  plugin_r_zizud_live_09_set_env_ref(fresh_env_reference());
  return run_register_steps(
      {
          NIMBO_REGISTER_STEP(plugin_r_zizud_live_10_register_launch_parameter, &launch_parameter()),
          RegisterStep{"plugin_r_zizud_live_12_0_register_zizud_send_to_zizud_render_request",
                       [] {
                         // Written out without the macro because the macro would log the stub's
                         // own name: this stub ends in "render_sync_request", while the step is
                         // logged with "render_request".
                         return plugin_r_zizud_live_12_0_register_zizud_send_to_zizud_render_sync_request(
                             web_socket_export_20_0_launch_to_render_request);
                       }},
          NIMBO_REGISTER_STEP(plugin_r_zizud_live_12_1_register_zizud_send_to_zizud_render_async_request,
                              web_socket_export_23_0_spawned_launch_to_render_request),
          NIMBO_REGISTER_STEP(plugin_r_zizud_live_13_0_register_process_video_buffer, center_process_video_buffer),
          NIMBO_REGISTER_STEP(plugin_r_zizud_live_13_1_register_write_video_to_memory, center_write_video_to_memory),
          NIMBO_REGISTER_STEP(plugin_r_zizud_live_14_register_print_bridge_log_with_level, print_bridge_log_string_with_level),
          NIMBO_REGISTER_STEP(plugin_r_zizud_live_15_register_alloc_memory_manager,
                              shared_memory_export_70_alloc_memory_writer_manager),
          NIMBO_REGISTER_STEP(plugin_r_zizud_live_16_register_get_proto_build_info, t_zizud_16_get_proto_build_info),
          NIMBO_REGISTER_STEP(plugin_r_zizud_live_17_register_remove_shared_memory_info, t_zizud_17_remove_shared_memory_info),
          NIMBO_REGISTER_STEP(plugin_r_zizud_live_18_register_alloc_shared_memory_info, t_zizud_18_alloc_shared_memory_info),
          NIMBO_REGISTER_STEP(plugin_r_zizud_live_19_register_has_valid_video_capture_access,
                              service_basic_export_30_valid_has_video_capture_access),
          NIMBO_REGISTER_STEP(plugin_r_zizud_live_20_register_read_all_capture_data, t_zizud_20_read_all_capture_data),
          NIMBO_REGISTER_STEP(plugin_r_zizud_live_21_register_read_ident_capture_data, t_zizud_21_read_ident_capture_data),
      },
      " err: {}");
}

// Null or empty input still reaches the end of the bridge: the plugin is not called, and the
// returned handle stands for a response holding the parse failure text. The bridge does not free
// the handle, so that is left to the caller.
void* closure_core_proto_zizud_live(const std::uint8_t* request, std::size_t length) {
  return closure_core_proto_bridge<ZizudBridge>(request, length);
}
