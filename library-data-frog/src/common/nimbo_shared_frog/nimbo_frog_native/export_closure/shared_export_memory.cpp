/*
 * Implements the C calls that move video frames through shared memory, with one group for a reader
 * handle and one for a writer manager handle. Each call that receives a handle looks it up with
 * its expected type, decodes its byte arguments, does the work on the C++ objects and reduces the
 * outcome to a status. Frames go out through a caller's callback and messages through a caller's
 * setter, both run before the call returns. Failures of the frame calls 61 and 74 mostly go to the
 * rate-limited logger, while the others are logged directly.
 */
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"

#include <cstring>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"
#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_str.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/interface_method/proto_slice_decode.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/logger_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/video_shared_data_manager.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/image_png_buffer_array_with_ident.pb.h"

namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle;
using crossed_shared_zoviviroz::crossed_system_pointer::PointerStr;
using nimbo_shared_frog::nimbo_frog_both::interface_method::proto_struct_from_slice_ptr;
using nimbo_shared_frog::nimbo_frog_native::export_closure::boxed_handle_value;
using nimbo_shared_frog::nimbo_frog_native::export_closure::generate_png_response_element_with_ident;
using nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited;
using nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress;
using namespace nimbo_shared_frog::nimbo_frog_native::shared_memory;
using business::shared_memory_proto::image_png_buffer_array_with_ident::ImagePngBufferArrayWithIdent;

using WriterManager = VideoIdentMemoryManagerZizudView;
using ReaderChannel = std::shared_ptr<RenderChannelCell>;

constexpr std::string_view export_60_prefix = "shared_memory_export_60_alloc_memory_channel_reader error: ";
constexpr std::string_view export_61_prefix = "shared_memory_export_61_memory_channel_reader_read_data error: ";

// The manager behind a writer-manager handle and the stream named by serialized ident bytes.
struct ManagerAndIdent {
  // Held by value, so it does not depend on the handle's share, which ends when the lookup
  // returns. Changes made through it reach the boxed manager through state that copies of the
  // manager share.
  WriterManager manager;
  ProtoSharedMemoryIdent ident;
};
// The handle is checked before the ident is decoded, so a bad handle is the error reported when
// both are wrong.
CrateResult<ManagerAndIdent> manager_and_ident(const void* handle, const std::uint8_t* ident, std::size_t length) {
  auto writers = boxed_handle_value<WriterManager>(handle);
  if (!writers) return std::unexpected(std::move(writers.error()));
  auto decoded = proto_struct_from_slice_ptr<ProtoSharedMemoryIdent>(ident, length);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return ManagerAndIdent{writers->get(), std::move(*decoded)};
}

