#include "nimbo_shared_byte_dance/crash_minidump/symbol_provider.hpp"

#include "nimbo_shared_byte_dance/crash_minidump/eh_frame_cfi.hpp"

#include <cxxabi.h>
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

std::unexpected<CrateError> failure(std::string_view text) { return std::unexpected(CrateError::from_str(text)); }

std::string demangled(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return name;
  std::string result(text);
  std::free(text);
  return result;
}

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

// An ELF file held in memory; every table is checked against the file size.
class ElfImage {
 public:
  static CrateResult<ElfImage> from_file(const std::string& path) {
    auto bytes = read_whole(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    ElfImage image(std::move(*bytes));
    if (image.m_bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.m_bytes.data(), ELFMAG, SELFMAG) != 0 ||
        image.m_bytes[EI_CLASS] != ELFCLASS64) {
      return failure("not a 64-bit ELF file: " + path);
    }
    std::memcpy(&image.m_header, image.m_bytes.data(), sizeof image.m_header);
    if (image.m_header.e_shentsize != sizeof(Elf64_Shdr) ||
        !image.inside(image.m_header.e_shoff, std::uint64_t{image.m_header.e_shnum} * sizeof(Elf64_Shdr))) {
      return failure("bad section table: " + path);
    }
    return image;
  }

  std::vector<Elf64_Shdr> sections() const {
    std::vector<Elf64_Shdr> result(m_header.e_shnum);
    if (!result.empty()) std::memcpy(result.data(), m_bytes.data() + m_header.e_shoff, result.size() * sizeof(Elf64_Shdr));
    return result;
  }
  bool inside(std::uint64_t offset, std::uint64_t size) const {
    return offset <= m_bytes.size() && size <= m_bytes.size() - offset;
  }
  const char* at(std::uint64_t offset) const { return m_bytes.data() + offset; }

  // The lowest PT_LOAD address, page-aligned: symbol values minus this are base-relative.
  std::uint64_t load_bias() const {
    std::uint64_t lowest = 0;
    bool found = false;
    if (m_header.e_phentsize != sizeof(Elf64_Phdr) || !inside(m_header.e_phoff, std::uint64_t{m_header.e_phnum} * sizeof(Elf64_Phdr))) return 0;
    for (std::size_t index = 0; index < m_header.e_phnum; ++index) {
      Elf64_Phdr header{};
      std::memcpy(&header, m_bytes.data() + m_header.e_phoff + index * sizeof header, sizeof header);
      if (header.p_type != PT_LOAD) continue;
      const std::uint64_t page = header.p_vaddr & ~std::uint64_t{0xFFF};
      lowest = found ? std::min(lowest, page) : page;
      found = true;
    }
    return lowest;
  }

  std::vector<std::uint8_t> build_id() const {
    for (const auto& section : sections()) {
      if (section.sh_type != SHT_NOTE || !inside(section.sh_offset, section.sh_size)) continue;
      for (std::uint64_t offset = 0; offset + sizeof(Elf64_Nhdr) <= section.sh_size;) {
        Elf64_Nhdr note{};
        std::memcpy(&note, at(section.sh_offset + offset), sizeof note);
        const std::uint64_t name_at = offset + sizeof note;
        const std::uint64_t desc_at = name_at + ((std::uint64_t{note.n_namesz} + 3) & ~std::uint64_t{3});
        const std::uint64_t next = desc_at + ((std::uint64_t{note.n_descsz} + 3) & ~std::uint64_t{3});
        if (next > section.sh_size) break;
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(at(section.sh_offset + name_at), "GNU", 4) == 0) {
          const auto* first = reinterpret_cast<const std::uint8_t*>(at(section.sh_offset + desc_at));
          return {first, first + note.n_descsz};
        }
        offset = next;
      }
    }
    return {};
  }

  // The call-frame rules of .eh_frame, base-relative.
  std::vector<CfiRange> cfi() const {
    const auto all = sections();
    if (m_header.e_shstrndx >= all.size()) return {};
    const auto& names = all[m_header.e_shstrndx];
    if (!inside(names.sh_offset, names.sh_size)) return {};
    for (const auto& section : all) {
      if (section.sh_type != SHT_PROGBITS || section.sh_name >= names.sh_size || !inside(section.sh_offset, section.sh_size)) continue;
      const char* name = at(names.sh_offset + section.sh_name);
      if (strnlen(name, names.sh_size - section.sh_name) != 9 || std::memcmp(name, ".eh_frame", 9) != 0) continue;
      const auto* first = reinterpret_cast<const std::uint8_t*>(at(section.sh_offset));
      return cfi_from_eh_frame({first, section.sh_size}, section.sh_addr, load_bias());
    }
    return {};
  }

  std::vector<FunctionSymbol> functions() const {
    const auto all = sections();
    const std::uint64_t bias = load_bias();
    for (const std::uint32_t wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
      std::vector<FunctionSymbol> result;
      for (const auto& section : all) {
        if (section.sh_type != wanted || section.sh_entsize != sizeof(Elf64_Sym) || section.sh_link >= all.size()) continue;
        const auto& strings = all[section.sh_link];
        if (!inside(section.sh_offset, section.sh_size) || !inside(strings.sh_offset, strings.sh_size)) continue;
        for (std::uint64_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym)) {
          Elf64_Sym symbol{};
          std::memcpy(&symbol, at(section.sh_offset + offset), sizeof symbol);
          if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 || symbol.st_name >= strings.sh_size) continue;
          const char* name = at(strings.sh_offset + symbol.st_name);
          const std::size_t length = strnlen(name, strings.sh_size - symbol.st_name);
          if (length == strings.sh_size - symbol.st_name) continue;
          result.push_back({symbol.st_value - bias, symbol.st_size, demangled(name)});
        }
      }
      if (!result.empty()) return result;
    }
    return {};
  }

 private:
  explicit ElfImage(std::vector<char> bytes) : m_bytes(std::move(bytes)) {}
  std::vector<char> m_bytes;
  Elf64_Ehdr m_header{};
};

