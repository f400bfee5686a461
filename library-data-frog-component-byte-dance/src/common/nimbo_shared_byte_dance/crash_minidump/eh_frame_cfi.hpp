#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nimbo_shared_byte_dance/crash_minidump/symbol_provider.hpp"

namespace nimbo_shared_byte_dance::crash_minidump {

// The call-frame rules of an ELF file's .eh_frame section as symbol-file CFI ranges, addresses
// relative to the module's base (`load_bias` = the lowest load address). FDEs whose rules the
// walker cannot express (DWARF expressions) are left out; a malformed section ends the reading.
std::vector<CfiRange> cfi_from_eh_frame(std::span<const std::uint8_t> section, std::uint64_t section_address,
                                        std::uint64_t load_bias);

}  // namespace nimbo_shared_byte_dance::crash_minidump
