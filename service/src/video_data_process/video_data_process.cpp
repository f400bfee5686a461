/*
 * Handles the video frames of the live plugins, which receive the two center functions as
 * callbacks. One offers a frame to two face plugins and makes sure the output holds a picture even
 * if neither takes it. The other writes a frame to shared memory under its stream's ident, after
 * an optional crop of the screen stream that changes from frame to frame. Launch parameter flags
 * decide on debug capture and cropping, and sizes are worked out for tightly packed pixels of four
 * bytes.
 */
#include "video_data_process/video_data_process.hpp"

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "basic-system/system_log.hpp"
#include "basic_util_system/basic_util_system.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_host_stub.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/logger_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"
#include "plugin-register/live_host_callback.hpp"

namespace {

using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra;
using nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_host_stub::last_stub_call_reached_entry;
using Flag = ServiceParameterRequest::FeatureFlagMessage;

bool is_rgba() { return launch_parameter().video_buffer_format() == ServiceParameterRequest::R_G_B_A; }

void log_limited_error(const std::string& text) {
  logger_export_11_print_error_message_limited(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The debug container of one frame in capture mode.
class CaptureContainer {
 public:
  // An inactive container turns insert and flush into no-ops, so the caller needs no checks.
  // Errors are only logged, because debug capture must not change what happens to the frame.
  explicit CaptureContainer(bool active) : m_active(active) {
    if (!m_active) return;
    const std::int32_t code = logger_export_13_0_image_container_alloc(&m_handle);
    if (code != 0) print_log_string_error(fmt::format("logger_export_13_0_image_container_alloc err: {}, not debug", code));
  }

  // The buffer must hold width * height * 4 bytes without row padding: 1280 x 720 gives 3,686,400.
  void insert(const std::uint8_t* pixels, std::size_t width, std::size_t height) {
    if (!m_active) return;
    const std::int32_t code =
        logger_export_13_1_image_container_insert(m_handle, pixels, width * height * 4, width, height, is_rgba());
    if (code != 0) print_log_string_error(fmt::format("logger_export_13_1_image_container_insert err: {}, not debug", code));
  }

  void flush() {
    if (!m_active) return;
    const std::int32_t code = logger_export_13_2_image_container_flush(m_handle);
    if (code != 0) print_log_string_error(fmt::format("logger_export_13_2_image_container_flush err: {}, not debug", code));
  }

 private:
  bool m_active;
  void* m_handle = nullptr;
};

// Whether the entry was reached and wrote dst.
template <typename Entry>
bool processed_by(Entry entry, const void* ident, const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                  std::size_t height) {
  // A code of 0 is not enough by itself; the flag tells whether the plugin's entry ran at all. It
  // speaks of the last stub call, so it has to be read before another one is made.
  const std::int32_t code = entry(ident, src, dst, width, height);
  return code == 0 && last_stub_call_reached_entry();
}

// The Tencent screen counts only with an instance index that is set and 0; an absent index is
// refused, although it could read as 0 by default. An ident with neither kind of info is no screen
// stream.
bool is_screen_stream(const ProtoSharedMemoryIdent& ident) {
  if (ident.has_zizud_data_memory_info()) {
    const auto& info = ident.zizud_data_memory_info();
    return info.has_zizud_device_field() && info.zizud_device_field() == ProtoSharedMemoryIdent::ZizudScreenOne;
  }
  if (ident.has_tencent_data_memory_info()) {
    const auto& info = ident.tencent_data_memory_info();
    return info.has_tencent_device_field() && info.tencent_device_field() == ProtoSharedMemoryIdent::TencentScreen &&
           info.has_instance_index() && info.instance_index() == 0;
  }
  return false;
}

// The object is never deleted, so a frame thread still running at process exit does not meet a
// destroyed lock. All screen streams share it and move the same offset on.
CropOscillator& screen_crop() {
  static auto* oscillator = new CropOscillator();
  return *oscillator;
}

}  // namespace

// Moves the offset by one row per call, back and forth between 0 and a third of the height. For
// height 1080 the bound is 360: after 359 comes 360, which turns the direction, then 359 and so on
// down to 0, which turns it again. If the height drops, an offset beyond the new bound is pulled
// back to it. Below a height of 3 the bound is 0 and the result stays 0.
std::size_t CropOscillator::step(std::size_t height) {
  std::lock_guard guard(m_lock);
  const std::int64_t next = m_offset_height + (m_shrinking ? -1 : 1);
  m_offset_height = next;
  const auto bound = static_cast<std::int64_t>(height / 3);
  std::int64_t cut = next;
  if (bound <= next) {
    m_offset_height = bound;
    m_shrinking = true;
    cut = bound;
  }
  if (cut <= 0) {
    m_offset_height = 0;
    m_shrinking = false;
    cut = 0;
  }
  return static_cast<std::size_t>(cut);
}

std::int32_t center_process_video_buffer(const void* ident, const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                                         std::size_t height) {
  if (src == nullptr || dst == nullptr) {
    log_limited_error("center_process_video_buffer err: a null frame buffer, not processed");
    return 0;
  }
  CaptureContainer container(ServiceParameterRequestExtra::has_feature(launch_parameter(), Flag::LiveServiceCaptureProcessedImage));
  // The source is captured before any plugin runs, since with dst equal to src the plugins would
  // overwrite it.
  container.insert(src, width, height);
  // Both results are stored before they are combined, so the second plugin runs even when the
  // first succeeded; a direct || on the calls would skip it.
  const bool by_u_face = processed_by(plugin_r_export_face_80_process_video_data, ident, src, dst, width, height);
  const bool by_b_face = processed_by(plugin_r_face_fx_80_process_video_data, ident, src, dst, width, height);
  const bool processed = by_u_face || by_b_face;
  if (processed) container.insert(dst, width, height);
  container.flush();
  // With no plugin at work, the frame is passed on unchanged. When dst is src it is already in
  // place, and memcpy must not be given overlapping buffers.
  if (!processed && dst != src) std::memcpy(dst, src, width * height * 4);
  return 0;
}

std::int32_t center_write_video_to_memory(void* memory_manager, const void* ident, std::uint8_t* data, std::size_t width,
                                          std::size_t height, std::int32_t rotation, const void* format) {
  if (ident == nullptr) {
    print_log_string_error("proto_ident pointer null");
    return -10;
  }
  if (format == nullptr) {
    print_log_string_error("proto_video_format pointer null");
    return -11;
  }
  const auto& stream = *static_cast<const ProtoSharedMemoryIdent*>(ident);
  print_log_string_trace(fmt::format("begin to write_to_memory: {}, width: {}, height: {}, rotation: {}",
                                     stream.ShortDebugString(), width, height, rotation));
  const std::string bytes = ident_bytes(ident);
  if (bytes.empty()) {
    print_log_string_error(fmt::format("write_to_memory to proto_string err: {}", stream.DebugString()));
    return -140;
  }
  const ServiceParameterRequest& parameter = launch_parameter();
  // The crop below counts four bytes per pixel, so it is limited to the two four-byte formats
  // named here.
  if (ServiceParameterRequestExtra::has_feature(parameter, Flag::LiveServiceScreenOneDynamicSize) && is_screen_stream(stream) &&
      (parameter.video_buffer_format() == ServiceParameterRequest::B_G_R_A ||
       parameter.video_buffer_format() == ServiceParameterRequest::R_G_B_A)) {
    // The same number of rows goes from top and bottom, which keeps the picture centred. With 1920
    // x 1080 and a cut of 90, data moves on by 691,200 bytes and the height becomes 900. The cut
    // is at most a third of the height, so the subtraction cannot wrap below zero.
    const std::size_t cut = screen_crop().step(height);
    data += cut * width * 4;
    height -= 2 * cut;
  }
  print_log_string_trace(fmt::format("write_to_memory begin: {}, write width: {}, write height: {}, rotation: {}",
                                     stream.ShortDebugString(), width, height, rotation));
  // With shared memory turned off, the frame is not written anywhere and the result is still 0.
  if (parameter.using_shared_memory()) {
    const std::int32_t code = shared_memory_export_74_memory_writer_manager_write_data(
        memory_manager, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), data, width, height, 4,
        static_cast<std::uint32_t>(rotation));
    if (code != 0) {
      log_limited_error(
          fmt::format("shared_memory_export_74_memory_writer_manager_write_data err: {}, {}", code, stream.ShortDebugString()));
    }
    print_log_string_trace("shared_memory_export_74_memory_writer_manager_write_data finished");
  }
  return 0;
}
