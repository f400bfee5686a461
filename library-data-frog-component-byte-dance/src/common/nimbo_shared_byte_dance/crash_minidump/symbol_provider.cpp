/*
 * Supplies function names and call-frame rules for the modules of a dump, with addresses relative
 * to the module's load base. SymbolProvider::symbols_for tries the module's own ELF file first, if
 * allowed, then .sym text files in its directories, and caches the result. Both sources end up as
 * a ModuleSymbols whose lists sort_symbols must order before function_at or cfi_rules_at search
 * them. write_symbol_file produces the same text format and folder layout that the lookup reads
 * back.
 */
#include "nimbo_shared_byte_dance/crash_minidump/symbol_provider.hpp"

#include "nimbo_shared_byte_dance/crash_minidump/eh_frame_cfi.hpp"

#include "crossed_shared_zoviviroz/crossed_system_log/elf_file.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace nimbo_shared_byte_dance::crash_minidump {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_system_log::ElfFile;
using crossed_shared_zoviviroz::crossed_system_log::ElfFunctionSymbol;
using crossed_shared_zoviviroz::crossed_system_log::ElfSection;
using crossed_shared_zoviviroz::crossed_system_log::readable_function_name;
using crossed_shared_zoviviroz::crossed_system_trait::escaped_outside_text;

std::unexpected<CrateError> failure(std::string_view text) { return std::unexpected(CrateError::from_str(text)); }

// Module and symbol files named by a dump: only regular files of a sane size are read, so a
// hostile path (a device, a pipe) cannot hang the reader.
constexpr std::uintmax_t max_symbol_source_size = std::uintmax_t{2} << 30;

