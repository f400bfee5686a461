// The plugin's eleven entry points, as the service's host stubs call them.
#include <cstddef>
#include <cstdint>

#include "face_fx_bridge/face_fx_manager.hpp"
#include "face_fx_storage/face_fx_storage_export.hpp"

using face_fx_bridge::FaceFxManager;
using face_fx_bridge::host_functions;

NIMBO_C_EXPORT void* plugin_c_face_fx_09_set_env_ref(void* env_reference) { return plugin_g_face_fx_09_set_ref_env(env_reference); }

// Commands and frames load the sender anew for their jobs, so a later call here redirects the jobs
// sent after it. The returned address is that of the slot, not of the sender.
NIMBO_C_EXPORT void* plugin_c_face_fx_71_set_command_sender(void* sender) {
  FaceFxManager::m_command_send_pointer.store(sender);
  return &FaceFxManager::m_command_send_pointer;
}

// Until this is set, command 12 records -1 for the window step in its log and carries on.
NIMBO_C_EXPORT std::int32_t plugin_c_face_fx_70_register_init_basic_window(PluginFnInitWindow function) {
  host_functions().init_basic_window.store(function);
  return 0;
}

// With nothing registered, requests to the face render get an empty response.
NIMBO_C_EXPORT std::int32_t plugin_c_face_fx_20_1_register_face_fx_send_to_face_render_request(PluginFnFaceRenderSend function) {
  host_functions().send_request_to_face_render.store(function);
  return 0;
}

// Command 14 reports -1 for its engine kind while that kind's function is missing.
NIMBO_C_EXPORT std::int32_t plugin_c_face_fx_21_0_register_allow_process_video_buffer_zizud_live(PluginFnAllowVideo function) {
  host_functions().allow_process_zizud.store(function);
  return 0;
}

NIMBO_C_EXPORT std::int32_t plugin_c_face_fx_21_1_register_allow_process_video_buffer_tencent_live(PluginFnAllowVideo function) {
  host_functions().allow_process_tencent.store(function);
  return 0;
}

NIMBO_C_EXPORT std::int32_t plugin_c_face_fx_30_0_register_get_texture_id(PluginFnTextureId function) {
  host_functions().get_texture_id.store(function);
  return 0;
}

// Frames are refused with -1 until this one and its read-back counterpart are both registered.
NIMBO_C_EXPORT std::int32_t plugin_c_face_fx_30_1_register_image_to_texture(PluginFnImageToTexture function) {
  host_functions().image_to_texture.store(function);
  return 0;
}

NIMBO_C_EXPORT std::int32_t plugin_c_face_fx_30_2_register_texture_to_image(PluginFnTextureToImage function) {
  host_functions().texture_to_image.store(function);
  return 0;
}

// Both pointers must be the bridge's own protobuf types, since the casts check nothing.
NIMBO_C_EXPORT std::int32_t plugin_c_face_fx_20_0_process_to_face_fx_request(const void* request, void* response) {
  return face_fx_bridge::process_to_b_face_native_request(static_cast<const face_fx_bridge::Request*>(request),
                                                          static_cast<face_fx_bridge::Response*>(response));
}

NIMBO_C_EXPORT std::int32_t plugin_c_face_fx_80_process_video_data(const void* ident, std::uint8_t* source, std::uint8_t* result,
                                                                   std::size_t width, std::size_t height) {
  // Frames carry no handle; they go to the manager created last, whichever handle the commands
  // name.
  FaceFxManager* manager = FaceFxManager::m_current.load();
  if (manager == nullptr) return -1;
  return manager->process_b_face_video_data(static_cast<const face_fx_bridge::ProtoSharedMemoryIdent*>(ident), source, result,
                                            width, height);
}
