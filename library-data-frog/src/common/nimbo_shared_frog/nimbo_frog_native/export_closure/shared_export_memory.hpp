#pragma once

#include <cstddef>
#include <cstdint>

#include "nimbo_shared_frog/nimbo_frog_native/export_closure/export_c_boundary.hpp"

// The C interface of the shared-memory video transport. Every function runs on its caller's
// thread and blocks it until done; failures cross as a status or a null handle only.

// Parses `length` bytes into the message object at `target`; 0 on success.
using ProtoClosureSetter = std::int32_t (*)(void* target, const std::uint8_t* bytes, std::size_t length);
// Receives one frame of 4 bytes a pixel while its slot is held; 0 on success.
using ReadDataClosure = std::int32_t (*)(void* context, const std::uint8_t* pixels, std::size_t width,
                                         std::size_t height, std::size_t rotation);

// Opens a stream's channel from its "reader_info" text (hexadecimal RenderReaderNecessaryInfo,
// percent-encoding allowed); a reader handle, or null after logging the error.
NIMBO_C_EXPORT void* shared_memory_export_60_alloc_memory_channel_reader(const std::uint8_t* text,
                                                                         std::size_t length);
// Hands the newest frame to `callback`: 0; -2 when no frame could be read (summarised by the
// rate-limited logger); -1 for a handle that is not a reader.
NIMBO_C_EXPORT std::int32_t shared_memory_export_61_memory_channel_reader_read_data(void* reader, void* context,
                                                                                   ReadDataClosure callback);
// Releases a reader handle and unmaps its regions: 0, or -1 for a handle that is not a reader.
// The handle must not be in use by a read and must not be used again.
NIMBO_C_EXPORT std::int32_t shared_memory_export_62_release_memory_channel_reader(void* reader);

// A new, empty writer manager; it lives until the process ends.
NIMBO_C_EXPORT void* shared_memory_export_70_alloc_memory_writer_manager();
// Allocates (or finds) the stream of a serialized ProtoSharedMemoryIdent and hands its
// SharedMemoryAllocResult to the setter: the setter's result, or -1.
NIMBO_C_EXPORT std::int32_t shared_memory_export_71_memory_writer_manager_insert(void* manager,
                                                                                const std::uint8_t* ident,
                                                                                std::size_t ident_length, void* target,
                                                                                ProtoClosureSetter setter);
// Removes the stream and its regions (an unknown stream is no error): 0, or -1.
NIMBO_C_EXPORT std::int32_t shared_memory_export_73_memory_writer_manager_remove(void* manager,
                                                                                const std::uint8_t* ident,
                                                                                std::size_t ident_length);
// Writes one frame of width × height × bytes_per_pixel bytes into the stream: 0, or -1 (the
// error goes to the rate-limited logger).
NIMBO_C_EXPORT std::int32_t shared_memory_export_74_memory_writer_manager_write_data(
    void* manager, const std::uint8_t* ident, std::size_t ident_length, const std::uint8_t* pixels, std::size_t width,
    std::size_t height, std::uint32_t bytes_per_pixel, std::uint32_t rotation);
// Hands the stream's last frame as an ImagePngBufferWithIdentElement to the setter.
NIMBO_C_EXPORT std::int32_t shared_memory_export_75_0_memory_writer_manager_read_data(
    void* manager, const std::uint8_t* ident, std::size_t ident_length, void* target, ProtoClosureSetter setter,
    bool is_rgba);
// Hands the last frame of every stream as an ImagePngBufferArrayWithIdent to the setter.
NIMBO_C_EXPORT std::int32_t shared_memory_export_75_1_memory_writer_manager_read_all_data(const void* manager,
                                                                                         void* target,
                                                                                         ProtoClosureSetter setter,
                                                                                         bool is_rgba);
