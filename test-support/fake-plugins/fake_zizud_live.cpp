// Stand-in for the outside "plugin-zizud-live".
#include "fake_live_plugin.hpp"
#include "proto_google_nimbo/command/to_render/command_to_render.pb.h"
#include "proto_google_nimbo/command/to_zizud/command_to_zizud.pb.h"

namespace {

// What the shared live plugin needs to know about this one at compile time; the message types
// differ from the other live plugin's.
struct ZizudTraits {
  static constexpr int remove_command = 25;
  static constexpr const char* word = "zizud_live";
  using RenderRequest = command::to_render::command_to_render::CommandToRenderRequest;
  using RenderResponse = command::to_render::command_to_render::CommandToRenderResponse;
  // The device field alone identifies the screen here; no instance index is set.
  static fake_plugin_kit::ProtoSharedMemoryIdent screen_ident() {
    fake_plugin_kit::ProtoSharedMemoryIdent ident;
    ident.mutable_zizud_data_memory_info()->set_zizud_device_field(fake_plugin_kit::ProtoSharedMemoryIdent::ZizudScreenOne);
    return ident;
  }
};

auto& fake() { return fake_plugin_kit::FakeLivePlugin<ZizudTraits>::instance(); }

using command::to_zizud::command_to_zizud::CommandToZizudRequest;
using command::to_zizud::command_to_zizud::CommandToZizudResponse;
using ScreenSource = command::to_zizud::to_zizud_18_get_screen_capture_source::ToZizud18GetScreenCaptureSourceResponse::ScreenSource;

// The capture sources a desktop lists: a window before the screen of display 2 (in the low 32
// bits of its id).
void list_sources(CommandToZizudResponse& answer) {
  // The mutable calls select the success variant of answer 18, whatever the response held before.
  auto& list = *answer.mutable_a_get_screen_capture_source_18_response()->mutable_success_zizud_18_response();
  // Entries already in the list are dropped, so the answer holds exactly the two below.
  list.clear_source_list();
  // 0x1'0000'0002 is 4294967298: its low 32 bits are 2, the display, and bit 32 is set as well.
  // Code that takes the whole id for the display number gets it wrong, and code that takes the
  // first source gets the window.
  for (const auto& [id, type] : {std::pair{std::uint64_t{1}, ScreenSource::Window}, std::pair{std::uint64_t{0x1'0000'0002}, ScreenSource::Screen}}) {
    auto& source = *list.add_source_list();
    source.set_source_id(id);
    source.set_source_type(type);
    // Runs after the id and type are set, so it only completes the other required fields.
    fake_plugin_kit::fill_required(source);
  }
}

// What the screen and orientation commands asked for, as trace lines of their own.
void trace_arguments(const CommandToZizudRequest& request) {
  // Commands other than these two add no line. If the request leaves capture_screen_classical
  // unset, the getter yields the default message and the line shows its default display id.
  if (request.has_a_start_screen_capture_19_request()) {
    fake_plugin_kit::trace("screen capture display " +
                           std::to_string(request.a_start_screen_capture_19_request().capture_screen_classical().display_id()));
  }
  if (request.has_a_set_video_device_orientation_37_request()) {
    // ShortDebugString stays on one line, where DebugString would spread the request over several
    // trace lines.
    fake_plugin_kit::trace("orientation " + request.a_set_video_device_orientation_37_request().ShortDebugString());
  }
}

}  // namespace


FAKE_ENTRY void plugin_c_zizud_live_09_set_env_ref(void*) { fake_plugin_kit::trace(__func__); }
FAKE_ENTRY std::int32_t plugin_c_zizud_live_10_register_launch_parameter(const void* parameter) {
  // Only the pointer is stored, not what it points to, so the parameter has to outlive its use by
  // the plugin.
  return fake().registered(__func__, "10", [&](fake_plugin_kit::LiveCallbacks& c) { c.launch_parameter = parameter; });
}
FAKE_ENTRY std::int32_t plugin_c_zizud_live_11_process_to_zizud_request(const void* request, void* response) {
  // Comes first, since list_sources below has to write over the answer made here. The code is
  // returned as it is, so a source list can accompany a failing code too.
  const std::int32_t code = fake().process_request(__func__, request, response);
  // Null pointers still reach process_request, which decides the code; only the casts below need
  // both messages.
  if (request == nullptr || response == nullptr) return code;
  // The cast is unchecked: the caller has to pass a pointer to exactly this request type.
  const auto& command = *static_cast<const CommandToZizudRequest*>(request);
  // These lines go through trace as well, so a test can hold a request at "screen capture display
  // 2", before its source list or code is returned.
  trace_arguments(command);
  if (command.has_a_get_screen_capture_source_18_request()) list_sources(*static_cast<CommandToZizudResponse*>(response));
  return code;
}
// Same layout as in the other live plugin, but without entries 13_5 and 13_6. Entries 12_0 and
// 12_1 share a callback type, so only the number and slot keep the sync and async senders apart.
FAKE_LIVE_REGISTER_ENTRY(plugin_c_zizud_live_12_0_register_zizud_send_to_zizud_render_sync_request, "12_0", PluginFnSendRequest, sync_send)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_zizud_live_12_1_register_zizud_send_to_zizud_render_async_request, "12_1", PluginFnSendRequest, async_send)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_zizud_live_13_0_register_process_video_buffer, "13_0", PluginFnProcessVideo, process_video)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_zizud_live_13_1_register_write_video_to_memory, "13_1", PluginFnWriteVideo, write_video)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_zizud_live_14_register_print_bridge_log_with_level, "14", PluginFnLog, log)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_zizud_live_15_register_alloc_memory_manager, "15", PluginFnAllocManager, alloc_manager)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_zizud_live_16_register_get_proto_build_info, "16", PluginFnBuildInfo, build_info)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_zizud_live_17_register_remove_shared_memory_info, "17", PluginFnRemoveMemory, remove_memory)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_zizud_live_18_register_alloc_shared_memory_info, "18", PluginFnAllocMemory, alloc_memory)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_zizud_live_19_register_has_valid_video_capture_access, "19", PluginFnHasCamera, has_camera)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_zizud_live_20_register_read_all_capture_data, "20", PluginFnReadAllCapture, read_all)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_zizud_live_21_register_read_ident_capture_data, "21", PluginFnReadIdentCapture, read_ident)
FAKE_ENTRY std::int32_t plugin_c_zizud_live_22_allow_process_video_buffer(void* engine, const void* ident) {
  // Hands both pointers on unread; the shared class alone decides the result.
  return fake().allow_process_video(__func__, engine, ident);
}