void sort_symbols(ModuleSymbols& symbols) {
  std::stable_sort(symbols.functions.begin(), symbols.functions.end(),
                   [](const auto& a, const auto& b) { return a.address < b.address; });
  std::stable_sort(symbols.cfi.begin(), symbols.cfi.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
}

std::optional<std::uint64_t> hex_number(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) >= 'a' && std::tolower(c) <= 'f') ? std::tolower(c) - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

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
  const auto size = is_public ? std::optional<std::uint64_t>(0) : hex_number(fields[1]);
  if (!address || !size) return std::nullopt;
  return FunctionSymbol{*address, *size, std::string(fields.back())};
}

}  // namespace

const FunctionSymbol* ModuleSymbols::function_at(std::uint64_t address) const {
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
  if (address - range.address >= range.size) return std::nullopt;
  std::string rules = range.init_rules;
  for (const auto& [at, delta] : range.delta_rules) {
    if (at > address) break;
    rules += " " + delta;
  }
  return rules;
}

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
      const auto fields = split_fields(line.substr(15), 3);
      const auto address = fields.size() == 3 ? hex_number(fields[0]) : std::nullopt;
      const auto size = fields.size() == 3 ? hex_number(fields[1]) : std::nullopt;
      if (!address || !size) return failure(fmt::format("bad CFI record at line {}", line_number));
      symbols.cfi.push_back({*address, *size, std::string(fields[2]), {}});
    } else if (line.starts_with("STACK CFI ")) {
      const auto fields = split_fields(line.substr(10), 2);
      const auto address = fields.size() == 2 ? hex_number(fields[0]) : std::nullopt;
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
  auto image = ElfImage::from_file(path);
  if (!image) return std::unexpected(std::move(image.error()));
  return image->build_id();
}

CrateResult<ModuleSymbols> read_elf_symbols(const std::string& path, const std::vector<std::uint8_t>& build_id) {
  auto image = ElfImage::from_file(path);
  if (!image) return std::unexpected(std::move(image.error()));
  if (build_id.empty() || image->build_id() != build_id) return failure("build-id differs from the dump's: " + path);
  ModuleSymbols symbols{"module file", image->functions(), image->cfi()};
  sort_symbols(symbols);
  return symbols;
}

CrateResult<std::string> write_symbol_file(const std::string& elf_path, const std::string& directory) {
  auto image = ElfImage::from_file(elf_path);
  if (!image) return std::unexpected(std::move(image.error()));
  const DumpModule module{0, 0, elf_path, image->build_id()};
  const std::string folder = fmt::format("{}/{}/{}", directory, module.file_name(), module.debug_id());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return failure("create_directories error: " + error.message());
  std::ostringstream text;
  text << "MODULE Linux x86_64 " << module.debug_id() << ' ' << module.file_name() << '\n';
  text << "INFO CODE_ID " << module.code_id() << '\n';
  auto functions = image->functions();
  std::sort(functions.begin(), functions.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  for (const auto& function : functions) text << fmt::format("FUNC {:x} {:x} 0 {}\n", function.address, function.size, function.name);
  for (const auto& range : image->cfi()) {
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
  const std::string key = module.code_id() + "|" + module.path;
  if (auto found = m_cache.find(key); found != m_cache.end()) return found->second.get();
  std::unique_ptr<ModuleSymbols> symbols;
  auto from_module = m_module_files ? read_elf_symbols(module.path, module.build_id) : std::unexpected(CrateError());
  if (from_module) {
    symbols = std::make_unique<ModuleSymbols>(std::move(*from_module));
  } else {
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
  return (m_cache[key] = std::move(symbols)).get();
}

}  // namespace nimbo_shared_byte_dance::crash_minidump
