/*
 * Turns a parsed minidump into a CrashState and renders that state as plain text, JSON or a
 * one-line summary. process_dump reads the dump's streams, walks the threads' stacks and notes
 * which modules have symbols; the renderers only read the finished state. Positions tie the state
 * together: a frame names its module by index, loaded_symbols runs parallel to modules, and
 * crashing_thread is an index into threads. Reordering one of these vectors alone would make the
 * reports wrong. crash_reason gives the three report forms the same wording for a signal.
 */
#include "nimbo_shared_byte_dance/crash_minidump/crash_state.hpp"

#include <csignal>

#include <fmt/format.h>

namespace nimbo_shared_byte_dance::crash_minidump {
namespace {

struct SignalNames {
  std::uint32_t signal;
  const char* name;
  std::vector<const char*> codes;  // si_code 1, 2, ...
};

// Built on the first call. The position of a name in codes is its si_code minus one, so a name
// must not be inserted or dropped in the middle. An empty list means the signal is reported by
// name alone.
const std::vector<SignalNames>& signal_table() {
  static const std::vector<SignalNames> table = {
      {SIGSEGV, "SIGSEGV", {"SEGV_MAPERR", "SEGV_ACCERR", "SEGV_BNDERR", "SEGV_PKUERR"}},
      {SIGBUS, "SIGBUS", {"BUS_ADRALN", "BUS_ADRERR", "BUS_OBJERR", "BUS_MCEERR_AR", "BUS_MCEERR_AO"}},
      {SIGILL, "SIGILL", {"ILL_ILLOPC", "ILL_ILLOPN", "ILL_ILLADR", "ILL_ILLTRP", "ILL_PRVOPC", "ILL_PRVREG", "ILL_COPROC", "ILL_BADSTK"}},
      {SIGFPE, "SIGFPE", {"FPE_INTDIV", "FPE_INTOVF", "FPE_FLTDIV", "FPE_FLTOVF", "FPE_FLTUND", "FPE_FLTRES", "FPE_FLTINV", "FPE_FLTSUB"}},
      {SIGTRAP, "SIGTRAP", {"TRAP_BRKPT", "TRAP_TRACE", "TRAP_BRANCH", "TRAP_HWBKPT"}},
      {SIGSYS, "SIGSYS", {"SYS_SECCOMP"}},
      {SIGABRT, "SIGABRT", {}},
  };
  return table;
}

// The revision packs the model in the bits above the low byte and the stepping in the low byte:
// 0x5504 gives model 85, stepping 4.
std::string cpu_text(const SystemInfo& info) {
  return fmt::format("family {} model {} stepping {}", info.processor_level, info.processor_revision >> 8,
                     info.processor_revision & 0xFF);
}

nlohmann::ordered_json frames_json(const std::vector<StackFrame>& frames, const std::vector<DumpModule>& modules) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t at = 0; at < frames.size(); ++at) {
    const StackFrame& frame = frames[at];
    // The explicit JSON conversion gives both branches of each conditional a common type, so a
    // frame without a module or function yields null. Addresses are written as hex text, which
    // keeps all 64 bits for readers that parse numbers as doubles.
    list.push_back({{"frame", at},
                    {"module", frame.module ? nlohmann::ordered_json(modules[*frame.module].file_name()) : nullptr},
                    {"function", frame.function ? nlohmann::ordered_json(*frame.function) : nullptr},
                    {"offset", fmt::format("{:#x}", frame.offset)},
                    {"instruction", fmt::format("{:#x}", frame.instruction)},
                    {"trust", frame.trust_text()}});
  }
  return list;
}

void append_thread(std::string& out, const CrashState& state, std::size_t index) {
  const CrashThread& thread = state.threads[index];
  // Comparing an empty optional with an index is false, so no thread is marked when the crashing
  // one is unknown.
  out += fmt::format("Thread {}{}\n", index, state.crashing_thread == index ? " (crashed)" : "");
  for (std::size_t at = 0; at < thread.frames.size(); ++at) {
    const StackFrame& frame = thread.frames[at];
    // The width of 18 includes the 0x prefix, leaving sixteen digits: 0x401000 prints as
    // 0x0000000000401000.
    out += fmt::format("{:2}  {}\n    rip = {:#018x} rsp = {:#018x}\n    Found by: {}\n", at, frame.brief_text(state.modules),
                       frame.instruction, frame.rsp, frame.trust_text());
  }
  out += "\n";
}

}  // namespace

// A known signal with a code outside its list falls back to the bare name, and an unknown signal
// to its number. SIGSEGV with code 2 gives "SIGSEGV /SEGV_ACCERR", with code 128 just "SIGSEGV".
std::string crash_reason(std::uint32_t signal, std::uint32_t code) {
  for (const auto& entry : signal_table()) {
    if (entry.signal != signal) continue;
    if (code >= 1 && code <= entry.codes.size()) return fmt::format("{} /{}", entry.name, entry.codes[code - 1]);
    return entry.name;
  }
  return fmt::format("signal {}", signal);
}

