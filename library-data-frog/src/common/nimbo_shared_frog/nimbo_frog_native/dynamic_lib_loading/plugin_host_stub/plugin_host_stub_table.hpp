#pragma once

#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_entry_types.hpp"

// Every host stub: X(entry, plugin name, result type, parameter types...). The stub is
// plugin_r_<entry>; it calls the entry plugin_c_<entry> of the plugin's library with its own
// arguments.
#define NIMBO_PLUGIN_HOST_STUB_TABLE(X)                                                                          \
  X(zizud_live_09_set_env_ref, "plugin-zizud-live", void, void*)                                                 \
  X(zizud_live_10_register_launch_parameter, "plugin-zizud-live", std::int32_t, const void*)                     \
  X(zizud_live_11_process_to_zizud_request, "plugin-zizud-live", std::int32_t, const void*, void*)               \
  X(zizud_live_12_0_register_zizud_send_to_zizud_render_sync_request, "plugin-zizud-live", std::int32_t,         \
    PluginFnSendRequest)                                                                                         \
  X(zizud_live_12_1_register_zizud_send_to_zizud_render_async_request, "plugin-zizud-live", std::int32_t,        \
    PluginFnSendRequest)                                                                                         \
  X(zizud_live_13_0_register_process_video_buffer, "plugin-zizud-live", std::int32_t, PluginFnProcessVideo)      \
  X(zizud_live_13_1_register_write_video_to_memory, "plugin-zizud-live", std::int32_t, PluginFnWriteVideo)       \
  X(zizud_live_14_register_print_bridge_log_with_level, "plugin-zizud-live", std::int32_t, PluginFnLog)          \
  X(zizud_live_15_register_alloc_memory_manager, "plugin-zizud-live", std::int32_t, PluginFnAllocManager)        \
  X(zizud_live_16_register_get_proto_build_info, "plugin-zizud-live", std::int32_t, PluginFnBuildInfo)           \
  X(zizud_live_17_register_remove_shared_memory_info, "plugin-zizud-live", std::int32_t, PluginFnRemoveMemory)   \
  X(zizud_live_18_register_alloc_shared_memory_info, "plugin-zizud-live", std::int32_t, PluginFnAllocMemory)     \
  X(zizud_live_19_register_has_valid_video_capture_access, "plugin-zizud-live", std::int32_t, PluginFnHasCamera) \
  X(zizud_live_20_register_read_all_capture_data, "plugin-zizud-live", std::int32_t, PluginFnReadAllCapture)     \
  X(zizud_live_21_register_read_ident_capture_data, "plugin-zizud-live", std::int32_t, PluginFnReadIdentCapture) \
  X(zizud_live_22_allow_process_video_buffer, "plugin-zizud-live", std::int32_t, void*, const void*)             \
                                                                                                                 \
  X(tencent_live_09_set_env_ref, "plugin-tencent-live", void, void*)                                             \
  X(tencent_live_11_process_to_tencent_live_request, "plugin-tencent-live", std::int32_t, const void*, void*)     \
  X(tencent_live_12_0_register_tencent_live_send_to_tencent_render_sync_request, "plugin-tencent-live",          \
    std::int32_t, PluginFnSendRequest)                                                                           \
  X(tencent_live_12_1_register_tencent_live_send_to_tencent_render_async_request, "plugin-tencent-live",         \
    std::int32_t, PluginFnSendRequest)                                                                           \
  X(tencent_live_13_0_register_process_video_buffer, "plugin-tencent-live", std::int32_t, PluginFnProcessVideo)  \
  X(tencent_live_13_1_register_write_video_to_memory, "plugin-tencent-live", std::int32_t, PluginFnWriteVideo)   \
  X(tencent_live_13_5_register_generate_user_signature, "plugin-tencent-live", std::int32_t, PluginFnSendRequest) \
  X(tencent_live_13_6_register_event_loop_init, "plugin-tencent-live", std::int32_t, PluginFnInitWindow)         \
  X(tencent_live_14_register_print_bridge_log_with_level, "plugin-tencent-live", std::int32_t, PluginFnLog)      \
  X(tencent_live_15_register_alloc_memory_manager, "plugin-tencent-live", std::int32_t, PluginFnAllocManager)    \
  X(tencent_live_16_register_get_proto_build_info, "plugin-tencent-live", std::int32_t, PluginFnBuildInfo)       \
  X(tencent_live_17_register_remove_shared_memory_info, "plugin-tencent-live", std::int32_t,                     \
    PluginFnRemoveMemory)                                                                                        \
  X(tencent_live_18_register_alloc_shared_memory_info, "plugin-tencent-live", std::int32_t, PluginFnAllocMemory) \
  X(tencent_live_19_register_has_valid_video_capture_access, "plugin-tencent-live", std::int32_t,                \
    PluginFnHasCamera)                                                                                           \
  X(tencent_live_20_register_read_all_capture_data, "plugin-tencent-live", std::int32_t, PluginFnReadAllCapture) \
  X(tencent_live_21_register_read_ident_capture_data, "plugin-tencent-live", std::int32_t,                       \
    PluginFnReadIdentCapture)                                                                                    \
  X(tencent_live_22_allow_process_video_buffer, "plugin-tencent-live", std::int32_t, void*, const void*)         \
                                                                                                                 \
  X(render_iced_09_set_env_ref, "plugin-render-iced", void, void*)                                               \
  X(render_iced_11_render_video_frame_with_iced_parameter, "plugin-render-iced", std::int32_t, const void*)      \
  X(render_iced_12_generate_user_signature, "plugin-render-iced", std::int32_t, const std::uint8_t*,             \
    std::size_t, void*, PluginFnSetter)                                                                          \
                                                                                                                 \
  X(event_loop_09_set_env_ref, "plugin-event-loop", void, void*)                                                 \
  X(event_loop_24_hide_mac_icon, "plugin-event-loop", std::int32_t)                                              \
                                                                                                                 \
  X(node_window_09_set_ref_env, "plugin-node-window", void, void*)                                               \
  X(node_window_11_01_spawn_task, "plugin-node-window", void*, void*, std::uint64_t, PluginFnTask)               \
  X(node_window_11_02_spawned_task_join, "plugin-node-window", std::int32_t, void*)                              \
  X(node_window_12_print_back_trace_string, "plugin-node-window", void)                                          \
  X(node_window_16_00_create_event_loop, "plugin-node-window", std::int32_t, PluginFnEventLoop)                  \
  X(node_window_16_01_event_loop_with_node_closure, "plugin-node-window", std::int32_t, void*, PluginFnTask)     \
  X(node_window_16_02_create_tao_window_main_thread, "plugin-node-window", void*, std::size_t, std::size_t,      \
    const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t, std::size_t, const std::uint8_t*,        \
    std::size_t)                                                                                                 \
  X(node_window_16_03_raw_id_from_tao_window, "plugin-node-window", void*, const void*)                          \
  X(node_window_16_04_create_empty_window_main_thread, "plugin-node-window", void*)                              \
  X(node_window_17_00_node_function_manager_alloc, "plugin-node-window", void*, const void*, PluginFnNodeCall,   \
    PluginFnNodeNotify)                                                                                          \
  X(node_window_17_01_node_set_service_response, "plugin-node-window", std::int32_t, const void*,                \
    const std::uint8_t*, std::size_t)                                                                            \
  X(node_window_17_02_node_client_register_connected, "plugin-node-window", std::int32_t, const void*, bool,     \
    bool, bool, bool, bool, bool)                                                                                \
  X(node_window_17_03_node_client_face_ability, "plugin-node-window", std::int32_t, const void*, bool, bool,     \
    bool, bool, bool, bool, bool, bool)                                                                          \
  X(node_window_19_00_event_once, "plugin-node-window", std::int32_t)                                            \
                                                                                                                 \
  X(export_face_09_set_env_ref, "plugin-export-face", void, void*)                                               \
  X(export_face_20_0_process_to_u_face_request, "plugin-export-face", std::int32_t, const void*, void*)          \
  X(export_face_20_1_register_u_face_send_to_face_render_request, "plugin-export-face", std::int32_t,            \
    PluginFnFaceRenderSend)                                                                                      \
  X(export_face_21_0_register_allow_process_video_buffer_zizud_live, "plugin-export-face", std::int32_t,         \
    PluginFnAllowVideo)                                                                                          \
  X(export_face_21_1_register_allow_process_video_buffer_tencent_live, "plugin-export-face", std::int32_t,       \
    PluginFnAllowVideo)                                                                                          \
  X(export_face_70_register_init_basic_window, "plugin-export-face", std::int32_t, PluginFnInitWindow)           \
  X(export_face_71_set_command_sender, "plugin-export-face", void, void*)                                        \
  X(export_face_80_process_video_data, "plugin-export-face", std::int32_t, const void*, const std::uint8_t*,     \
    std::uint8_t*, std::size_t, std::size_t)                                                                     \
                                                                                                                 \
  X(face_fx_09_set_env_ref, "plugin-face-fx", void, void*)                                                       \
  X(face_fx_20_0_process_to_face_fx_request, "plugin-face-fx", std::int32_t, const void*, void*)                 \
  X(face_fx_20_1_register_face_fx_send_to_face_render_request, "plugin-face-fx", std::int32_t,                   \
    PluginFnFaceRenderSend)                                                                                      \
  X(face_fx_21_0_register_allow_process_video_buffer_zizud_live, "plugin-face-fx", std::int32_t,                 \
    PluginFnAllowVideo)                                                                                          \
  X(face_fx_21_1_register_allow_process_video_buffer_tencent_live, "plugin-face-fx", std::int32_t,               \
    PluginFnAllowVideo)                                                                                          \
  X(face_fx_30_0_register_get_texture_id, "plugin-face-fx", std::int32_t, PluginFnTextureId)                     \
  X(face_fx_30_1_register_image_to_texture, "plugin-face-fx", std::int32_t, PluginFnImageToTexture)              \
  X(face_fx_30_2_register_texture_to_image, "plugin-face-fx", std::int32_t, PluginFnTextureToImage)              \
  X(face_fx_70_register_init_basic_window, "plugin-face-fx", std::int32_t, PluginFnInitWindow)                   \
  X(face_fx_71_set_command_sender, "plugin-face-fx", void, void*)                                                \
  X(face_fx_80_process_video_data, "plugin-face-fx", std::int32_t, const void*, const std::uint8_t*,             \
    std::uint8_t*, std::size_t, std::size_t)                                                                     \
                                                                                                                 \
  X(inverse_display_09_set_env_ref, "plugin-inverse-display", void, void*)                                       \
  X(inverse_display_10_00_launch_capture_task, "plugin-inverse-display", std::int32_t, void*, PluginFnDropConfig) \
  X(inverse_display_11_00_register_event_loop_init, "plugin-inverse-display", std::int32_t, PluginFnInitWindow)
