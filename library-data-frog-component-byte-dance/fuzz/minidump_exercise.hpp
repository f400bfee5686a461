#pragma once

// Everything the offline analysis does with a dump, on arbitrary bytes: shared by the fuzz target
// and the replay of its corpus in the normal test run.

#include <cstdint>
#include <span>

#include "nimbo_shared_byte_dance/crash_minidump/crash_state.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/minidump_reader.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/symbol_provider.hpp"

namespace minidump_fuzz {

// Whether the bytes read as a dump and processed into a crash state.
inline bool exercise_minidump_reader(std::span<const std::uint8_t> bytes) {
  using namespace nimbo_shared_byte_dance::crash_minidump;
  auto file = MinidumpFile::from_bytes(bytes);
  if (!file) return false;
  (void)file->system_info();
  (void)file->misc_info();
  (void)file->module_list();
  (void)file->thread_list();
  (void)file->exception();
  (void)file->memory_regions();
  // Module files named by the input are not opened: the input alone decides the run.
  SymbolProvider symbols({}, false);
  auto state = process_dump(*file, symbols);
  if (!state) return false;
  (void)brief_report(*state);
  (void)json_report_text(*state);
  (void)exception_debug_text(*state);
  return true;
}

}  // namespace minidump_fuzz
