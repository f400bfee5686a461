/*
 * Connects the u face plugin to the host and to the two live plugins. Registration hands over the
 * env reference and the command sender, then the window initialiser, a way to send requests to the
 * face render page, and the frame permission functions of the Zizud and Tencent plugins. Incoming
 * requests run through the shared bridge over UFaceBridge, while the plugin's own requests to the
 * page leave through m_send_request_to_face_render_from_u_face_native.
 */
#include "plugin-register/register_u_face_plugin.hpp"

#include "event-msvc-loop/command_main_loop.hpp"
#include "event-msvc-loop/event_manager_loop.hpp"
#include "plugin-register/register_step.hpp"
#include "plugin-register/shared_plugin_struct.hpp"
#include "proto_google_nimbo/command/to_face_native/command_to_face_native.pb.h"

namespace {

// Both log levels and on_parsed come from BridgeTraitsBase, so each exchange is logged at Info and
// nothing is copied from the request into the response.
struct UFaceBridge : BridgeTraitsBase<command::to_face_native::command_to_face_native::CommandToFaceNativeRequest,
                                       command::to_face_native::command_to_face_native::CommandToFaceNativeResponse> {
  static constexpr const char* name = "closure_core_proto_u_face_native";
  static constexpr const char* parse_failure = "to_u_face_native_request.ParseFromArray err";
  static constexpr const char* plugin_failure = "process_to_u_face_native_plugin_request err: {}";
  static constexpr const char* empty_encoding = "to_u_face_native_response_pointer SerializeToString err: {}";

  static Response& response_of(CommandDataToTarget& target) { return *target.mutable_to_face_native_response_data(); }
  static void write_failure(Response& response, const std::string& text) {
    response.mutable_a_get_version_10_response()->mutable_failed_face_native_10_response()->set_debug_message(text);
  }
  static std::int32_t call_plugin(const Request& request, Response& response) {
    return plugin_r_export_face_20_0_process_to_u_face_request(&request, &response);
  }
};

}  // namespace

// The two setters run before the list and their outcome is not looked at; only the four steps can
// end the registration with a code. Code 7 from the first step is logged as
// "plugin_r_export_face_70_register_init_basic_window error, u face can not use: 7".
std::int32_t just_register_plugin_u_face_native() {
  plugin_r_export_face_09_set_env_ref(fresh_env_reference());
  plugin_r_export_face_71_set_command_sender(event_msvc_loop::CommandMainLoop::vorn_main_sender_ptr);
  return run_register_steps(
      {
          NIMBO_REGISTER_STEP(plugin_r_export_face_70_register_init_basic_window,
                              event_msvc_loop::EventManagerLoop::init_basic_window),
          NIMBO_REGISTER_STEP(plugin_r_export_face_20_1_register_u_face_send_to_face_render_request,
                              m_send_request_to_face_render_from_u_face_native),
          NIMBO_REGISTER_STEP(plugin_r_export_face_21_0_register_allow_process_video_buffer_zizud_live,
                              plugin_r_zizud_live_22_allow_process_video_buffer),
          NIMBO_REGISTER_STEP(plugin_r_export_face_21_1_register_allow_process_video_buffer_tencent_live,
                              plugin_r_tencent_live_22_allow_process_video_buffer),
      },
      " error, u face can not use: {}");
}

void* closure_core_proto_u_face_native(const std::uint8_t* request, std::size_t length) {
  return closure_core_proto_bridge<UFaceBridge>(request, length);
}

// Registered in step 20_1. The pointers are cast without a check further on, so the plugin must
// pass a CommandToFaceRenderRequest and a CommandToFaceRenderResponse.
std::int32_t m_send_request_to_face_render_from_u_face_native(const void* request, void* response) {
  return send_request_to_face_render(request, response);
}
