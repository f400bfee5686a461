/*
 * Implements C-linkage calls that log text and save pixel buffers as debug images, plus one C++
 * helper that turns a video stream's last frame into a protobuf element. Raw pointers and lengths
 * are turned into checked values first, and the inner steps pass failures along as results. At the
 * outer edge a failure becomes a log record, a -1 status where the call has one, or, in the
 * helper, a text inside the element. The container calls form a sequence: alloc gives out the
 * handle, insert may be repeated on it, and a successful flush ends it.
 */
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/logger_export.hpp"

#include <string>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"
#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_str.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/interface_method/proto_slice_decode.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/image_vision/image_debug_container.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"

namespace {

using business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_system_log::LogLevel;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle;
using crossed_shared_zoviviroz::crossed_system_pointer::PointerStr;
using crossed_shared_zoviviroz::crossed_system_trait::TraitBaseString;
using nimbo_shared_frog::nimbo_frog_both::interface_method::proto_struct_from_slice_ptr;
using nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited;
using nimbo_shared_frog::nimbo_frog_native::image_vision::ImageDebugContainer;
using nimbo_shared_frog::nimbo_frog_native::image_vision::save_cache_png_limiting;
using nimbo_shared_frog::nimbo_frog_native::image_vision::slice_to_native_img;
using LevelEnum = business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum;

// Off does not silence a message: it shares the Error result, so the text is still written, as an
// error. Debug is the fallback for the values without a case of their own, which includes numbers
// the enum does not define.
LogLevel record_level(LevelEnum level) {
  switch (level) {
    case business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum_Off:
    case business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum_Error:
      return LogLevel::Error;
    case business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum_Warn:
      return LogLevel::Warn;
    case business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum_Info:
      return LogLevel::Info;
    case business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum_Trace:
      return LogLevel::Trace;
    default:
      return LogLevel::Debug;
  }
}

// The result is an owned string, so it stays valid after the caller's buffer is gone. A buffer
// that cannot be read as a string comes back as the reader's error.
CrateResult<std::string> text_of(const std::uint8_t* text, std::size_t length) {
  auto read = PointerStr::str_from_buffer_ptr(text, length);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::string(*read);
}

// 0, or -1 after writing the prefix and the error's text at Error level.
std::int32_t status_of(const CrateVoid& done, std::string_view prefix) {
  if (done) return 0;
  NATIVE_LOG_ERROR("{}{}", prefix, done.error().to_string());
  return -1;
}

// Gives the container by value because the boxed one is only reachable as const, while insert and
// flush need a mutable object. Frames added through this value therefore reach the boxed container
// only through state that copies of ImageDebugContainer share; a plain member would be lost after
// the call.
CrateResult<ImageDebugContainer> container_of(void* handle) {
  auto container = nimbo_shared_frog::nimbo_frog_native::export_closure::boxed_handle_value<ImageDebugContainer>(handle);
  if (!container) return std::unexpected(std::move(container.error()));
  return container->get();
}

}  // namespace

void logger_export_10_print_message(const std::uint8_t* text, std::size_t text_length, const std::uint8_t* level,
                                    std::size_t level_length) {
  // The level is decoded before the text is looked at. If it cannot be decoded, the message is
  // dropped and only the decoding error is written.
  const auto decoded = proto_struct_from_slice_ptr<ServiceParameterRequest_LogLevelMessage>(level, level_length);
  if (!decoded) {
    NATIVE_LOG_ERROR("{}", decoded.error().to_string());
    return;
  }
  const auto message = text_of(text, text_length);
  if (!message) {
    NATIVE_LOG_ERROR("{}", message.error().to_string());
    return;
  }
  // The text is passed as an argument to a fixed format, so braces inside it are printed as they
  // are instead of being read as placeholders.
  NATIVE_LOG(record_level(decoded->log_level_field()), "{}", *message);
}

void logger_export_11_print_error_message_limited(const std::uint8_t* text, std::size_t length) {
  const auto message = text_of(text, length);
  // Unreadable text and a failure of the limited logger end in the same result, so the single
  // check below reports both, directly and without rate limiting.
  const auto recorded = message ? SharedMemoryShared61ErrorLimited::log_error_limited(*message)
                                : CrateVoid(std::unexpected(message.error()));
  if (!recorded) NATIVE_LOG_ERROR("{}", recorded.error().to_string());
}

