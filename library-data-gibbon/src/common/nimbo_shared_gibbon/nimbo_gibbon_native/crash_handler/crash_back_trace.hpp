#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler {

// The back trace of the crash lines, made without the loader (its lock may be held by the
// crashed thread): return addresses with the file they lie in and their offset from its load
// base. The crash server names them from its dump.
struct CrashBackTrace {
  // Loads the unwinder, which the first capture would otherwise load on the crash path.
  static void prepare();
  // The calling thread's return addresses, innermost first; their count.
  static std::size_t capture(std::span<std::uint64_t> frames) noexcept;
  // "#<n> 0x<address> <file> + 0x<offset>\n" per frame ("#<n> 0x<address>\n" outside any file),
  // from /proc/self/maps, kept open as `maps_fd`, read into `scratch` now; each line goes to
  // `write_line`.
  static void write_lines(std::span<const std::uint64_t> frames, std::span<std::uint8_t> scratch, int maps_fd,
                          void (*write_line)(const char* data, std::size_t size)) noexcept;
  // The same frames named from the modules of a dump of the crashed process:
  // "#<n> 0x<address> <module>!<function> + 0x<offset>\n", the module alone where no function is
  // known.
  static std::string named_lines(std::span<const std::uint64_t> frames, std::span<const std::uint8_t> dump);
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler
