/*
 * Declares a C interface of opaque handles, byte ranges and function pointers, so the engine side
 * needs no C++ types of the store. Callers allocate a store once and pass its handle to the
 * picture, stream and node functions; the job functions take a sender handle instead. Messages
 * come in as serialised protobuf bytes with a length, and variable-length results go out through a
 * setter callback. Callbacks registered on a store are kept with it, so their contexts must
 * outlive the registration call.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_entry_types.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/export_c_boundary.hpp"

// The plugin's own C functions between its engine bridge and its common libraries: services of
// the host process, the state store, pictures, the enabled stream and main-thread jobs. Each
// returns 0, or -1 after logging "<name> error: <error>" at Error (the picture save returns the
// picture's image code when its error carries one).

using FaceFxJobFunction = std::int32_t (*)(void* record);
using FaceFxContextFunction = std::int32_t (*)();
using FaceFxSetNodesFunction = std::int32_t (*)(void* context, const char** paths, std::size_t count);
using FaceFxNodeValueFunction = std::int32_t (*)(void* context, const char* path, const char* key, float value);

// Returns the pointer that was set before; null as argument makes it a pure query.
NIMBO_C_EXPORT void* plugin_g_face_fx_09_set_ref_env(void* env_reference);
NIMBO_C_EXPORT void plugin_g_face_fx_10_print_message_with_level(const std::uint8_t* text, std::size_t length,
                                                                 const std::uint8_t* level, std::size_t level_length);
// The result is the setter's own status, so values other than 0 and -1 can come back. The
// parameters arrive as a serialised message.
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_11_get_launch_parameter(void* context, PluginFnSetter setter);
NIMBO_C_EXPORT void plugin_g_face_fx_11_0_print_error_limited(const std::uint8_t* text, std::size_t length);
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_20_0_save_cache_png_file(const std::uint8_t* pixels, std::size_t byte_count,
                                                                      std::size_t width, std::size_t height,
                                                                      const std::uint8_t* name, std::size_t name_length,
                                                                      std::int32_t is_rgba);
// The four EGL functions log a line and succeed on this platform; success does not mean that a
// context exists.
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_50_00_register_egl_closure();
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_50_10_create_e_context();
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_50_11_make_e_context_current();
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_50_12_swap_buffer();
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_70_0_exec_directory(void* context, PluginFnSetter setter);
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_70_1_compiled_target_string(void* context, PluginFnSetter setter);

// Must come before any call that takes `store`. On failure `*store_out` is not written.
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_80_00_b_face_storage_alloc(void** store_out);
// Blocks while the picture is loaded, up to several seconds for a remote one, so it does not
// belong on a thread that draws frames.
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_80_01_b_face_save_image(void* store, const std::uint8_t* config,
                                                                     std::size_t length);
// The pixels stay owned by the store and must not be freed by the caller. Read the size from the
// two outputs, and fetch again instead of keeping the pointer across another fetch of that name.
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_80_02_b_face_image_buffer_with_size(
    void* store, const char* name, std::size_t name_length, const std::uint8_t** pixels_out, std::size_t width,
    std::size_t height, bool is_bgra, std::size_t* width_out, std::size_t* height_out);
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_80_03_b_face_has_image_buffer(void* store, const char* name,
                                                                           std::size_t name_length, bool* has_out);
// A result of 0 with no setter call means that no stream is enabled.
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_81_00_get_using_b_face(void* store, void* context, PluginFnSetter setter);
// A null pointer or a zero length disables the stream.
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_81_01_set_using_b_face(void* store, const std::uint8_t* info,
                                                                    std::size_t length);
// `function` gets full file paths for a whole batch and returns 0 on success; any other value
// becomes an error.
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_82_00_register_set_node_closure(void* store, void* context,
                                                                             FaceFxSetNodesFunction function);
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_82_01_enable_node(void* store, const std::uint8_t* nodes, std::size_t length);
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_82_02_disable_node(void* store, const std::uint8_t* nodes, std::size_t length);
// `function` is called for one value at a time with the file path, the key inside it and the
// number; the first non-zero status ends the batch.
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_82_03_register_change_node_value_closure(void* store, void* context,
                                                                                      FaceFxNodeValueFunction function);
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_82_04_change_node_value(void* store, const std::uint8_t* values,
                                                                     std::size_t length);

// The three send functions return once the request is sent. The outcome is read through the handle
// in `*reply_out`.
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_90_00_send_basic_init(void* sender, void* record, FaceFxJobFunction init,
                                                                   FaceFxContextFunction context_switch, void** reply_out);
// Differs from the common command by the context switch that accompanies the job.
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_90_01_send_b_face_init(void* sender, void* record, FaceFxJobFunction job,
                                                                    FaceFxContextFunction context_switch, void** reply_out);
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_90_02_send_b_face_common_command(void* sender, void* record,
                                                                              FaceFxJobFunction job, void** reply_out);
// `reply` is a handle obtained from one of the send functions above.
NIMBO_C_EXPORT std::int32_t plugin_g_face_fx_91_command_receive_response(void* reply);
