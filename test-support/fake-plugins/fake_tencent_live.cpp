// Stand-in for the outside "plugin-tencent-live" (it has no entry 10).
#include "fake_live_plugin.hpp"
#include "proto_google_nimbo/command/to_tencent_render/command_to_tencent_render.pb.h"

namespace {

// Compile-time parameters for FakeLivePlugin: the message types, the name word and the screen's
// identity are what this plugin supplies to the shared class.
struct TencentTraits {
  static constexpr int remove_command = 16;
  static constexpr const char* word = "tencent_live";
  using RenderRequest = command::to_tencent_render::command_to_tencent_render::CommandToTencentRenderRequest;
  using RenderResponse = command::to_tencent_render::command_to_tencent_render::CommandToTencentRenderResponse;
  // The mutable call creates the memory info inside ident and returns a pointer into it, so both
  // setters change the ident that is returned by value. This identity carries an instance index
  // beside the device, unlike the one in the other live plugin.
  static fake_plugin_kit::ProtoSharedMemoryIdent screen_ident() {
    fake_plugin_kit::ProtoSharedMemoryIdent ident;
    auto* info = ident.mutable_tencent_data_memory_info();
    info->set_tencent_device_field(fake_plugin_kit::ProtoSharedMemoryIdent::TencentScreen);
    info->set_instance_index(0);
    return ident;
  }
};

// Entries 11 and 22 reach the shared class through this one accessor. The traits type is part of
// the class, so the other live plugin's instantiation is a separate type.
auto& fake() { return fake_plugin_kit::FakeLivePlugin<TencentTraits>::instance(); }

}  // namespace


// Ignores its argument and leaves only a trace line. The line is the exported function's own name,
// so renaming the entry changes what a test finds in the trace.
FAKE_ENTRY void plugin_c_tencent_live_09_set_env_ref(void*) { fake_plugin_kit::trace(__func__); }
// Passes both pointers on untyped and returns the shared class's code unchanged; nothing is added
// to the answer here.
FAKE_ENTRY std::int32_t plugin_c_tencent_live_11_process_to_tencent_live_request(const void* request, void* response) {
  return fake().process_request(__func__, request, response);
}
// Each line gives the exported symbol, its entry number as text, the callback type and the slot.
// The number has to agree with the one in the symbol. Entries 12_0, 12_1 and 13_5 share one
// callback type, so the type does not tell them apart.
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_12_0_register_tencent_live_send_to_tencent_render_sync_request, "12_0", PluginFnSendRequest, sync_send)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_12_1_register_tencent_live_send_to_tencent_render_async_request, "12_1", PluginFnSendRequest, async_send)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_13_0_register_process_video_buffer, "13_0", PluginFnProcessVideo, process_video)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_13_1_register_write_video_to_memory, "13_1", PluginFnWriteVideo, write_video)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_13_5_register_generate_user_signature, "13_5", PluginFnSendRequest, user_signature)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_13_6_register_event_loop_init, "13_6", PluginFnInitWindow, init_window)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_14_register_print_bridge_log_with_level, "14", PluginFnLog, log)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_15_register_alloc_memory_manager, "15", PluginFnAllocManager, alloc_manager)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_16_register_get_proto_build_info, "16", PluginFnBuildInfo, build_info)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_17_register_remove_shared_memory_info, "17", PluginFnRemoveMemory, remove_memory)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_18_register_alloc_shared_memory_info, "18", PluginFnAllocMemory, alloc_memory)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_19_register_has_valid_video_capture_access, "19", PluginFnHasCamera, has_camera)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_20_register_read_all_capture_data, "20", PluginFnReadAllCapture, read_all)
FAKE_LIVE_REGISTER_ENTRY(plugin_c_tencent_live_21_register_read_ident_capture_data, "21", PluginFnReadIdentCapture, read_ident)
FAKE_ENTRY std::int32_t plugin_c_tencent_live_22_allow_process_video_buffer(void* engine, const void* ident) {
  // Not a registration: the engine and identity go straight to the shared class, and its code is
  // returned.
  return fake().allow_process_video(__func__, engine, ident);
}