std::int32_t logger_export_12_0_save_cache_png(const std::uint8_t* pixels, std::size_t pixel_length, std::size_t width,
                                              std::size_t height, const std::uint8_t* name, std::size_t name_length,
                                              bool is_rgba) {
  // The lambda is called on the spot, so each early return lands in one result that status_of
  // turns into 0 or a logged -1.
  const auto saved = [&]() -> CrateVoid {
    auto image = slice_to_native_img(pixels, pixel_length, width, height, is_rgba);
    if (!image) return std::unexpected(std::move(image.error()));
    auto read = text_of(name, name_length);
    if (!read) return std::unexpected(std::move(read.error()));
    // The name is passed through the file name conversion before it is used for saving, so the
    // file may be named differently from the text received.
    return save_cache_png_limiting(std::move(*image), TraitBaseString::s_2_valid_file_name(*read));
  }();
  return status_of(saved, "logger_export_12_0_save_cache_png error: ");
}

// A null slot is refused before anything is boxed, so that path leaves no handle behind. On
// success the caller holds the handle until a flush returns 0.
std::int32_t logger_export_13_0_image_container_alloc(void** handle) {
  if (handle == nullptr) {
    NATIVE_LOG_ERROR("{}", crossed_shared_zoviviroz::crossed_error_system::CrateError::located(
                               "logger_export_13_0_image_container_alloc error: null handle pointer")
                               .to_string());
    return -1;
  }
  *handle = BoxHandle::into_handle<ImageDebugContainer>(ImageDebugContainer{});
  return 0;
}

std::int32_t logger_export_13_1_image_container_insert(void* handle, const std::uint8_t* pixels,
                                                      std::size_t pixel_length, std::size_t width, std::size_t height,
                                                      bool is_rgba) {
  const auto inserted = [&]() -> CrateVoid {
    // The handle is checked before the pixels are converted, so a bad handle costs no image work
    // and its error is the one reported when both are wrong.
    auto container = container_of(handle);
    if (!container) return std::unexpected(std::move(container.error()));
    auto image = slice_to_native_img(pixels, pixel_length, width, height, is_rgba);
    if (!image) return std::unexpected(std::move(image.error()));
    return container->add_image(std::move(*image));
  }();
  return status_of(inserted, "logger_export_13_1_image_container_insert error: ");
}

std::int32_t logger_export_13_2_image_container_flush(void* handle) {
  const auto flushed = [&]() -> CrateVoid {
    auto container = container_of(handle);
    if (!container) return std::unexpected(std::move(container.error()));
    // Saving comes before releasing: if it fails, the function returns here with the handle still
    // live, so the flush can be tried again. A failing release also gives -1, although the image
    // has been saved by then; -1 alone does not mean that no file was written.
    if (auto saved = container->save_image(); !saved) return saved;
    return BoxHandle::release_handle(handle);
  }();
  return status_of(flushed, "logger_export_13_2_image_container_flush error: ");
}

namespace nimbo_shared_frog::nimbo_frog_native::export_closure {

ImagePngBufferWithIdentElement generate_png_response_element_with_ident(
    shared_memory::VideoIdentMemoryManagerZizudView& manager, const shared_memory::ProtoSharedMemoryIdent& ident,
    bool is_rgba) {
  // The ident is set before the read is tried, so the receiver can tell which stream an element
  // belongs to even when it carries an error.
  ImagePngBufferWithIdentElement element;
  *element.mutable_current_shared_memory_ident() = ident;
  auto png = [&]() -> CrateResult<std::vector<std::uint8_t>> {
    auto image = manager.read_memory_video_data_with_proto_ident(ident, is_rgba);
    if (!image) return std::unexpected(std::move(image.error()));
    return image->save_to_png_buffer();
  }();
  // Exactly one of the two fields is set here: the PNG bytes on success, or the text of a failed
  // read or a failed PNG encoding.
  if (png) {
    element.set_proto_image_png_buffer(png->data(), png->size());
  } else {
    element.set_error_message(png.error().to_string());
  }
  return element;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::export_closure
