#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbo_shared_byte_dance/crash_minidump/minidump_reader.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/stack_walker.hpp"

namespace nimbo_shared_byte_dance::crash_minidump {

struct CrashThread {
  std::uint32_t tid = 0;
  std::vector<StackFrame> frames;
};

// A whole dump processed: system, crash, every thread walked, modules with their symbol state.
struct CrashState {
  DumpSystem system;
  std::vector<DumpModule> modules;
  std::vector<bool> loaded_symbols;
  std::optional<DumpException> exception;
  std::optional<std::size_t> crashing_thread;
  std::vector<CrashThread> threads;
};

// "SIGSEGV /SEGV_MAPERR", "SIGABRT", "signal 77".
std::string crash_reason(std::uint32_t signal, std::uint32_t code);

CrateResult<CrashState> process_dump(const MinidumpFile& file, SymbolProvider& symbols);

// The human-readable report: system, crash reason and address, threads (crashed first), modules.
std::string brief_report(const CrashState& state);
nlohmann::ordered_json json_report(const CrashState& state);
// The JSON report as 4-space text; bytes that are not UTF-8 are replaced, never thrown on.
std::string json_report_text(const CrashState& state);
// One line: "Some(ExceptionInfo { ... })" or "None".
std::string exception_debug_text(const CrashState& state);

}  // namespace nimbo_shared_byte_dance::crash_minidump