// System info, modules, threads and memory regions are required, and the first that cannot be read
// ends the processing with its error. The exception and the single thread contexts are optional.
CrateResult<CrashState> process_dump(const MinidumpFile& file, SymbolProvider& symbols) {
  CrashState state;
  auto system = file.system_info();
  if (!system) return std::unexpected(std::move(system.error()));
  state.system = std::move(*system);
  auto modules = file.module_list();
  if (!modules) return std::unexpected(std::move(modules.error()));
  state.modules = std::move(*modules);
  auto threads = file.thread_list();
  if (!threads) return std::unexpected(std::move(threads.error()));
  auto regions = file.memory_regions();
  if (!regions) return std::unexpected(std::move(regions.error()));
  // A failed read here is not passed on: the state then holds no exception, and the reports say
  // there was no crash.
  if (auto exception = file.exception()) state.exception = *exception;
  for (std::size_t at = 0; at < threads->size(); ++at) {
    const DumpThread& thread = (*threads)[at];
    CrashThread walked{thread.tid, {}};
    // For the crashed thread the registers come from the exception record, not from its thread
    // entry, so its walk starts from the state saved with the crash.
    const bool crashed = state.exception && state.exception->tid == thread.tid;
    auto context = file.context(crashed ? state.exception->context : thread.context);
    // A thread whose context cannot be read is still added, with no frames, so indexes keep
    // matching the dump's thread list.
    if (context) walked.frames = walk_stack(*context, region_of(*regions, context->rsp), state.modules, symbols);
    // The first thread with the exception's id wins; a later duplicate does not move the index.
    if (crashed && !state.crashing_thread) state.crashing_thread = at;
    state.threads.push_back(std::move(walked));
  }
  // One entry is added per module, in module order; both reports index the two vectors together.
  for (const auto& module : state.modules) state.loaded_symbols.push_back(symbols.symbols_for(module) != nullptr);
  return state;
}

std::string brief_report(const CrashState& state) {
  const SystemInfo& info = state.system.info;
  std::string out = fmt::format("Operating system: Linux\n  {}\nCPU: amd64\n  {}\n  {} CPUs\n\n", state.system.csd,
                                cpu_text(info), info.number_of_processors);
  if (state.exception) {
    out += fmt::format("Crash reason:  {}\nCrash address: {:#x}\n\n", crash_reason(state.exception->signal, state.exception->signal_code),
                       state.exception->address);
  } else {
    out += "No crash\n\n";
  }
  // The crashed thread is printed first and skipped in the loop: with thread 2 of four crashed the
  // order is 2, 0, 1, 3. With no crashing thread the comparison holds for each index, and all are
  // printed in order.
  if (state.crashing_thread) append_thread(out, state, *state.crashing_thread);
  for (std::size_t at = 0; at < state.threads.size(); ++at) {
    if (state.crashing_thread != at) append_thread(out, state, at);
  }
  out += "Loaded modules:\n";
  for (std::size_t at = 0; at < state.modules.size(); ++at) {
    const DumpModule& module = state.modules[at];
    // The end shown here is the last byte of the module, while json_report gives the address just
    // past it. A module at 0x1000 of size 0x1000 ends at 0x1fff here and at 0x2000 there.
    out += fmt::format("{:#018x} - {:#018x}  {}  code id {}  debug id {}{}\n", module.base, module.base + module.size - 1,
                       module.file_name(), module.code_id(), module.debug_id(),
                       state.loaded_symbols[at] ? "" : "  (no symbols)");
  }
  return out;
}

nlohmann::ordered_json json_report(const CrashState& state) {
  const SystemInfo& info = state.system.info;
  nlohmann::ordered_json json;
  json["status"] = "OK";
  json["system_info"] = {{"os", "Linux"}, {"os_ver", state.system.csd}, {"cpu_arch", "amd64"},
                         {"cpu_info", cpu_text(info)}, {"cpu_count", info.number_of_processors}};
  // The crashing thread is null inside a filled crash_info when the exception's thread id matched
  // no listed thread.
  if (state.exception) {
    json["crash_info"] = {{"type", crash_reason(state.exception->signal, state.exception->signal_code)},
                          {"address", fmt::format("{:#x}", state.exception->address)},
                          {"crashing_thread", state.crashing_thread ? nlohmann::ordered_json(*state.crashing_thread) : nullptr}};
  } else {
    json["crash_info"] = {{"type", nullptr}, {"address", nullptr}, {"crashing_thread", nullptr}};
  }
  // These frames appear again in the threads array, which keeps the dump's order so that
  // threads_index points at the same thread.
  if (state.crashing_thread) {
    json["crashing_thread"] = {{"threads_index", *state.crashing_thread},
                               {"frames", frames_json(state.threads[*state.crashing_thread].frames, state.modules)}};
  } else {
    json["crashing_thread"] = nullptr;
  }
  json["threads"] = nlohmann::ordered_json::array();
  for (const auto& thread : state.threads) {
    json["threads"].push_back({{"thread_id", thread.tid}, {"frames", frames_json(thread.frames, state.modules)}});
  }
  json["modules"] = nlohmann::ordered_json::array();
  for (std::size_t at = 0; at < state.modules.size(); ++at) {
    const DumpModule& module = state.modules[at];
    // An element of a vector of bool is a proxy object, so the cast is what hands the JSON library
    // a real boolean.
    json["modules"].push_back({{"base_addr", fmt::format("{:#x}", module.base)},
                               {"end_addr", fmt::format("{:#x}", module.base + module.size)},
                               {"filename", module.file_name()},
                               {"code_id", module.code_id()},
                               {"debug_file", module.file_name()},
                               {"debug_id", module.debug_id()},
                               {"loaded_symbols", static_cast<bool>(state.loaded_symbols[at])}});
  }
  return json;
}

std::string json_report_text(const CrashState& state) {
  return json_report(state).dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string exception_debug_text(const CrashState& state) {
  // The doubled braces in the format string print as single ones.
  if (!state.exception) return "None";
  const DumpException& exception = *state.exception;
  return fmt::format("Some(ExceptionInfo {{ reason: \"{}\", address: {:#x}, thread_id: {} }})",
                     crash_reason(exception.signal, exception.signal_code), exception.address, exception.tid);
}

}  // namespace nimbo_shared_byte_dance::crash_minidump
