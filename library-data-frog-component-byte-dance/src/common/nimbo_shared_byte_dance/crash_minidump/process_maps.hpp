#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// /proc/<pid>/maps read with system calls only, into the caller's buffers: usable while the
// process is crashing.
namespace nimbo_shared_byte_dance::crash_minidump {

struct TextSpan {
  const char* data = nullptr;
  std::size_t size = 0;
  bool operator==(const TextSpan& other) const noexcept {
    return size == other.size && std::memcmp(data, other.data, size) == 0;
  }
};

struct Mapping {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t offset;
  bool readable;
  bool writable;
  bool executable;
  TextSpan path;  // inside the maps text
};

// Reads a whole (proc) file into `buffer`; the byte count read.
std::size_t read_whole_file(const char* path, char* buffer, std::size_t capacity) noexcept;
// The same through a descriptor kept open, read again from offset 0 (pread): nothing is opened.
std::size_t read_from_start(int fd, char* buffer, std::size_t capacity) noexcept;

// The mappings of a maps text, in its order; the count parsed.
std::size_t parse_maps(const char* text, std::size_t size, Mapping* out, std::size_t capacity) noexcept;

// The mapping that holds the address, if any.
const Mapping* mapping_of(std::uint64_t address, const Mapping* mappings, std::size_t count) noexcept;

// The load base of the file mapped by `mapping`: the start of its mapping at file offset 0 just
// before it (the start of `mapping` itself for an anonymous one).
std::uint64_t module_base_of(const Mapping& mapping, const Mapping* mappings, std::size_t count) noexcept;

}  // namespace nimbo_shared_byte_dance::crash_minidump
