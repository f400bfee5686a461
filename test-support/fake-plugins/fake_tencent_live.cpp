// Stand-in for the outside "plugin-tencent-live" (it has no entry 10).
#include "fake_live_plugin.hpp"
#include "proto_google_nimbo/command/to_tencent_render/command_to_tencent_render.pb.h"

namespace {

struct TencentTraits {
  static constexpr const char* word = "tencent_live";
  using RenderRequest = command::to_tencent_render::command_to_tencent_render::CommandToTencentRenderRequest;
  using RenderResponse = command::to_tencent_render::command_to_tencent_render::CommandToTencentRenderResponse;
  static fake_plugin_kit::ProtoSharedMemoryIdent screen_ident() {
    fake_plugin_kit::ProtoSharedMemoryIdent ident;
    auto* info = ident.mutable_tencent_data_memory_info();
    info->set_tencent_device_field(fake_plugin_kit::ProtoSharedMemoryIdent::TencentScreen);
    info->set_instance_index(0);
    return ident;
  }
};

auto& fake() { return fake_plugin_kit::FakeLivePlugin<TencentTraits>::instance(); }
using fake_plugin_kit::LiveCallbacks;

}  // namespace


FAKE_ENTRY void plugin_c_tencent_live_09_set_env_ref(void*) { fake_plugin_kit::trace(__func__); }
FAKE_ENTRY std::int32_t plugin_c_tencent_live_11_process_to_tencent_live_request(const void* request, void* response) {
  return fake().process_request(__func__, request, response);
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_12_0_register_tencent_live_send_to_tencent_render_sync_request(
    PluginFnSendRequest f) {
  return fake().registered(__func__, "12_0", [&](LiveCallbacks& c) { c.sync_send = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_12_1_register_tencent_live_send_to_tencent_render_async_request(
    PluginFnSendRequest f) {
  return fake().registered(__func__, "12_1", [&](LiveCallbacks& c) { c.async_send = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_13_0_register_process_video_buffer(PluginFnProcessVideo f) {
  return fake().registered(__func__, "13_0", [&](LiveCallbacks& c) { c.process_video = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_13_1_register_write_video_to_memory(PluginFnWriteVideo f) {
  return fake().registered(__func__, "13_1", [&](LiveCallbacks& c) { c.write_video = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_13_5_register_generate_user_signature(PluginFnSendRequest f) {
  return fake().registered(__func__, "13_5", [&](LiveCallbacks& c) { c.user_signature = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_13_6_register_event_loop_init(PluginFnInitWindow f) {
  return fake().registered(__func__, "13_6", [&](LiveCallbacks& c) { c.init_window = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_14_register_print_bridge_log_with_level(PluginFnLog f) {
  return fake().registered(__func__, "14", [&](LiveCallbacks& c) { c.log = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_15_register_alloc_memory_manager(PluginFnAllocManager f) {
  return fake().registered(__func__, "15", [&](LiveCallbacks& c) { c.alloc_manager = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_16_register_get_proto_build_info(PluginFnBuildInfo f) {
  return fake().registered(__func__, "16", [&](LiveCallbacks& c) { c.build_info = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_17_register_remove_shared_memory_info(PluginFnRemoveMemory f) {
  return fake().registered(__func__, "17", [&](LiveCallbacks& c) { c.remove_memory = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_18_register_alloc_shared_memory_info(PluginFnAllocMemory f) {
  return fake().registered(__func__, "18", [&](LiveCallbacks& c) { c.alloc_memory = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_19_register_has_valid_video_capture_access(PluginFnHasCamera f) {
  return fake().registered(__func__, "19", [&](LiveCallbacks& c) { c.has_camera = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_20_register_read_all_capture_data(PluginFnReadAllCapture f) {
  return fake().registered(__func__, "20", [&](LiveCallbacks& c) { c.read_all = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_21_register_read_ident_capture_data(PluginFnReadIdentCapture f) {
  return fake().registered(__func__, "21", [&](LiveCallbacks& c) { c.read_ident = f; });
}
FAKE_ENTRY std::int32_t plugin_c_tencent_live_22_allow_process_video_buffer(void* engine, const void* ident) {
  return fake().allow_process_video(__func__, engine, ident);
}
