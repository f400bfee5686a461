#pragma once

#include <cstddef>
#include <cstdint>

#include "nimbo_shared_frog/nimbo_frog_native/export_closure/export_c_boundary.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/video_shared_data_manager.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/image_png_buffer_array_with_ident.pb.h"

// The C interface of logging and debug capture. Every function runs on its caller's thread.

// Writes the text as one record at the level of a serialized LogLevelMessage (empty: Debug).
NIMBO_C_EXPORT void logger_export_10_print_message(const std::uint8_t* text, std::size_t text_length,
                                                   const std::uint8_t* level, std::size_t level_length);
// Records the text with the rate-limited logger at Error level.
NIMBO_C_EXPORT void logger_export_11_print_error_message_limited(const std::uint8_t* text, std::size_t length);
// Saves width × height 4-byte pixels as a debug PNG under the name: 0, or -1.
NIMBO_C_EXPORT std::int32_t logger_export_12_0_save_cache_png(const std::uint8_t* pixels, std::size_t pixel_length,
                                                             std::size_t width, std::size_t height,
                                                             const std::uint8_t* name, std::size_t name_length,
                                                             bool is_rgba);
// Stores a new image container's handle through `handle`: 0 (-1 for a null `handle`).
NIMBO_C_EXPORT std::int32_t logger_export_13_0_image_container_alloc(void** handle);
// Adds a frame to the container: 0, or -1.
NIMBO_C_EXPORT std::int32_t logger_export_13_1_image_container_insert(void* handle, const std::uint8_t* pixels,
                                                                     std::size_t pixel_length, std::size_t width,
                                                                     std::size_t height, bool is_rgba);
// Merges the container's frames into one debug PNG and frees the handle: 0; -1 keeps the handle.
NIMBO_C_EXPORT std::int32_t logger_export_13_2_image_container_flush(void* handle);

namespace nimbo_shared_frog::nimbo_frog_native::export_closure {

using business::shared_memory_proto::image_png_buffer_array_with_ident::ImagePngBufferArrayWithIdent_ImagePngBufferWithIdentElement;
using ImagePngBufferWithIdentElement = ImagePngBufferArrayWithIdent_ImagePngBufferWithIdentElement;

// The stream's last frame as PNG bytes, or the reason there is none; never fails as a whole.
ImagePngBufferWithIdentElement generate_png_response_element_with_ident(
    shared_memory::VideoIdentMemoryManagerZizudView& manager, const shared_memory::ProtoSharedMemoryIdent& ident,
    bool is_rgba);

}  // namespace nimbo_shared_frog::nimbo_frog_native::export_closure
