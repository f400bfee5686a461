/*
 * Adapts a plugin's host callbacks to the shared-memory and build-information exports. Message
 * pointers arrive untyped; idents are encoded to bytes before they cross into an export, and
 * results come back through set_proto_closure. The memory manager is passed through untouched, and
 * the export's code is returned as it is.
 */
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "basic-system/system_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/service_basic_export.hpp"
#include "proto-basic/proto_basic.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.pb.h"

using business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;

// The encoding of the ident object at `ident`; empty for a null ident or a failed encoding.
std::string ident_bytes(const void* ident);

// The host callbacks a live plugin receives for build information and its shared-memory
// streams; the two live plugins differ only in the codes for a missing ident.
template <std::int32_t RemoveWithoutIdent, std::int32_t AllocWithoutIdent>
struct LiveHostCallbacks {
  static std::int32_t get_proto_build_info(void* build_info) {
    return service_basic_export_21_set_debug_version_proto(build_info, set_proto_closure);
  }

  // An ident with no field set also encodes to zero bytes, so it gets the same code as a null one.
  static std::int32_t remove_shared_memory_info(void* memory_manager, const void* ident) {
    const std::string bytes = ident_bytes(ident);
    if (bytes.empty()) return RemoveWithoutIdent;
    return shared_memory_export_73_memory_writer_manager_remove(memory_manager, data_of(bytes), bytes.size());
  }

  static std::int32_t alloc_shared_memory_info(void* memory_manager, const void* ident, void* result) {
    const auto* message = static_cast<const ProtoSharedMemoryIdent*>(ident);
    // Must stay alive until the export returns, because data_of points into it.
    const std::string bytes = ident_bytes(ident);
    // The null test also covers the DebugString call below.
    if (message == nullptr || bytes.empty()) return AllocWithoutIdent;
    print_log_string_trace(fmt::format("shared_memory_export_71_memory_writer_manager_insert: {}", message->DebugString()));
    return shared_memory_export_71_memory_writer_manager_insert(memory_manager, data_of(bytes), bytes.size(), result,
                                                                set_proto_closure);
  }

  static std::int32_t read_all_capture_data(const void* memory_manager, void* result, bool is_rgba) {
    return shared_memory_export_75_1_memory_writer_manager_read_all_data(memory_manager, result, set_proto_closure, is_rgba);
  }

  // Unlike insert and remove, this has no code of its own for a missing ident: the export receives
  // length 0 and its answer is returned. The const_cast is there because the export takes a
  // non-const manager.
  static std::int32_t read_ident_capture_data(const void* memory_manager, const void* ident, void* result, bool is_rgba) {
    const std::string bytes = ident_bytes(ident);
    return shared_memory_export_75_0_memory_writer_manager_read_data(const_cast<void*>(memory_manager), data_of(bytes),
                                                                     bytes.size(), result, set_proto_closure, is_rgba);
  }

 private:
  // Valid only while the string lives unchanged.
  static const std::uint8_t* data_of(const std::string& bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }
};
