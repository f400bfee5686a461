#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "bef_effect_ai_api.h"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_entry_types.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.pb.h"
#include "proto_google_nimbo/command/to_face_byte_native/command_to_face_byte_native.pb.h"
#include "proto_google_nimbo/command/to_face_render/command_to_face_render.pb.h"
#include "proto_google_nimbo/command/to_face_native/to_face_native_17_enable_face_ability.pb.h"

// The engine bridge of the face-effect plugin: one FaceFxManager per engine instance, the
// dispatcher of the page's face commands 11 to 15, and the frame path of the enabled stream.
// Engine and texture calls after creation run as jobs on the service's main thread.
namespace face_fx_bridge {

namespace byte_native = command::to_face_byte_native;
using Request = byte_native::command_to_face_byte_native::CommandToFaceByteNativeRequest;
using Response = byte_native::command_to_face_byte_native::CommandToFaceByteNativeResponse;
using CreateRequest = byte_native::to_face_byte_native_11_create_pointer::ToFaceByteNative11CreatePointerRequest;
using CreateResponse = byte_native::to_face_byte_native_11_create_pointer::ToFaceByteNative11CreatePointerResponse;
using InitRequest = byte_native::to_face_byte_native_12_initialization::ToFaceByteNative12InitializationRequest;
using InitResponse = byte_native::to_face_byte_native_12_initialization::ToFaceByteNative12InitializationResponse;
using NodeRequest = byte_native::to_face_byte_native_13_change_node::ToFaceByteNative13ChangeNodeRequest;
using NodeResponse = byte_native::to_face_byte_native_13_change_node::ToFaceByteNative13ChangeNodeResponse;
using EnableRequest = byte_native::to_face_byte_native_14_enable_face_fx::ToFaceByteNative14EnableFaceFxRequest;
using EnableResponse = byte_native::to_face_byte_native_14_enable_face_fx::ToFaceByteNative14EnableFaceFxResponse;
using FilterRequest = byte_native::to_face_byte_native_15_change_color_filter::ToFaceByteNative15ChangeColorFilterRequest;
using FilterResponse = byte_native::to_face_byte_native_15_change_color_filter::ToFaceByteNative15ChangeColorFilterResponse;
using ProcessEnabledInfo = command::to_face_native::to_face_native_17_enable_face_ability::
    ToFaceNative17EnableFaceAbilityRequest_ProcessEnabledInfo;
using ProtoSharedMemoryIdent = business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequest;

// Functions the host registers (null until registered).
struct HostFunctions {
  std::atomic<PluginFnFaceRenderSend> send_request_to_face_render{nullptr};
  std::atomic<PluginFnAllowVideo> allow_process_zizud{nullptr};
  std::atomic<PluginFnAllowVideo> allow_process_tencent{nullptr};
  std::atomic<PluginFnTextureId> get_texture_id{nullptr};
  std::atomic<PluginFnImageToTexture> image_to_texture{nullptr};
  std::atomic<PluginFnTextureToImage> texture_to_image{nullptr};
  std::atomic<PluginFnInitWindow> init_basic_window{nullptr};
};
HostFunctions& host_functions();

class FaceFxManager {
 public:
  // The manager that frames go to: the newest one whose engine was created.
  static std::atomic<FaceFxManager*> m_current;
  // The host's main-thread command sender handle.
  static std::atomic<void*> m_command_send_pointer;

  FaceFxManager();

  static CreateResponse c_11_create_pointer(const CreateRequest& request);
  static InitResponse c_12_initialization(const InitRequest& request);
  static NodeResponse c_13_change_node(const NodeRequest& request);
  static EnableResponse c_14_enable_face_fx(const EnableRequest& request);
  static FilterResponse c_15_change_color_filter(const FilterRequest& request);

  // Main-thread halves.
  InitResponse c_12_initialization_inner();
  FilterResponse c_15_change_color_filter_inner(const FilterRequest& request);

  // Entry 80 on the frame's thread: 0 with the processed frame in `result`, else the status.
  std::int32_t process_b_face_video_data(const ProtoSharedMemoryIdent* stream, std::uint8_t* source, std::uint8_t* result,
                                         std::size_t width, std::size_t height);
  // The frame's main-thread half.
  std::int32_t render_b_face_frame(const std::uint8_t* source, std::uint8_t* result, std::size_t width, std::size_t height);

  static std::int32_t i_set_node_closure(void* manager, const char** paths, std::size_t count);
  static std::int32_t i_update_node_closure(void* manager, const char* path, const char* key, float value);

  ServiceParameterRequest m_launch_parameter;
  void* m_store = nullptr;
  bef_effect_handle_t m_engine = nullptr;
  std::string m_exec_directory;
  std::string m_b_face_resource_directory;
  std::string m_b_face_module_path;
  // Main thread only.
  std::string m_background_key;
  bool m_background_changed = false;
  std::uint32_t m_src_texture = 0;
  std::uint32_t m_dst_texture = 0;
  std::uint64_t m_engine_width = 1;
  std::uint64_t m_engine_height = 1;
  double m_time_stamp = 0.0;

 private:
  // The enabled stream as last read, and its ident's debug text, reused while the bytes stay.
  struct EnabledCache {
    std::string bytes;
    ProcessEnabledInfo info;
    std::optional<std::string> ident_text;
  };
  std::mutex m_enabled_lock;
  EnabledCache m_enabled;
  std::optional<std::string> enabled_ident_text(bool& white_pixel_bound);
  std::int32_t refresh_background(std::size_t width, std::size_t height);
};

// The dispatcher of entry 20_0.
std::int32_t process_to_b_face_native_request(const Request* request, Response* response);

// The bridge's log lines, into the service's log through the store side.
void print_log_b_face_string_with_level(const std::string& text, std::int32_t level);
void print_log_b_face_string_trace(const std::string& text);
void print_log_b_face_string_debug(const std::string& text);
void print_log_b_face_string_info(const std::string& text);
void print_log_b_face_string_warn(const std::string& text);
void print_log_b_face_string_error(const std::string& text);
// The engine's log callback.
int b_face_log_closure(int level, const char* message);

command::to_face_render::command_to_face_render::CommandToFaceRenderResponse send_request_from_b_face_native_to_face_render(
    const command::to_face_render::command_to_face_render::CommandToFaceRenderRequest& request);

}  // namespace face_fx_bridge