CrateResult<std::vector<char>> read_whole(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || std::filesystem::file_size(path, error) > max_symbol_source_size || error) {
    return failure("not a readable regular file: " + path);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure("cannot open " + path);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// FUNC symbols of .symtab, else of .dynsym, relative to the load base.
std::vector<FunctionSymbol> elf_functions(const ElfFile& file) {
  // The dynamic table is used only when the full one yields no function, so the two are not mixed
  // and functions found in both are not listed twice.
  for (const std::uint32_t wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
    std::vector<FunctionSymbol> result;
    for (const auto& table : file.sections()) {
      // `link` is the index of the string table holding the names; it comes from the file and must
      // be in range before it is used as an index.
      if (table.type != wanted || table.entry_size != sizeof(Elf64_Sym) || table.link >= file.sections().size()) continue;
      auto names = file.section_bytes(file.sections()[table.link], max_symbol_source_size);
      if (!names) continue;
      (void)file.for_each_function(table, [&](const ElfFunctionSymbol& symbol) {
        if (symbol.name_offset >= names->size()) return;
        const char* name = reinterpret_cast<const char*>(names->data()) + symbol.name_offset;
        // strnlen returns the whole remaining length when no terminator is found. Such a name is
        // dropped, because reading it as a C string would run past the section.
        if (strnlen(name, names->size() - symbol.name_offset) == names->size() - symbol.name_offset) return;
        result.push_back({symbol.address - file.load_bias(), symbol.size, readable_function_name(name)});
      });
    }
    if (!result.empty()) return result;
  }
  return {};
}

// The call-frame rules of .eh_frame, base-relative.
std::vector<CfiRange> elf_cfi(const ElfFile& file) {
  const ElfSection* section = file.section(".eh_frame");
  // A section of type SHT_NOBITS, as debug-only ELF files have, keeps its header but holds no
  // bytes to decode.
  if (section == nullptr || section->type != SHT_PROGBITS) return {};
  auto bytes = file.section_bytes(*section, max_symbol_source_size);
  if (!bytes) return {};
  return cfi_from_eh_frame(*bytes, section->address, file.load_bias());
}

// The binary searches need ascending addresses. A stable sort keeps equal addresses in their
// source order, and the lookups then pick the last of them.
void sort_symbols(ModuleSymbols& symbols) {
  std::stable_sort(symbols.functions.begin(), symbols.functions.end(),
                   [](const auto& a, const auto& b) { return a.address < b.address; });
  std::stable_sort(symbols.cfi.begin(), symbols.cfi.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
}

std::optional<std::uint64_t> hex_number(std::string_view text) {
  // Sixteen hex digits are exactly 64 bits, so the accumulation below cannot overflow.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) >= 'a' && std::tolower(c) <= 'f') ? std::tolower(c) - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// The last field takes the rest of the line with its spaces. "1000 20 0 f(int, char)" with limit 4
// gives "1000", "20", "0" and "f(int, char)". Two spaces in a row produce an empty field, which
// hex_number rejects where a number is expected.
std::vector<std::string_view> split_fields(std::string_view line, std::size_t limit) {
  std::vector<std::string_view> fields;
  while (!line.empty() && fields.size() + 1 < limit) {
    const auto space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return fields;
    line.remove_prefix(space + 1);
  }
  if (!line.empty()) fields.push_back(line);
  return fields;
}

// "FUNC [m] address size params name" and "PUBLIC [m] address params name".
std::optional<FunctionSymbol> parse_function(std::string_view rest, bool is_public) {
  if (rest.starts_with("m ")) rest.remove_prefix(2);
  const auto fields = split_fields(rest, is_public ? 3 : 4);
  if (fields.size() != (is_public ? 3U : 4U)) return std::nullopt;
  const auto address = hex_number(fields[0]);
  // PUBLIC records have no size; the 0 stored here makes function_at treat the symbol as reaching
  // up to the next one.
  const auto size = is_public ? std::optional<std::uint64_t>(0) : hex_number(fields[1]);
  if (!address || !size) return std::nullopt;
  return FunctionSymbol{*address, *size, std::string(fields.back())};
}

}  // namespace

const FunctionSymbol* ModuleSymbols::function_at(std::uint64_t address) const {
  // Finds the first symbol beyond the address; the one before it is the last that starts at or
  // below. With functions at 0x1000 (size 0x20) and 0x2000 (size 0), 0x1010 finds the first,
  // 0x1020 finds none and 0x2500 finds the second.
  auto after = std::upper_bound(functions.begin(), functions.end(), address,
                                [](std::uint64_t value, const FunctionSymbol& symbol) { return value < symbol.address; });
  if (after == functions.begin()) return nullptr;
  const FunctionSymbol& candidate = *std::prev(after);
  if (candidate.size != 0 && address - candidate.address >= candidate.size) return nullptr;
  return &candidate;
}

std::optional<std::string> ModuleSymbols::cfi_rules_at(std::uint64_t address) const {
  auto after = std::upper_bound(cfi.begin(), cfi.end(), address,
                                [](std::uint64_t value, const CfiRange& range) { return value < range.address; });
  if (after == cfi.begin()) return std::nullopt;
  const CfiRange& range = *std::prev(after);
  // Unlike in function_at, a size of 0 covers no address here.
  if (address - range.address >= range.size) return std::nullopt;
  std::string rules = range.init_rules;
  // Collects each change that has taken effect by `address`; stopping at the first later one
  // relies on ascending order. If the range starts at 0x1000 and a change is listed at 0x1001,
  // address 0x1000 gets the initial rules alone and 0x1001 gets both, with the change last so that
  // it overrides.
  for (const auto& [at, delta] : range.delta_rules) {
    if (at > address) break;
    rules += " " + delta;
  }
  return rules;
}

// A malformed FUNC, PUBLIC or STACK CFI record rejects the whole text, while unknown record types
// are passed over.
CrateResult<ModuleSymbols> parse_symbol_file(std::string_view text) {
  ModuleSymbols symbols;
  std::size_t line_number = 0;
  bool saw_module = false;
  for (std::size_t begin = 0; begin < text.size();) {
    auto end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("MODULE ")) {
      saw_module = true;
    } else if (line.starts_with("FUNC ") || line.starts_with("PUBLIC ")) {
      const bool is_public = line.starts_with("PUBLIC ");
      auto function = parse_function(line.substr(is_public ? 7 : 5), is_public);
      if (!function) return failure(fmt::format("bad symbol record at line {}", line_number));
      symbols.functions.push_back(std::move(*function));
    } else if (line.starts_with("STACK CFI INIT ")) {
      // The limit of 3 keeps the rule text, which contains spaces, together as one field.
      const auto fields = split_fields(line.substr(15), 3);
      const auto address = fields.size() == 3 ? hex_number(fields[0]) : std::nullopt;
      const auto size = fields.size() == 3 ? hex_number(fields[1]) : std::nullopt;
      if (!address || !size) return failure(fmt::format("bad CFI record at line {}", line_number));
      symbols.cfi.push_back({*address, *size, std::string(fields[2]), {}});
    } else if (line.starts_with("STACK CFI ")) {
      // This prefix also matches INIT lines, so their branch has to come first.
      const auto fields = split_fields(line.substr(10), 2);
      const auto address = fields.size() == 2 ? hex_number(fields[0]) : std::nullopt;
      // A change belongs to the most recent INIT record and is invalid without one. The ranges
      // must therefore stay in file order until parsing ends, which is why sorting comes last.
      if (!address || symbols.cfi.empty()) return failure(fmt::format("bad CFI record at line {}", line_number));
      symbols.cfi.back().delta_rules[*address] = std::string(fields[1]);
    }
    // INFO, FILE, line records and STACK WIN records carry nothing the walker uses.
  }
  if (!saw_module) return failure("symbol file without MODULE record");
  sort_symbols(symbols);
  return symbols;
}

CrateResult<std::vector<std::uint8_t>> read_elf_build_id(const std::string& path) {
  auto file = ElfFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return file->build_id();
}

CrateResult<ModuleSymbols> read_elf_symbols(const std::string& path, const std::vector<std::uint8_t>& build_id) {
  auto file = ElfFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // An empty build-id cannot prove that the file is the one that was loaded, so it is refused like
  // a differing one.
  if (build_id.empty() || file->build_id() != build_id) return failure("build-id differs from the dump's: " + path);
  ModuleSymbols symbols{"module file", elf_functions(*file), elf_cfi(*file)};
  sort_symbols(symbols);
  return symbols;
}

CrateResult<std::string> write_symbol_file(const std::string& elf_path, const std::string& directory) {
  auto file = ElfFile::open(elf_path);
  if (!file) return std::unexpected(std::move(file.error()));
  // Serves only to derive the file name and ids, so that the folder and the MODULE line use the
  // same forms as symbols_for.
  const DumpModule module{0, 0, elf_path, file->build_id()};
  const std::string folder = fmt::format("{}/{}/{}", directory, module.file_name(), module.debug_id());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return failure("create_directories error: " + error.message());
  std::ostringstream text;
  // Names from the file are escaped: a line break in one would add records of its own.
  text << "MODULE Linux x86_64 " << module.debug_id() << ' ' << escaped_outside_text(module.file_name()) << '\n';
  text << "INFO CODE_ID " << module.code_id() << '\n';
  auto functions = elf_functions(*file);
  std::sort(functions.begin(), functions.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  for (const auto& function : functions) text << fmt::format("FUNC {:x} {:x} 0 {}\n", function.address, function.size, escaped_outside_text(function.name));
  for (const auto& range : elf_cfi(*file)) {
    // The INIT line must precede its changes, since parse_symbol_file attaches them to the latest
    // INIT.
    text << fmt::format("STACK CFI INIT {:x} {:x} {}\n", range.address, range.size, range.init_rules);
    for (const auto& [address, rules] : range.delta_rules) text << fmt::format("STACK CFI {:x} {}\n", address, rules);
  }
  const std::string path = fmt::format("{}/{}.sym", folder, module.file_name());
  std::ofstream out(path, std::ios::trunc);
  out << text.str();
  if (!out) return failure("cannot write " + path);
  return path;
}

const ModuleSymbols* SymbolProvider::symbols_for(const DumpModule& module) {
  // The path is part of the key because the module file is read from it: the same code id at two
  // paths may succeed at one and fail at the other.
  const std::string key = module.code_id() + "|" + module.path;
  if (auto found = m_cache.find(key); found != m_cache.end()) return found->second.get();
  std::unique_ptr<ModuleSymbols> symbols;
  // With module files turned off, an empty error takes the same branch as a failed read and leads
  // to the directories.
  auto from_module = m_module_files ? read_elf_symbols(module.path, module.build_id) : std::unexpected(CrateError());
  if (from_module) {
    symbols = std::make_unique<ModuleSymbols>(std::move(*from_module));
  } else {
    // Directories are tried in order and the first file that both reads and parses is used; a
    // missing or malformed one just passes the search on.
    for (const auto& directory : m_directories) {
      const std::string path = fmt::format("{}/{}/{}/{}.sym", directory, module.file_name(), module.debug_id(), module.file_name());
      auto text = read_whole(path);
      if (!text) continue;
      auto parsed = parse_symbol_file(std::string_view(text->data(), text->size()));
      if (!parsed) continue;
      parsed->source = path;
      symbols = std::make_unique<ModuleSymbols>(std::move(*parsed));
      break;
    }
  }
  // A null result is cached too, so a module without symbols is searched for only once. The
  // unique_ptr keeps the symbols at a fixed address, so pointers handed out earlier survive the
  // cache's growth.
  return (m_cache[key] = std::move(symbols)).get();
}

}  // namespace nimbo_shared_byte_dance::crash_minidump
