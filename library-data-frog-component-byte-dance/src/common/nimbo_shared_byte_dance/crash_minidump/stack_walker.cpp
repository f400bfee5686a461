/*
 * Rebuilds a call stack from a saved register context and a captured copy of the stack memory.
 * walk_stack keeps one register set for the current frame and asks by_cfi, at_function_entry,
 * by_frame_pointer and by_scan in turn for the caller's set; frame_of then turns the accepted set
 * into a printable frame with module and function. The stack pointer must rise with each step,
 * which keeps damaged data from making the walk circle. A missing stack still yields the innermost
 * frame.
 */
#include "nimbo_shared_byte_dance/crash_minidump/stack_walker.hpp"

#include <map>
#include <sstream>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace nimbo_shared_byte_dance::crash_minidump {
namespace {

using crossed_shared_zoviviroz::crossed_system_trait::escaped_outside_text;

// A module's file name as a frame's text shows it: the dump may name it with any bytes.
std::string shown_module_name(const DumpModule& module) { return escaped_outside_text(module.file_name()); }

std::optional<std::size_t> module_of(const std::vector<DumpModule>& modules, std::uint64_t address) {
  for (std::size_t at = 0; at < modules.size(); ++at) {
    if (modules[at].contains(address)) return at;
  }
  return std::nullopt;
}

// Registers the walker tracks across frames; CFI rules may name any of them.
using Registers = std::map<std::string, std::uint64_t>;

// Evaluates one postfix expression ("$rsp 8 +", ".cfa -16 + ^") over the registers.
std::optional<std::uint64_t> evaluate(std::string_view expression, const Registers& registers, const MemoryRegion* stack) {
  std::vector<std::uint64_t> values;
  std::istringstream tokens{std::string(expression)};
  for (std::string token; tokens >> token;) {
    if (token == "+" || token == "-" || token == "*" || token == "/") {
      // Operands come off in reverse: the top is the right one. "$rsp 8 +" with $rsp at 0x1000
      // pushes 0x1000 and 8, then leaves 0x1008. Too few operands fail the whole rule.
      if (values.size() < 2) return std::nullopt;
      const std::uint64_t right = values.back();
      values.pop_back();
      std::uint64_t& left = values.back();
      if (token == "+") left += right;
      if (token == "-") left -= right;
      if (token == "*") left *= right;
      if (token == "/") {
        if (right == 0) return std::nullopt;
        left /= right;
      }
    } else if (token == "^") {
      // Replaces the address on top by the 8 bytes stored there. For ".cfa -16 + ^" with .cfa at
      // 0x1010, that is the word at 0x1000; an address outside the captured stack fails the rule.
      if (values.empty() || stack == nullptr) return std::nullopt;
      auto loaded = stack->read_u64(values.back());
      if (!loaded) return std::nullopt;
      values.back() = *loaded;
    } else if (auto found = registers.find(token); found != registers.end()) {
      values.push_back(found->second);
    } else {
      char* end = nullptr;
      const long long number = std::strtoll(token.c_str(), &end, 10);
      if (end == token.c_str() || *end != 0) return std::nullopt;
      // A negative literal wraps to a large unsigned value, and the later unsigned addition wraps
      // back, so adding -16 subtracts 16.
      values.push_back(static_cast<std::uint64_t>(number));
    }
  }
  if (values.size() != 1) return std::nullopt;
  return values.back();
}

// Applies "reg: expr reg: expr ..." rules: the caller's registers, or none when a rule fails.
std::optional<Registers> apply_cfi(const std::string& rules, const Registers& callee, const MemoryRegion* stack) {
  std::map<std::string, std::string> by_register;
  std::string current;
  std::istringstream tokens(rules);
  for (std::string token; tokens >> token;) {
    if (token.size() > 1 && token.back() == ':') {
      current = token.substr(0, token.size() - 1);
      // A register named again drops its earlier expression, so the last rule wins. The text from
      // cfi_rules_at depends on this: it appends later changes behind the initial rules.
      by_register[current].clear();
    } else if (!current.empty()) {
      by_register[current] += token + " ";
    }
  }
  if (!by_register.contains(".cfa") || !by_register.contains(".ra")) return std::nullopt;
  // .cfa is worked out first from the callee's registers and then added to the scope, because the
  // other rules refer to it. Recovered values go to `caller` and not to `scope`, so the order in
  // which the map yields the rules has no effect.
  Registers scope = callee;
  auto cfa = evaluate(by_register[".cfa"], scope, stack);
  if (!cfa) return std::nullopt;
  scope[".cfa"] = *cfa;
  // Registers without a rule count as preserved and keep the callee's values.
  Registers caller = callee;
  for (const auto& [name, expression] : by_register) {
    if (name == ".cfa") continue;
    auto value = evaluate(expression, scope, stack);
    if (!value) return std::nullopt;
    caller[name == ".ra" ? "$rip" : name] = *value;
  }
  // By definition the CFA is the caller's stack pointer after the return. For ".cfa: $rsp 16 +
  // .ra: .cfa -8 + ^" with $rsp at 0x1000, the CFA is 0x1010, $rip is read from 0x1008 and $rsp
  // becomes 0x1010. Being set last, it overrides a rule for $rsp.
  caller["$rsp"] = *cfa;
  return caller;
}

Registers registers_of(const ContextAmd64& context) {
  return {{"$rip", context.rip}, {"$rsp", context.rsp}, {"$rbp", context.rbp}, {"$rbx", context.rbx},
          {"$r12", context.r12}, {"$r13", context.r13}, {"$r14", context.r14}, {"$r15", context.r15}};
}

StackFrame frame_of(const Registers& registers, FrameTrust trust, const std::vector<DumpModule>& modules,
                    SymbolProvider& symbols) {
  StackFrame frame;
  frame.trust = trust;
  frame.instruction = registers.at("$rip");
  frame.rsp = registers.at("$rsp");
  frame.rbp = registers.at("$rbp");
  frame.module = module_of(modules, frame.instruction);
  // Without a module the offset stays 0 and no function is set; brief_text then prints the bare
  // address.
  if (!frame.module) return frame;
  const DumpModule& module = modules[*frame.module];
  // A return address points after its call: look up the call itself.
  const std::uint64_t lookup = frame.instruction - module.base - (trust == FrameTrust::context ? 0 : 1);
  // Relative to the module until a function is found. With base 0x400000, instruction 0x401010 and
  // a function at 0x1000, the offset is first 0x1010 and then 0x10.
  frame.offset = frame.instruction - module.base;
  if (const ModuleSymbols* found = symbols.symbols_for(module)) {
    if (const FunctionSymbol* function = found->function_at(lookup)) {
      frame.function = function->name;
      frame.offset = frame.instruction - module.base - function->address;
    }
  }
  return frame;
}

// The stack grows downward, so a caller's stack pointer must lie above the callee's, and its
// return address must fall in a known module. A candidate failing this makes walk_stack try its
// next method.
bool plausible_caller(const Registers& caller, const Registers& callee, const std::vector<DumpModule>& modules) {
  return caller.at("$rip") != 0 && caller.at("$rsp") > callee.at("$rsp") && module_of(modules, caller.at("$rip"));
}

std::optional<Registers> by_cfi(const StackFrame& frame, const Registers& registers, const std::vector<DumpModule>& modules,
                                SymbolProvider& symbols, const MemoryRegion* stack) {
  if (!frame.module) return std::nullopt;
  const DumpModule& module = modules[*frame.module];
  const ModuleSymbols* found = symbols.symbols_for(module);
  if (found == nullptr) return std::nullopt;
  // Needs the same adjustment as in frame_of. If a function covers 0x100 to 0x10f and ends in a
  // call, the return address 0x110 already belongs to the next function, while 0x10f finds the
  // right rules.
  const std::uint64_t lookup = frame.instruction - module.base - (frame.trust == FrameTrust::context ? 0 : 1);
  auto rules = found->cfi_rules_at(lookup);
  if (!rules) return std::nullopt;
  return apply_cfi(*rules, registers, stack);
}

// Relies on the usual prologue, which pushes $rbp and copies $rsp into it. With $rbp at 0x2000 the
// saved $rbp is at 0x2000, the return address at 0x2008, and the caller's $rsp is 0x2010.
std::optional<Registers> by_frame_pointer(const Registers& registers, const MemoryRegion* stack) {
  if (stack == nullptr) return std::nullopt;
  const std::uint64_t rbp = registers.at("$rbp");
  auto caller_rbp = stack->read_u64(rbp);
  auto caller_rip = stack->read_u64(rbp + 8);
  if (!caller_rbp || !caller_rip) return std::nullopt;
  Registers caller = registers;
  caller["$rip"] = *caller_rip;
  caller["$rsp"] = rbp + 16;
  caller["$rbp"] = *caller_rbp;
  return caller;
}

// At a function's first instruction (a call just landed, no frame yet) the return address is at SP.
std::optional<Registers> at_function_entry(const StackFrame& frame, const Registers& registers, const MemoryRegion* stack) {
  // Only the innermost frame can be at a first instruction, and that takes a symbol to recognise.
  // $rbp still belongs to the caller here, so following the frame-pointer chain instead would skip
  // that caller.
  if (frame.trust != FrameTrust::context || !frame.function || frame.offset != 0 || stack == nullptr) return std::nullopt;
  auto caller_rip = stack->read_u64(registers.at("$rsp"));
  if (!caller_rip) return std::nullopt;
  Registers caller = registers;
  caller["$rip"] = *caller_rip;
  caller["$rsp"] = registers.at("$rsp") + 8;
  return caller;
}

std::optional<Registers> by_scan(const Registers& registers, const MemoryRegion* stack, const std::vector<DumpModule>& modules,
                                 bool first_frame) {
  if (stack == nullptr) return std::nullopt;
  // The innermost frame's own return address may sit right at SP.
  std::uint64_t at = registers.at("$rsp") + (first_frame ? 0 : 8);
  for (std::size_t word = 0; word < max_scan_words; ++word, at += 8) {
    auto value = stack->read_u64(at);
    // A failed read means the scan has left the captured stack, so going further up is pointless.
    if (!value) return std::nullopt;
    if (*value != 0 && module_of(modules, *value)) {
      Registers caller = registers;
      // $rbp is carried over unchanged, which lets the next step try the frame-pointer chain
      // again.
      caller["$rip"] = *value;
      caller["$rsp"] = at + 8;
      return caller;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string StackFrame::trust_text() const {
  switch (trust) {
    case FrameTrust::context: return "context";
    case FrameTrust::cfi: return "cfi";
    case FrameTrust::frame_pointer: return "frame pointer";
    case FrameTrust::scan: return "scan";
  }
  return "unknown";
}

std::string StackFrame::debug_text(const std::vector<DumpModule>& modules) const {
  // Indexed by the enum's numeric value, so the order must match FrameTrust.
  static constexpr const char* names[] = {"Context", "Cfi", "FramePointer", "Scan"};
  const std::string module_text = module ? fmt::format("Some(\"{}\")", shown_module_name(modules[*module])) : "None";
  const std::string function_text = function ? fmt::format("Some(\"{}\")", escaped_outside_text(*function)) : "None";
  return fmt::format("StackFrame {{ trust: {}, instruction: {:#x}, module: {}, function: {}, offset: {:#x} }}",
                     names[static_cast<int>(trust)], instruction, module_text, function_text, offset);
}

std::string StackFrame::brief_text(const std::vector<DumpModule>& modules) const {
  if (!module) return fmt::format("{:#x}", instruction);
  if (!function) return fmt::format("{} + {:#x}", shown_module_name(modules[*module]), offset);
  return fmt::format("{}!{} + {:#x}", shown_module_name(modules[*module]), escaped_outside_text(*function), offset);
}

std::vector<StackFrame> walk_stack(const ContextAmd64& context, const MemoryRegion* stack,
                                   const std::vector<DumpModule>& modules, SymbolProvider& symbols) {
  std::vector<StackFrame> frames;
  Registers registers = registers_of(context);
  frames.push_back(frame_of(registers, FrameTrust::context, modules, symbols));
  while (frames.size() < max_walk_frames) {
    // This reference points into `frames` and is invalid after the push_back below; it is taken
    // anew on each round.
    const StackFrame& frame = frames.back();
    std::optional<Registers> caller;
    FrameTrust trust = FrameTrust::cfi;
    // Methods run from the most to the least reliable, and an implausible result counts as none.
    // by_scan needs no plausibility check, since it accepts only nonzero addresses inside a module
    // and sets $rsp above the slot it read.
    if (auto found = by_cfi(frame, registers, modules, symbols, stack); found && plausible_caller(*found, registers, modules)) {
      caller = found;
    } else if (auto entered = at_function_entry(frame, registers, stack); entered && plausible_caller(*entered, registers, modules)) {
      caller = entered;
      trust = FrameTrust::frame_pointer;
    } else if (auto chained = by_frame_pointer(registers, stack); chained && plausible_caller(*chained, registers, modules)) {
      caller = chained;
      trust = FrameTrust::frame_pointer;
    } else if (auto scanned = by_scan(registers, stack, modules, frames.size() == 1); scanned) {
      caller = scanned;
      trust = FrameTrust::scan;
    }
    if (!caller || (*caller)["$rip"] == 0 || (*caller)["$rsp"] <= registers["$rsp"]) break;
    // The word just below the new $rsp is where a call leaves its return address; once it lies
    // outside the captured memory, the walk has nothing left to read.
    if (stack == nullptr || !stack->contains((*caller)["$rsp"] - 8, 8)) break;
    // Replaced only after the checks above, which compare against the callee's values.
    registers = std::move(*caller);
    frames.push_back(frame_of(registers, trust, modules, symbols));
  }
  return frames;
}

}  // namespace nimbo_shared_byte_dance::crash_minidump
