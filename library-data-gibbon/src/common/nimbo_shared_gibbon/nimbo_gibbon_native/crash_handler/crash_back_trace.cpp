/*
 * Records return addresses and turns them into text in two independent ways. On the crash path,
 * the addresses are captured into a caller's span and printed with the file and offset found in
 * the process's memory map, with the working data kept on the stack and in the caller's scratch
 * memory. Later the same addresses can be named from a minidump, using ordinary strings and
 * vectors. The raw addresses are the link between both ways, so a frame keeps the same number in
 * either text.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/crash_back_trace.hpp"

#include <execinfo.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "nimbo_shared_byte_dance/crash_minidump/minidump_reader.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/process_maps.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/stack_walker.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/symbol_provider.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/raw_text.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler {
namespace {

namespace crash_minidump = nimbo_shared_byte_dance::crash_minidump;

constexpr std::size_t maps_text_limit = 1024 * 1024;
constexpr std::size_t max_frames = 256;

}  // namespace

void CrashBackTrace::prepare() {
  void* frames[4];
  (void)backtrace(frames, 4);
}

std::size_t CrashBackTrace::capture(std::span<std::uint64_t> frames) noexcept {
  // A stack buffer bounds the capture: a span longer than 256 gets at most 256 entries, and a
  // shorter one gets no more than it can hold.
  void* addresses[max_frames];
  const int count = backtrace(addresses, static_cast<int>(std::min(frames.size(), max_frames)));
  for (int at = 0; at < count; ++at) frames[static_cast<std::size_t>(at)] = reinterpret_cast<std::uint64_t>(addresses[at]);
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

void CrashBackTrace::write_lines(std::span<const std::uint64_t> frames, std::span<std::uint8_t> scratch, int maps_fd,
                                 void (*write_line)(const char*, std::size_t)) noexcept {
  std::size_t mapping_count = 0;
  crash_minidump::Mapping* mappings = nullptr;
  // The maps text takes half of the scratch memory, at most 1 MiB, and the mapping table gets the
  // rest. With 4 MiB of scratch, the text may fill 1 MiB and the table 3 MiB.
  const std::size_t text_size = std::min(scratch.size() / 2, maps_text_limit);
  auto* text = reinterpret_cast<char*>(scratch.data());
  const std::size_t maps_size = crash_minidump::read_from_start(maps_fd, text, text_size);
  // Rounds up to the alignment of Mapping, since the table is built in raw bytes. With an
  // alignment of 8, a text size of 1001 puts the table at 1008.
  const std::size_t table_at = (text_size + alignof(crash_minidump::Mapping) - 1) & ~(alignof(crash_minidump::Mapping) - 1);
  if (maps_size > 0 && table_at < scratch.size()) {
    mappings = reinterpret_cast<crash_minidump::Mapping*>(scratch.data() + table_at);
    mapping_count = crash_minidump::parse_maps(text, maps_size, mappings, (scratch.size() - table_at) / sizeof(crash_minidump::Mapping));
  }
  for (std::size_t at = 0; at < frames.size(); ++at) {
    RawText line;
    line.add("#").add(at).add(" ").add_hex(frames[at]);
    if (const crash_minidump::Mapping* mapping = crash_minidump::mapping_of(frames[at], mappings, mapping_count);
        mapping != nullptr && mapping->path.size != 0) {
      line.add(" ").add(mapping->path.data, mapping->path.size).add(" + ");
      line.add_hex(frames[at] - crash_minidump::module_base_of(*mapping, mappings, mapping_count));
    }
    line.add("\n");
    write_line(line.data(), line.size());
  }
}

std::string CrashBackTrace::named_lines(std::span<const std::uint64_t> frames, std::span<const std::uint8_t> dump) {
  auto file = crash_minidump::MinidumpFile::from_bytes(dump);
  std::vector<crash_minidump::DumpModule> modules;
  // A dump that cannot be read leaves the module list empty, so each frame still gets a line with
  // its number and address.
  if (file) modules = file->module_list().value_or(std::vector<crash_minidump::DumpModule>{});
  crash_minidump::SymbolProvider symbols({});
  std::string text;
  for (std::size_t at = 0; at < frames.size(); ++at) {
    text += fmt::format("#{} {:#x}", at, frames[at]);
    const auto module = std::find_if(modules.begin(), modules.end(), [&](const auto& candidate) { return candidate.contains(frames[at]); });
    if (module != modules.end()) {
      // A return address: the call is the byte before it.
      crash_minidump::StackFrame frame;
      frame.instruction = frames[at];
      frame.module = static_cast<std::size_t>(module - modules.begin());
      frame.offset = frames[at] - module->base;
      const auto* found = symbols.symbols_for(*module);
      // Looking up the byte before keeps a call at the very end of a function from being named
      // after the next one. For a function at 0x100 that ends at 0x120, return address offset
      // 0x120 is looked up as 0x11f and shown as + 0x20. The check for a positive offset keeps the
      // subtraction from wrapping at the module base.
      if (const auto* function = found != nullptr && frame.offset > 0 ? found->function_at(frame.offset - 1) : nullptr) {
        frame.function = function->name;
        // From here the offset counts from the function's start; without a known function it stays
        // relative to the module base.
        frame.offset -= function->address;
      }
      // As the dump reader shows a frame, its names escaped.
      text += " " + frame.brief_text(modules);
    }
    text += "\n";
  }
  return text;
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler
