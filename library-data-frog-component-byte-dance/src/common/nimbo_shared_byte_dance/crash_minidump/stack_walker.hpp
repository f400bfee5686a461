#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nimbo_shared_byte_dance/crash_minidump/minidump_reader.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/symbol_provider.hpp"

namespace nimbo_shared_byte_dance::crash_minidump {

enum class FrameTrust { context, cfi, frame_pointer, scan };

struct StackFrame {
  FrameTrust trust = FrameTrust::context;
  std::uint64_t instruction = 0;
  std::uint64_t rsp = 0;
  std::uint64_t rbp = 0;
  std::optional<std::size_t> module;  // index into the module list
  std::optional<std::string> function;
  std::uint64_t offset = 0;  // from the function's start, else from the module's base

  // "context", "cfi", "frame pointer" or "scan".
  std::string trust_text() const;
  // StackFrame { trust: Cfi, instruction: 0x..., module: Some("service"), function: Some("f"), offset: 0x12 }
  std::string debug_text(const std::vector<DumpModule>& modules) const;
  // "module!function + 0xoff", "module + 0xoff" or "0xaddress".
  std::string brief_text(const std::vector<DumpModule>& modules) const;
};

inline constexpr std::size_t max_walk_frames = 1024;
inline constexpr std::size_t max_scan_words = 1024;

// Frames from the context outward: call-frame rules when the module's symbols have them, the
// frame-pointer chain, then scanning the stack for a return address into a module.
std::vector<StackFrame> walk_stack(const ContextAmd64& context, const MemoryRegion* stack,
                                   const std::vector<DumpModule>& modules, SymbolProvider& symbols);

}  // namespace nimbo_shared_byte_dance::crash_minidump
