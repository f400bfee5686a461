#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/minidump_format.hpp"

namespace nimbo_shared_byte_dance::crash_minidump {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

struct DumpModule {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::string path;
  std::vector<std::uint8_t> build_id;

  std::string file_name() const;  // the debug file
  std::string code_id() const;    // the whole build-id, hexadecimal
  std::string debug_id() const;   // the build-id's first 16 bytes as a GUID, age 0
  bool contains(std::uint64_t address) const { return address >= base && address - base < size; }
};

struct DumpThread {
  std::uint32_t tid = 0;
  MemoryDescriptor stack{};
  LocationDescriptor context{};
};

struct DumpException {
  std::uint32_t tid = 0;
  std::uint32_t signal = 0;
  std::uint32_t signal_code = 0;
  std::uint64_t address = 0;
  LocationDescriptor context{};
};

// Captured memory: bytes from `start`, inside the file.
struct MemoryRegion {
  std::uint64_t start = 0;
  std::span<const std::uint8_t> bytes;
  bool contains(std::uint64_t address, std::size_t size = 1) const {
    return address >= start && address - start <= bytes.size() && bytes.size() - (address - start) >= size;
  }
  std::optional<std::uint64_t> read_u64(std::uint64_t address) const;
};

struct DumpSystem {
  SystemInfo info{};
  std::string csd;
};

// A minidump held in memory (a mapping of the file); every offset and size is checked against
// it before use, so a hostile file gives an error, never a bad read.
class MinidumpFile {
 public:
  static CrateResult<MinidumpFile> from_bytes(std::span<const std::uint8_t> bytes);

  // The stream's bytes, or "stream not found".
  CrateResult<std::span<const std::uint8_t>> stream(StreamType type) const;
  CrateResult<DumpSystem> system_info() const;
  CrateResult<MiscInfo> misc_info() const;
  CrateResult<std::vector<DumpModule>> module_list() const;
  CrateResult<std::vector<DumpThread>> thread_list() const;
  CrateResult<DumpException> exception() const;
  // The memory list, or the 64-bit memory list when there is none.
  CrateResult<std::vector<MemoryRegion>> memory_regions() const;
  CrateResult<ContextAmd64> context(LocationDescriptor location) const;

 private:
  explicit MinidumpFile(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
  CrateResult<std::span<const std::uint8_t>> range(std::uint64_t rva, std::uint64_t size) const;
  CrateResult<std::string> string_at(std::uint32_t rva) const;

  std::span<const std::uint8_t> m_bytes;
  std::vector<DirectoryEntry> m_directory;
};

// The region that holds the address, if any.
const MemoryRegion* region_of(const std::vector<MemoryRegion>& regions, std::uint64_t address);

}  // namespace nimbo_shared_byte_dance::crash_minidump
