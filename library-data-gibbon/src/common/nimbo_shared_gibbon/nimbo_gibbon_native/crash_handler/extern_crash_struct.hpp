#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler {

// The exception of a crash; on Linux: kind = signal number, code = si_code, sub_code = fault
// address for the signals that have one.
struct InnerExceptionInfoMac {
  std::uint32_t kind = 0;
  std::uint64_t code = 0;
  std::optional<std::uint64_t> sub_code;
  bool operator==(const InnerExceptionInfoMac&) const = default;
};

// The crash context the crashed process hands to its crash server; on Linux: task = pid,
// thread = tid of the crashing thread, handler_thread = tid of the handler thread.
struct ExternCrashStructMacos {
  std::uint32_t task = 0;
  std::uint32_t thread = 0;
  std::uint32_t handler_thread = 0;
  std::optional<InnerExceptionInfoMac> exception;
  bool operator==(const ExternCrashStructMacos&) const = default;

  // The longest byte form: 34 bytes.
  static constexpr std::size_t max_byte_size = 34;

  // Little-endian fields, a presence byte before each optional value: 13, 26 or 34 bytes.
  // Writes into `out` (at least max_byte_size) and returns the length; allocates nothing.
  std::size_t write_bytes(std::span<std::uint8_t, max_byte_size> out) const noexcept;
  std::vector<std::uint8_t> to_bytes() const;
  // Reads the byte form; bytes after the record are ignored.
  static crossed_shared_zoviviroz::crossed_error_system::CrateResult<ExternCrashStructMacos> from_bytes(
      std::span<const std::uint8_t> bytes);

  // Upper-case hexadecimal of the byte form.
  std::string to_text() const;
  // Percent-decoded, hexadecimal of either case, then the byte form; a record error reads
  // "deserialize <type>, error: <detail>".
  static crossed_shared_zoviviroz::crossed_error_system::CrateResult<ExternCrashStructMacos> from_text(
      std::string_view text);
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler
