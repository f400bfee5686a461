// Stand-in for the outside U face plugin "plugin-export-face".
//   FAKE_EXPORT_FACE_RC_<entry>; RC_80 defaults to 1 (frame not processed); with 0 the frame is
//   written inverted. FAKE_EXPORT_FACE_SEND_ON=<command>: that command sends face-render
//   requests through the host's sender before it is answered: one on the calling thread, or, with
//   FAKE_EXPORT_FACE_SEND_THREADS=<n>, one from each of n threads of its own at once. Each request
//   displays the command's text (the debug-message command's, else "fake export face"), with the
//   thread's index after it; the debug-message command answers one line per request,
//   "<text> -> <code> <the page's failure text, or success>". FAKE_EXPORT_FACE_INIT_WINDOW=1:
//   entry 70 asks for the OpenGL 2.1 window from a thread of its own.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_plugin_kit.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_entry_types.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.pb.h"
#include "proto_google_nimbo/business/window_option/opengl_version.pb.h"
#include "proto_google_nimbo/command/to_face_native/command_to_face_native.pb.h"
#include "proto_google_nimbo/command/to_face_render/command_to_face_render.pb.h"

namespace {

using namespace fake_plugin_kit;
using command::to_face_native::command_to_face_native::CommandToFaceNativeRequest;
using command::to_face_native::command_to_face_native::CommandToFaceNativeResponse;
using command::to_face_render::command_to_face_render::CommandToFaceRenderRequest;
using command::to_face_render::command_to_face_render::CommandToFaceRenderResponse;
constexpr const char* word = "export_face";
constexpr int debug_message_command = 11;

struct Registered {
  std::mutex lock;
  PluginFnFaceRenderSend face_render = nullptr;
  PluginFnAllowVideo allow_zizud = nullptr;
  PluginFnAllowVideo allow_tencent = nullptr;
  PluginFnInitWindow init_window = nullptr;
};

Registered& registered() {
  static auto* kept = new Registered();
  return *kept;
}

template <typename Store>
std::int32_t keep(const char* entry, const char* number, Store&& store) {
  trace(entry);
  std::lock_guard guard(registered().lock);
  store(registered());
  return configured_code(word, number);
}

PluginFnFaceRenderSend face_render_sender() {
  std::lock_guard guard(registered().lock);
  return registered().face_render;
}

std::string answer_text(const CommandToFaceRenderResponse& response) {
  const auto& answer = response.a_display_message_10_response();
  if (answer.has_failed_face_10_response()) return answer.failed_face_10_response().debug_message();
  return answer.has_success_face_10_response() ? "success" : "nothing";
}

// One request through the host's sender; its report line.
std::string send_face_render(const std::string& text) {
  CommandToFaceRenderRequest request;
  request.mutable_a_display_message_10_request()->set_display_message(text);
  CommandToFaceRenderResponse response;
  const PluginFnFaceRenderSend send = face_render_sender();
  const std::int32_t code = send != nullptr ? send(&request, &response) : -1;
  std::string line = text + " -> " + std::to_string(code) + " " + answer_text(response);
  trace("face render " + line);
  return line;
}

// The report lines, in the order of the threads.
std::string send_face_renders(const std::string& text) {
  const auto threads = number_setting(word, "SEND_THREADS", 0);
  if (threads <= 0) return send_face_render(text);
  std::vector<std::string> lines(static_cast<std::size_t>(threads));
  std::vector<std::thread> senders;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    senders.emplace_back([&lines, &text, index] { lines[index] = send_face_render(text + " " + std::to_string(index)); });
  }
  std::string report;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    senders[index].join();
    report += (index == 0 ? "" : "\n") + lines[index];
  }
  return report;
}

std::string command_text(const CommandToFaceNativeRequest& request) {
  return request.has_a_debug_message_11_request() ? request.a_debug_message_11_request().some_message() : "fake export face";
}

void allow_enabled_stream(const google::protobuf::Message& command) {
  const auto* ident = find_sub_message(
      command, business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent::descriptor()->full_name());
  static int engine = 0;
  if (registered().allow_zizud != nullptr) trace("allow zizud " + std::to_string(registered().allow_zizud(&engine, ident)));
  if (registered().allow_tencent != nullptr) trace("allow tencent " + std::to_string(registered().allow_tencent(&engine, ident)));
}

}  // namespace

FAKE_ENTRY void plugin_c_export_face_09_set_env_ref(void*) { trace(__func__); }

FAKE_ENTRY std::int32_t plugin_c_export_face_20_0_process_to_u_face_request(const void* request, void* response) {
  if (request == nullptr || response == nullptr) return -128;
  const auto& command = *static_cast<const CommandToFaceNativeRequest*>(request);
  auto& answer = *static_cast<CommandToFaceNativeResponse*>(response);
  const int number = request_command_number(command);
  trace(std::string(__func__) + " " + std::to_string(number));
  std::string report;
  if (number != 0 && number == number_setting(word, "SEND_ON", -1)) report = send_face_renders(command_text(command));
  // The face-processing and picture-binding commands show what the page asked for.
  if (number == 16 || number == 17) trace("u_face " + std::to_string(number) + " " + command.ShortDebugString());
  if (number == 17) allow_enabled_stream(command);
  answer_success(answer, number, [](google::protobuf::Message&) {});
  if (number == debug_message_command) {
    answer.mutable_a_debug_message_11_response()->mutable_success_face_native_11_response()->set_extended_message(report);
  }
  return configured_code(word, "20_0");
}
FAKE_ENTRY std::int32_t plugin_c_export_face_20_1_register_u_face_send_to_face_render_request(PluginFnFaceRenderSend f) {
  return keep(__func__, "20_1", [&](Registered& r) { r.face_render = f; });
}
FAKE_ENTRY std::int32_t plugin_c_export_face_21_0_register_allow_process_video_buffer_zizud_live(PluginFnAllowVideo f) {
  return keep(__func__, "21_0", [&](Registered& r) { r.allow_zizud = f; });
}
FAKE_ENTRY std::int32_t plugin_c_export_face_21_1_register_allow_process_video_buffer_tencent_live(PluginFnAllowVideo f) {
  return keep(__func__, "21_1", [&](Registered& r) { r.allow_tencent = f; });
}
FAKE_ENTRY std::int32_t plugin_c_export_face_70_register_init_basic_window(PluginFnInitWindow f) {
  const std::int32_t code = keep(__func__, "70", [&](Registered& r) { r.init_window = f; });
  if (number_setting(word, "INIT_WINDOW", 0) == 1) {
    // The window is made on the main thread once its loop runs, so the request waits off it.
    std::thread([f] {
      business::window_option::face_version_config::FaceVersionConfig config;
      config.mutable_face_u_field_data();
      trace("init_basic_window " + std::to_string(f(&config)));
    }).detach();
  }
  return code;
}
FAKE_ENTRY void plugin_c_export_face_71_set_command_sender(void* sender) {
  trace(std::string(__func__) + (sender != nullptr ? " sender" : " null"));
}
FAKE_ENTRY std::int32_t plugin_c_export_face_80_process_video_data(const void*, const std::uint8_t* src,
                                                                    std::uint8_t* dst, std::size_t width,
                                                                    std::size_t height) {
  const auto code = static_cast<std::int32_t>(number_setting(word, "RC_80", 1));
  if (code == 0 && src != nullptr && dst != nullptr) {
    for (std::size_t index = 0; index < width * height * 4; ++index) dst[index] = static_cast<std::uint8_t>(~src[index]);
  }
  return code;
}
