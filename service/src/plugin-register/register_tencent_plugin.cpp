/*
 * Connects the Tencent live plugin to the host in both directions. Registration gives the plugin
 * its env reference and then passes it host functions one step at a time, so that it can call back
 * for rendering, video frames, logging and shared memory. Requests go the other way:
 * closure_core_proto_tencent_live runs the shared bridge over TencentBridge, which parses the
 * bytes, calls the plugin through its stub and returns the encoded answer. The traits hold no
 * state of their own.
 */
#include "plugin-register/register_tencent_plugin.hpp"

#include "event-msvc-loop/event_manager_loop.hpp"
#include "plugin-register/register_step.hpp"
#include "plugin-register/shared_plugin_struct.hpp"
#include "proto_google_nimbo/command/to_tencent_live/command_to_tencent_live.pb.h"
#include "video_data_process/video_data_process.hpp"

namespace {

// on_parsed is not overridden here, so the answer is logged at the level the plugin set, or at the
// field's default, because the leased response starts out cleared.
struct TencentBridge
    : BridgeTraitsBase<command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveRequest,
                       command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveResponse> {
  static constexpr const char* name = "closure_core_proto_tencent_live";
  static constexpr const char* parse_failure = "to_tencent_live_request.from_proto_slice err";
  // The bridge formats this with the plugin's code, so code 5 reads
  // "process_to_tencent_live_plugin_request err: 5"; parse_failure is used as it stands and so has
  // no placeholder.
  static constexpr const char* plugin_failure = "process_to_tencent_live_plugin_request err: {}";
  static constexpr const char* empty_encoding = "to_tencent_live_response_pointer SerializeToString err: {}";

  static Response& response_of(CommandDataToTarget& target) { return *target.mutable_to_tencent_live_response_data(); }
  static void write_failure(Response& response, const std::string& text) {
    response.mutable_a_get_version_10_response()->mutable_failed_tencent_live_10_response()->set_debug_message(text);
  }
  // The bridge asks last_stub_call_reached_entry right after this returns, so no other stub call
  // may follow the entry's call here.
  static std::int32_t call_plugin(const Request& request, Response& response) {
    return plugin_r_tencent_live_11_process_to_tencent_live_request(&request, &response);
  }
  static LogLevelEnum request_level(const Request& request) {
    return request.to_tencent_live_request_log_level_field().log_level_to_tencent_live_request_field();
  }
  static LogLevelEnum response_level(const Response& response) {
    return response.to_tencent_live_response_log_level_field().log_level_to_tencent_live_response_field();
  }
};

// Wraps the env setter as a step that always passes. It stands before step 13_5 so that the
// render-iced plugin has its env reference before its signature function is handed on.
std::int32_t register_render_iced() {
  plugin_r_render_iced_09_set_env_ref(fresh_env_reference());
  return 0;
}

}  // namespace

// The order of the list is the order of registration, and a refused step ends it: if 13_0 returns
// 5, "plugin_r_tencent_live_13_0_register_process_video_buffer err: 5" is logged, 5 is returned,
// and the steps from 13_1 on do not run. Nothing here takes back the two steps that passed.
std::int32_t just_register_plugin_tencent_live() {
  plugin_r_tencent_live_09_set_env_ref(fresh_env_reference());
  return run_register_steps(
      {
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_12_0_register_tencent_live_send_to_tencent_render_sync_request,
                              web_socket_export_20_1_launch_to_tencent_render_request),
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_12_1_register_tencent_live_send_to_tencent_render_async_request,
                              web_socket_export_23_1_spawned_launch_to_tencent_render_request),
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_13_0_register_process_video_buffer, center_process_video_buffer),
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_13_1_register_write_video_to_memory, center_write_video_to_memory),
          RegisterStep{"plugin_r_render_iced_09_set_env_ref", register_render_iced},
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_13_5_register_generate_user_signature,
                              plugin_r_render_iced_12_generate_user_signature),
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_13_6_register_event_loop_init,
                              event_msvc_loop::EventManagerLoop::init_basic_window),
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_14_register_print_bridge_log_with_level, print_bridge_log_string_with_level),
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_15_register_alloc_memory_manager,
                              shared_memory_export_70_alloc_memory_writer_manager),
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_16_register_get_proto_build_info, t_tencent_live_16_get_proto_build_info),
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_17_register_remove_shared_memory_info,
                              t_tencent_live_17_remove_shared_memory_info),
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_18_register_alloc_shared_memory_info, t_tencent_live_18_alloc_shared_memory_info),
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_19_register_has_valid_video_capture_access,
                              service_basic_export_30_valid_has_video_capture_access),
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_20_register_read_all_capture_data, t_tencent_20_read_all_capture_data),
          NIMBO_REGISTER_STEP(plugin_r_tencent_live_21_register_read_ident_capture_data, t_tencent_21_read_ident_capture_data),
      },
      " err: {}");
}

void* closure_core_proto_tencent_live(const std::uint8_t* request, std::size_t length) {
  return closure_core_proto_bridge<TencentBridge>(request, length);
}