// Hands a message to the caller's setter, whose result is the export's.
std::int32_t set_message(const google::protobuf::MessageLite& message, void* target,
                         ProtoClosureSetter setter) {
  // Checked before serializing, but after the caller's own work: in export 71 the stream is
  // already allocated when a null setter gives -1.
  if (setter == nullptr) {
    NATIVE_LOG_ERROR("{}", CrateError::located("proto setter error: null setter").to_string());
    return -1;
  }
  // The bytes live only until this function returns, so the setter must parse or copy them during
  // the call and not keep the pointer. The partial form serializes without requiring that required
  // fields are set.
  const std::string bytes = message.SerializePartialAsString();
  return setter(target, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The export frame's outcome: the body's status, or -1 after writing the error at Error level.
template <typename Body>
std::int32_t status_or_logged(Body&& body) {
  // A status from the body is passed on unchanged, even when it is not 0: if a setter returns 5,
  // the export returns 5 and nothing is logged here. Only an error result is logged and turned
  // into -1.
  CrateResult<std::int32_t> status = std::forward<Body>(body)();
  if (status) return *status;
  NATIVE_LOG_ERROR("{}", status.error().to_string());
  return -1;
}

// Errors that may repeat per frame go to the rate-limited logger; only its own failure is logged.
std::int32_t limited_failure(const CrateError& error, std::int32_t status, std::string_view prefix) {
  // The given status is returned only if the limited logger took the error. If that logger fails,
  // its own error is written directly and the result is -1, so a failed read in export 61 can give
  // -1 instead of -2.
  if (auto limited = SharedMemoryShared61ErrorLimited::log_error_limited(error.to_string()); !limited) {
    NATIVE_LOG_ERROR("{}{}", prefix, limited.error().to_string());
    return -1;
  }
  return status;
}

// Works in three steps: the buffer is read as a string, the string is unpacked to bytes, and the
// lambda parses those bytes into the message. An error in any step is returned to the caller.
CrateResult<RenderReaderNecessaryInfo> reader_info_from_text(const std::uint8_t* text, std::size_t length) {
  auto read = PointerStr::str_from_buffer_ptr(text, length);
  if (!read) return std::unexpected(std::move(read.error()));
  return TraitConvertProtoCompress::proto_from_compress_url_safe_string<RenderReaderNecessaryInfo>(
      *read, [](std::span<const std::uint8_t> bytes) {
        return proto_struct_from_slice_ptr<RenderReaderNecessaryInfo>(bytes.data(), bytes.size());
      });
}

// Reads the newest frame of the channel and hands it to the callback while its slot is held.
CrateVoid read_into_callback(RenderChannelCell& cell, void* context, ReadDataClosure callback) {
  // The lock is held until the callback has returned, so reads through one cell run one after
  // another and a slow callback delays the next.
  std::lock_guard guard(cell.lock);
  auto reader = cell.channel.read_video_data_via_reader();
  if (!reader) return std::unexpected(std::move(reader.error()));
  GenericSharedDataInner& ring = reader->get().ring();
  const std::uint64_t slot_size = ring.slot_size();
  return ring.read_slot<void>(
      [&](const std::uint8_t* slot) -> CrateVoid {
        // The callback copies width × height × 4 bytes: the header must say exactly that fits.
        auto header = checked_slot_header(slot, slot_size, true);
        if (!header) return std::unexpected(std::move(header.error()));
        // The pixels start right after the fixed-size header, so the pointer is moved past it. For
        // a 640 x 480 frame the callback may read 640 * 480 * 4 = 1228800 bytes from there. The
        // pointer is meant for the duration of the callback only, while the slot is held.
        const std::int32_t result = callback(context, slot + VideoDataMeta::memory_size_u8_count_bus_fixed,
                                             header->width, header->height, header->rotation);
        // The callback's own code survives only in the error text. If it returns 7, the text holds
        // "read error: 7", while the caller of export 61 gets that export's failure status.
        if (result != 0) return located_error(fmt::format("read error: {}", result));
        return {};
      },
      "UnitResult");
}

CrateResult<VideoDataMeta> frame_header(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                                        std::uint32_t bytes_per_pixel, std::uint32_t rotation) {
  constexpr std::size_t side_max = std::numeric_limits<std::uint32_t>::max();
  // Checked before the casts to 32 bits below, which would otherwise wrap silently: a width of
  // 4294967296 would become 0. The largest accepted side is 4294967295.
  if (width > side_max || height > side_max) {
    return located_error(fmt::format("frame size error: {} x {} exceeds {}", width, height, side_max));
  }
  const auto header = VideoDataMeta::from_video_meta_info(static_cast<std::uint32_t>(width),
                                                          static_cast<std::uint32_t>(height), bytes_per_pixel, rotation);
  // Null pixels are accepted only for a frame whose size is known to be 0 bytes. An empty optional
  // does not compare equal to 0 either, so a header without a computed size is refused too.
  if (pixels == nullptr && header.frame_size_u8_count() != std::optional<std::uint64_t>(0)) {
    return located_error(fmt::format("frame pixels error: null pixels, {}", header.debug_text()));
  }
  return header;
}

}  // namespace

void* shared_memory_export_60_alloc_memory_channel_reader(const std::uint8_t* text, std::size_t length) {
  auto info = reader_info_from_text(text, length);
  if (!info) {
    NATIVE_LOG_ERROR("{}{}", export_60_prefix, info.error().to_string());
    return nullptr;
  }
  auto channel = VideoIdentMemoryChannelRenderView::from_reader_creator_key(std::move(*info));
  if (!channel) {
    NATIVE_LOG_ERROR("{}{}", export_60_prefix, channel.error().to_string());
    return nullptr;
  }
  // The box holds a shared_ptr to the cell rather than the cell itself, so a read can take its own
  // share of the channel and lock.
  return BoxHandle::into_handle<ReaderChannel>(std::make_shared<RenderChannelCell>(std::move(*channel)));
}

std::int32_t shared_memory_export_61_memory_channel_reader_read_data(void* reader, void* context,
                                                                    ReadDataClosure callback) {
  auto channel = boxed_handle_value<ReaderChannel>(reader);
  if (!channel) {
    NATIVE_LOG_ERROR("{}{}", export_61_prefix, channel.error().to_string());
    return -1;
  }
  // This copy gives the call its own share of the cell for the whole read.
  const ReaderChannel cell = channel->get();
  // The handle has been checked by now, so -1 for a bad handle comes before -2 for a null
  // callback.
  if (callback == nullptr) return limited_failure(CrateError::located("read error: null callback"), -2, export_61_prefix);
  if (auto read = read_into_callback(*cell, context, callback); !read) {
    return limited_failure(read.error(), -2, export_61_prefix);
  }
  return 0;
}

std::int32_t shared_memory_export_62_release_memory_channel_reader(void* reader) {
  return status_or_logged([&]() -> CrateResult<std::int32_t> {
    // release_handle is not given a type, so this lookup is what refuses a live handle of another
    // kind, such as a writer manager's. The share it takes ends with this statement, before the
    // release below.
    if (auto channel = boxed_handle_value<ReaderChannel>(reader); !channel) return std::unexpected(std::move(channel.error()));
    if (auto released = BoxHandle::release_handle(reader); !released) return std::unexpected(std::move(released.error()));
    return 0;
  });
}

void* shared_memory_export_70_alloc_memory_writer_manager() { return BoxHandle::into_handle<WriterManager>(WriterManager{}); }

std::int32_t shared_memory_export_71_memory_writer_manager_insert(void* manager, const std::uint8_t* ident,
                                                                 std::size_t ident_length, void* target,
                                                                 ProtoClosureSetter setter) {
  return status_or_logged([&]() -> CrateResult<std::int32_t> {
    auto stream = manager_and_ident(manager, ident, ident_length);
    if (!stream) return std::unexpected(std::move(stream.error()));
    // The allocation is not undone if handing over the result fails later. The stream then stays
    // in the manager until export 73 removes it.
    auto result = stream->manager.alloc_memory_writer_with_ident(stream->ident);
    if (!result) return std::unexpected(std::move(result.error()));
    NATIVE_LOG_INFO("zizud_export_71_memory_writer_manager_insert: {}, ReaderAllocResult", stream->ident.ShortDebugString());
    return set_message(*result, target, setter);
  });
}

std::int32_t shared_memory_export_73_memory_writer_manager_remove(void* manager, const std::uint8_t* ident,
                                                                 std::size_t ident_length) {
  return status_or_logged([&]() -> CrateResult<std::int32_t> {
    auto stream = manager_and_ident(manager, ident, ident_length);
    if (!stream) return std::unexpected(std::move(stream.error()));
    // Nothing is reported back from the removal, so -1 can only come from the handle or the ident
    // bytes.
    stream->manager.remove_memory_writer_with_ident(stream->ident);
    return 0;
  });
}

std::int32_t shared_memory_export_74_memory_writer_manager_write_data(void* manager, const std::uint8_t* ident,
                                                                     std::size_t ident_length,
                                                                     const std::uint8_t* pixels, std::size_t width,
                                                                     std::size_t height, std::uint32_t bytes_per_pixel,
                                                                     std::uint32_t rotation) {
  const auto written = [&]() -> CrateVoid {
    auto stream = manager_and_ident(manager, ident, ident_length);
    if (!stream) return std::unexpected(std::move(stream.error()));
    // The sizes and the pixel pointer are checked here, before the manager is asked to write, so a
    // refused frame does not reach the stream.
    auto header = frame_header(pixels, width, height, bytes_per_pixel, rotation);
    if (!header) return std::unexpected(std::move(header.error()));
    NATIVE_LOG_TRACE("shared_memory_export_74_memory_writer_manager_write_data: {}", header->debug_text());
    auto done = stream->manager.write_memory_video_data_with_proto_ident(stream->ident, *header, pixels);
    if (done) NATIVE_LOG_TRACE("write_memory_video_data_with_proto_ident finished: {}", stream->ident.ShortDebugString());
    return done;
  }();
  // A write may fail for each frame, so errors take the rate-limited path. The result is -1
  // whether or not the limited logger accepts the error.
  return written ? 0 : limited_failure(written.error(), -1, "");
}

std::int32_t shared_memory_export_75_0_memory_writer_manager_read_data(void* manager, const std::uint8_t* ident,
                                                                      std::size_t ident_length, void* target,
                                                                      ProtoClosureSetter setter, bool is_rgba) {
  return status_or_logged([&]() -> CrateResult<std::int32_t> {
    auto stream = manager_and_ident(manager, ident, ident_length);
    if (!stream) return std::unexpected(std::move(stream.error()));
    // A stream that cannot be read does not fail this call: the reason travels inside the element,
    // and the status is the setter's. The receiver has to look at the element's error message as
    // well as the status.
    return set_message(generate_png_response_element_with_ident(stream->manager, stream->ident, is_rgba), target, setter);
  });
}

std::int32_t shared_memory_export_75_1_memory_writer_manager_read_all_data(const void* manager, void* target,
                                                                          ProtoClosureSetter setter, bool is_rgba) {
  return status_or_logged([&]() -> CrateResult<std::int32_t> {
    auto writers = boxed_handle_value<WriterManager>(manager);
    if (!writers) return std::unexpected(std::move(writers.error()));
    // The boxed manager is reachable only as const, and the element helper takes a mutable
    // reference, so a named copy is used for the loop.
    WriterManager shared(writers->get());
    ImagePngBufferArrayWithIdent all;
    for (const auto& ident : shared.proto_ident_set()) {
      *all.add_image_png_vec_result() = generate_png_response_element_with_ident(shared, ident, is_rgba);
    }
    // A failed stream adds an element with its error text, so the other streams' frames are still
    // delivered. With no streams, the setter is still called, with an array that has no elements.
    return set_message(all, target, setter);
  });
}
