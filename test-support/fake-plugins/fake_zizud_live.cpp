// Stand-in for the outside "plugin-zizud-live".
#include "fake_live_plugin.hpp"
#include "proto_google_nimbo/command/to_render/command_to_render.pb.h"

namespace {

struct ZizudTraits {
  static constexpr int remove_command = 25;
  static constexpr const char* word = "zizud_live";
  using RenderRequest = command::to_render::command_to_render::CommandToRenderRequest;
  using RenderResponse = command::to_render::command_to_render::CommandToRenderResponse;
  static fake_plugin_kit::ProtoSharedMemoryIdent screen_ident() {
    fake_plugin_kit::ProtoSharedMemoryIdent ident;
    ident.mutable_zizud_data_memory_info()->set_zizud_device_field(fake_plugin_kit::ProtoSharedMemoryIdent::ZizudScreenOne);
    return ident;
  }
};

auto& fake() { return fake_plugin_kit::FakeLivePlugin<ZizudTraits>::instance(); }

}  // namespace


FAKE_ENTRY void plugin_c_zizud_live_09_set_env_ref(void*) { fake_plugin_kit::trace(__func__); }
FAKE_ENTRY std::int32_t plugin_c_zizud_live_10_register_launch_parameter(const void* parameter) {
  return fake().registered(__func__, "10", [&](fake_plugin_kit::LiveCallbacks& c) { c.launch_parameter = parameter; });
}
FAKE_ENTRY std::int32_t plugin_c_zizud_live_11_process_to_zizud_request(const void* request, void* response) {
  return fake().process_request(__func__, request, response);
}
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
  return fake().allow_process_video(__func__, engine, ident);
}
