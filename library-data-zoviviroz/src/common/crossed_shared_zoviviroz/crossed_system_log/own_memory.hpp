#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace crossed_shared_zoviviroz::crossed_system_log {

// Copies this process's memory at `address` into `out`; false, without a fault, when any of it
// cannot be read (a page of a file mapping cut short after it was mapped, say). Takes no lock and
// allocates nothing.
bool read_own_memory(std::uintptr_t address, std::span<std::uint8_t> out) noexcept;

// A file mapped into this process, as /proc/self/maps lists it.
struct MappedFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The mapping that holds the address asked, with the adjoining mappings of the same file after it.
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  std::string path;
};

// The file mapped at `address` now; nothing when no file is (anonymous memory, or no mapping).
std::optional<MappedFile> mapped_file_at(std::uintptr_t address);

}  // namespace crossed_shared_zoviviroz::crossed_system_log
