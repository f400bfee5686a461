#include <dlfcn.h>
#include <elf.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_log/elf_file.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/elf_line_table.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/loaded_module_names.hpp"
#include "nimbo_test/spawned_output.hpp"
#include "support/temp_directory.hpp"

// The bytes this program holds from operator new, now and at most since the last look: what a
// naming allocates, whatever the allocator keeps for itself.
namespace {

std::atomic<std::size_t> heap_now{0};
std::atomic<std::size_t> heap_peak{0};

void* counted(void* block) {
  if (block == nullptr) return nullptr;
  const std::size_t now = heap_now += malloc_usable_size(block);
  for (std::size_t peak = heap_peak; now > peak && !heap_peak.compare_exchange_weak(peak, now);) {
  }
  return block;
}

void* allocated(std::size_t size) {
  void* block = counted(std::malloc(size == 0 ? 1 : size));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void released(void* block) noexcept {
  if (block == nullptr) return;
  heap_now -= malloc_usable_size(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocated(size); }
void* operator new[](std::size_t size) { return allocated(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(std::malloc(size == 0 ? 1 : size)); }
void operator delete(void* block) noexcept { released(block); }
void operator delete[](void* block) noexcept { released(block); }
void operator delete(void* block, std::size_t) noexcept { released(block); }
void operator delete[](void* block, std::size_t) noexcept { released(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { released(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { released(block); }

namespace {

namespace fs = std::filesystem;
using crossed_shared_zoviviroz::crossed_system_log::ByteSource;
using crossed_shared_zoviviroz::crossed_system_log::CodeLocation;
using crossed_shared_zoviviroz::crossed_system_log::CrateError;
using crossed_shared_zoviviroz::crossed_system_log::CrateResult;
using crossed_shared_zoviviroz::crossed_system_log::ElfFile;
using crossed_shared_zoviviroz::crossed_system_log::LineTableText;
using crossed_shared_zoviviroz::crossed_system_log::LoadedModuleNames;
using crossed_shared_zoviviroz::crossed_system_log::match_line_table;
using crossed_shared_zoviviroz::crossed_system_log::source_lines;

std::string bin_directory() {
  const char* bin = std::getenv("NIMBO_BIN_DIR");
  return bin ? bin : fs::read_symlink("/proc/self/exe").parent_path().string();
}

// A line table of the fuzz corpus: four addresses, then the .debug_line section of a library.
std::vector<std::uint8_t> corpus_table(const std::string& name) {
  const char* source = std::getenv("NIMBO_SOURCE_DIR");
  const std::string path = std::string(source ? source : ".") + "/library-data-zoviviroz/fuzz/corpus/line_table/" + name;
  const std::string bytes = nimbo_test::read_text_file(path);
  return bytes.size() < 32 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(bytes.begin() + 32, bytes.end());
}

ByteSource from_memory(std::span<const std::uint8_t>& left) {
  return [&left](std::span<std::uint8_t> out) -> CrateResult<std::size_t> {
    const std::size_t now = std::min(out.size(), left.size());
    std::memcpy(out.data(), left.data(), now);
    left = left.subspan(now);
    return now;
  };
}

TEST(ElfLineTable, EachAddressGetsTheRowThatCoversIt) {
  struct Case {
    const char* table;
    std::uint64_t address;
    bool found;
    int line;
    // The file's name: its text, or its offset in .debug_line_str.
    LineTableText file;
    LineTableText directory;
  };
  using Kind = LineTableText::Kind;
  // DWARF 5 (GCC 12's own) names its files in .debug_line_str; DWARF 4 in the table itself.
  const Case cases[] = {
      {"call-through-module", 0x1100, true, 3, {Kind::line_strings, {}, 0x21}, {Kind::line_strings, {}, 0x3f}},
      {"call-through-module", 0x1108, true, 3, {Kind::line_strings, {}, 0x21}, {Kind::line_strings, {}, 0x3f}},
      {"call-through-module", 0x110c, true, 7, {Kind::line_strings, {}, 0x21}, {Kind::line_strings, {}, 0x3f}},
      {"call-through-module", 0x110e, false, 0, {}, {}},
      // An inline name comes as its offset in the table.
      {"dwarf-4", 0x1109, true, 2, {Kind::line_table, {}, 0x1d}, {}},
      {"dwarf-4", 0x110c, true, 3, {Kind::line_table, {}, 0x1d}, {}},
      {"dwarf-4", 0x1115, true, 4, {Kind::line_table, {}, 0x1d}, {}},
      {"dwarf-4", 0x1108, false, 0, {}, {}},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> table = corpus_table(c.table);
    ASSERT_FALSE(table.empty()) << c.table;
    std::span<const std::uint8_t> left(table);
    const std::uint64_t addresses[] = {c.address};
    const auto matches = match_line_table(from_memory(left), addresses);
    ASSERT_TRUE(matches) << matches.error();
    ASSERT_EQ(matches->size(), 1U);
    const auto& match = matches->front();
    const std::string where = std::string(c.table) + " " + std::to_string(c.address);
    EXPECT_EQ(match.found, c.found) << where;
    EXPECT_EQ(match.line, c.line) << where;
    EXPECT_EQ(match.file.kind, c.file.kind) << where;
    EXPECT_EQ(match.file.text, c.file.text) << where;
    EXPECT_EQ(match.file.offset, c.file.offset) << where;
    EXPECT_EQ(match.directory.kind, c.directory.kind) << where;
    EXPECT_EQ(match.directory.offset, c.directory.offset) << where;
  }
}

// Cut anywhere, a table gives no row it does not hold whole: what it finds, it finds as the whole
// table has it.
TEST(ElfLineTable, ATableCutShortFindsOnlyWhatTheWholeTableHolds) {
  for (const char* name : {"call-through-module", "dwarf-4"}) {
    const std::vector<std::uint8_t> whole = corpus_table(name);
    ASSERT_FALSE(whole.empty()) << name;
    const std::uint64_t addresses[] = {0x1100, 0x1108, 0x1109, 0x110c, 0x1115};
    std::span<const std::uint8_t> all(whole);
    const auto expected = match_line_table(from_memory(all), addresses);
    ASSERT_TRUE(expected);
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      std::span<const std::uint8_t> left(whole.data(), cut);
      const auto matches = match_line_table(from_memory(left), addresses);
      ASSERT_TRUE(matches) << name << " cut at " << cut;
      for (std::size_t i = 0; i < std::size(addresses); ++i) {
        const auto& match = (*matches)[i];
        if (!match.found) continue;
        EXPECT_EQ(match.line, (*expected)[i].line) << name << " cut at " << cut;
        EXPECT_EQ(match.file.offset, (*expected)[i].file.offset) << name << " cut at " << cut;
        EXPECT_EQ(match.file.text, (*expected)[i].file.text) << name << " cut at " << cut;
      }
    }
  }
}

TEST(ElfLineTable, ASourceThatFailsEndsThePassWithItsError) {
  const ByteSource failing = [](std::span<std::uint8_t>) -> CrateResult<std::size_t> {
    return std::unexpected(CrateError::from_str("read failed on purpose"));
  };
  const std::uint64_t addresses[] = {0x1000};
  const auto matches = match_line_table(failing, addresses);
  ASSERT_FALSE(matches);
  EXPECT_NE(matches.error().to_string().find("read failed on purpose"), std::string::npos);
}

// The file names of test-support/line-name-modules' tail_merged_names.c.
const std::string cut_filler(3000, 'x');
const std::string cut_long_name = "long_" + cut_filler + cut_filler + "_cut_tail.h";

// Whether `file` ends in `name` as its last elements (the directory in front comes from where it
// was built).
bool names_file(const std::string& file, const std::string& name) {
  return file == name || (file.size() > name.size() && file.ends_with("/" + name));
}

// Two names, one the other's tail, are stored once by the linker in DWARF 5 (.debug_line_str) and
// twice, inline, in DWARF 4; a longer name than the reader keeps has a tail of its own. Named in
// one call, each function keeps its own file and line.
TEST(ElfLineTable, NamesThatEndOneAnotherEachKeepTheirFileAndLine) {
  struct Function {
    const char* symbol;
    std::string file;
    int line;
  };
  const Function functions[] = {
      {"tail_merged_long_name", "tail-dir/use_tail_merged_name.h", 10},
      {"tail_merged_short_name", "tail_merged_name.h", 20},
      // Cut at the reader's limit.
      {"tail_merged_cut_long_name", cut_long_name.substr(0, 4096), 30},
      {"tail_merged_cut_short_name", cut_filler + "_cut_tail.h", 40},
  };
  for (const char* module : {"libtail-merged-names-dwarf4.so", "libtail-merged-names-dwarf5.so"}) {
    void* library = ::dlopen((bin_directory() + "/" + module).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    std::vector<std::uintptr_t> addresses;
    for (const auto& function : functions) {
      void* address = ::dlsym(library, function.symbol);
      ASSERT_NE(address, nullptr) << module << " " << function.symbol;
      addresses.push_back(reinterpret_cast<std::uintptr_t>(address));
    }
    const std::vector<CodeLocation> located = LoadedModuleNames::locations(addresses);
    for (std::size_t i = 0; i < std::size(functions); ++i) {
      EXPECT_EQ(located[i].function, functions[i].symbol) << module;
      EXPECT_TRUE(names_file(located[i].file, functions[i].file))
          << module << " " << functions[i].symbol << ": " << located[i].file.size() << " bytes ending "
          << located[i].file.substr(located[i].file.size() - std::min<std::size_t>(located[i].file.size(), 30));
      EXPECT_EQ(located[i].line, functions[i].line) << module << " " << functions[i].symbol;
    }
    ::dlclose(library);
  }
}

// Up to `most` of the call instructions in the program's .text, spread over it evenly, as objdump
// disassembles them: the address of each one's last byte, where a back trace's return address
// points, less one.
std::vector<std::uint64_t> call_sites(const std::string& program, std::size_t most) {
  const auto listing = nimbo_test::output_of({NIMBO_OBJDUMP, "-d", "--no-show-raw-insn", "-j", ".text", program});
  if (!listing) return {};
  std::vector<std::uint64_t> sites;
  bool after_call = false;
  std::istringstream lines(*listing);
  // Instruction lines: "  <address>:\t<mnemonic> <operands>".
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(":\t");
    const auto start = line.find_first_not_of(' ');
    if (colon == std::string::npos || start >= colon || line.find_first_not_of("0123456789abcdef", start) != colon) continue;
    const std::uint64_t address = std::stoull(line.substr(start, colon - start), nullptr, 16);
    if (after_call) sites.push_back(address - 1);
    after_call = line.compare(colon + 2, 4, "call") == 0;
  }
  if (sites.size() <= most) return sites;
  std::vector<std::uint64_t> spread;
  for (std::size_t i = 0; i < most; ++i) spread.push_back(sites[i * sites.size() / most]);
  return spread;
}

// "file:line" for each address as binutils' addr2line names it from the program's file ("" where
// it gives no line).
std::vector<std::string> addr2line_lines(const std::string& program, std::span<const std::uint64_t> addresses) {
  std::vector<std::string> argv{NIMBO_ADDR2LINE, "-e", program};
  for (const std::uint64_t address : addresses) argv.push_back(fmt::format("{:#x}", address));
  const auto output = nimbo_test::output_of(argv);
  std::vector<std::string> lines;
  if (!output) return lines;
  std::istringstream text(*output);
  for (std::string line; std::getline(text, line);) {
    line = line.substr(0, line.find(" (discriminator"));
    const bool known = !line.starts_with("??") && !line.ends_with(":0") && !line.ends_with(":?");
    lines.push_back(known ? line : "");
  }
  return lines;
}

// The deliverable whose file name starts so in the build's folder, or "".
std::string built_library(const std::string& start) {
  for (const auto& entry : fs::directory_iterator(bin_directory())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(start) && name.ends_with(".so")) return entry.path().string();
  }
  return {};
}

// A few hundred call sites spread over a deliverable, of those binutils gives a line (the
// outside libraries it holds have none), named in one call, get the file and line that binutils
// gives them (which errs on a few itself).
TEST(ElfLineTable, CallSitesOfADeliverableGetTheLinesAddr2lineGives) {
  const std::string program = built_library("libvezudu-link-");
  ASSERT_FALSE(program.empty()) << "the frame painter is built";
  // A few thousand, which one command line holds.
  const std::vector<std::uint64_t> all_sites = call_sites(program, 4000);
  const std::vector<std::string> all_lines = addr2line_lines(program, all_sites);
  ASSERT_EQ(all_lines.size(), all_sites.size());
  std::vector<std::uint64_t> known_sites;
  std::vector<std::string> known_lines;
  for (std::size_t i = 0; i < all_sites.size(); ++i) {
    if (all_lines[i].empty()) continue;
    known_sites.push_back(all_sites[i]);
    known_lines.push_back(all_lines[i]);
  }
  constexpr std::size_t wanted = 400;
  ASSERT_GE(known_sites.size(), wanted);
  std::vector<std::uint64_t> sites;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < wanted; ++i) {
    sites.push_back(known_sites[i * known_sites.size() / wanted]);
    expected.push_back(known_lines[i * known_sites.size() / wanted]);
  }

  auto file = ElfFile::open(program);
  ASSERT_TRUE(file) << file.error();
  // In the order of the listing: ascending.
  const auto located = source_lines(*file, sites);
  ASSERT_TRUE(located) << located.error();
  std::size_t agreed = 0;
  std::string differences;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const std::string named = (*located)[i].file + ":" + std::to_string((*located)[i].line);
    // A path relative to where it was compiled is given as the table has it; addr2line puts
    // that folder in front.
    if (named == expected[i] || (!named.starts_with("/") && expected[i].ends_with("/" + named))) {
      ++agreed;
    } else {
      differences += fmt::format("{:#x}: {} against {}\n", sites[i], named, expected[i]);
    }
  }
  EXPECT_GE(agreed * 100, wanted * 99) << agreed << " of " << wanted << " agree:\n" << differences;
}

// A .debug_line section made in pieces and deflated on the way, as a linker compresses one.
class DeflatedLineSection {
 public:
  DeflatedLineSection() { deflateInit(&m_stream, Z_BEST_SPEED); }
  DeflatedLineSection(const DeflatedLineSection&) = delete;
  DeflatedLineSection& operator=(const DeflatedLineSection&) = delete;
  ~DeflatedLineSection() { deflateEnd(&m_stream); }

  void add(std::span<const std::uint8_t> bytes) {
    m_size += bytes.size();
    m_stream.next_in = const_cast<std::uint8_t*>(bytes.data());
    m_stream.avail_in = static_cast<uInt>(bytes.size());
    run(Z_NO_FLUSH);
  }
  // The compressed bytes behind their header, once all is added.
  std::vector<std::uint8_t> finish() {
    run(Z_FINISH);
    Elf64_Chdr header{ELFCOMPRESS_ZLIB, 0, m_size, 1};
    std::vector<std::uint8_t> section(sizeof header);
    std::memcpy(section.data(), &header, sizeof header);
    section.insert(section.end(), m_deflated.begin(), m_deflated.end());
    return section;
  }

 private:
  void run(int flush) {
    std::uint8_t piece[64 * 1024];
    do {
      m_stream.next_out = piece;
      m_stream.avail_out = sizeof piece;
      deflate(&m_stream, flush);
      m_deflated.insert(m_deflated.end(), piece, piece + (sizeof piece - m_stream.avail_out));
    } while (m_stream.avail_out == 0);
  }

  z_stream m_stream{};
  std::uint64_t m_size = 0;
  std::vector<std::uint8_t> m_deflated;
};

// Bytes of a line table written to a section, or only counted.
class TableWriter {
 public:
  explicit TableWriter(DeflatedLineSection* section) : m_section(section) {}
  ~TableWriter() { flush(); }

  [[nodiscard]] std::uint64_t size() const { return m_size; }
  void bytes(std::span<const std::uint8_t> bytes) {
    m_size += bytes.size();
    if (m_section == nullptr) return;
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    if (m_buffer.size() >= 64 * 1024) flush();
  }
  void u8(std::uint8_t value) { bytes({&value, 1}); }
  template <typename T>
  void fixed(T value) {
    std::uint8_t out[sizeof value];
    std::memcpy(out, &value, sizeof value);
    bytes(out);
  }
  void uleb(std::uint64_t value) {
    do {
      u8(static_cast<std::uint8_t>((value & 0x7f) | (value >= 0x80 ? 0x80 : 0)));
      value >>= 7;
    } while (value != 0);
  }
  void text(const std::string& value) { bytes({reinterpret_cast<const std::uint8_t*>(value.c_str()), value.size() + 1}); }
  void flush() {
    if (m_section != nullptr) m_section->add(m_buffer);
    m_buffer.clear();
  }

 private:
  DeflatedLineSection* m_section;
  std::uint64_t m_size = 0;
  std::vector<std::uint8_t> m_buffer;
};

using TablePart = std::function<void(TableWriter&)>;

// One unit (32-bit offsets) with its header's tables and its line program.
void write_unit(TableWriter& out, std::uint16_t version, const TablePart& tables, const TablePart& program) {
  const std::uint8_t standard_opcode_lengths[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  TableWriter tables_size(nullptr);
  tables(tables_size);
  TableWriter program_size(nullptr);
  program(program_size);
  const std::uint64_t header_length = 6 + sizeof standard_opcode_lengths + tables_size.size();
  const std::uint64_t after_length = 2 + (version >= 5 ? 2 : 0) + 4 + header_length + program_size.size();
  out.fixed(static_cast<std::uint32_t>(after_length));
  out.fixed(version);
  if (version >= 5) {
    out.u8(8);  // address size
    out.u8(0);  // segment selector size
  }
  out.fixed(static_cast<std::uint32_t>(header_length));
  for (const std::uint8_t value : {1, 1, 1, 0xfb, 14, 13}) out.u8(value);  // up to the opcode base
  out.bytes(standard_opcode_lengths);
  tables(out);
  program(out);
}

// An extended opcode with its operands.
void extended(TableWriter& out, std::uint8_t code, const TablePart& operands) {
  TableWriter operands_size(nullptr);
  operands(operands_size);
  out.u8(0), out.uleb(1 + operands_size.size()), out.u8(code);
  operands(out);
}

// One row at `address` with the file and line, ended 16 bytes later.
TablePart one_row(std::uint64_t address, std::uint64_t file, std::uint64_t line) {
  return [=](TableWriter& out) {
    extended(out, 2, [&](TableWriter& operand) { operand.fixed(address); });  // DW_LNE_set_address
    out.u8(4), out.uleb(file);                                              // DW_LNS_set_file
    out.u8(3), out.uleb(line - 1);                                          // DW_LNS_advance_line
    out.u8(1);                                                              // DW_LNS_copy
    out.u8(2), out.uleb(16);                                                // DW_LNS_advance_pc
    extended(out, 1, [](TableWriter&) {});                                  // DW_LNE_end_sequence
  };
}

// Names of 4095 bytes, the reader's limit less one, that end in their number.
std::string long_name(char fill, std::size_t number) { return std::string(4090, fill) + fmt::format("{:05}", number); }

constexpr std::size_t most_entries = 65535;
constexpr std::size_t old_entries = 4096;
constexpr std::size_t defined_files = 16384;

// A DWARF 5 unit with the most directories and files a unit may list, and a DWARF 4 unit with
// directories, files and files its program defines, every name long: a 600 MiB table in 3 MiB.
std::vector<std::uint8_t> crafted_line_section() {
  DeflatedLineSection section;
  {
    TableWriter out(&section);
    write_unit(out, 5,
               [](TableWriter& tables) {
                 tables.u8(1), tables.uleb(1), tables.uleb(0x08);  // directories: a path as a string
                 tables.uleb(most_entries);
                 for (std::size_t i = 0; i < most_entries; ++i) tables.text(long_name('d', i));
                 tables.u8(2), tables.uleb(1), tables.uleb(0x08), tables.uleb(2), tables.uleb(0x0f);  // and its directory
                 tables.uleb(most_entries);
                 for (std::size_t i = 0; i < most_entries; ++i) tables.text(long_name('f', i)), tables.uleb(i);
               },
               one_row(0x1000, most_entries - 1, 42));
    write_unit(out, 4,
               [](TableWriter& tables) {
                 for (std::size_t i = 0; i < old_entries; ++i) tables.text(long_name('d', i));
                 tables.u8(0);
                 for (std::size_t i = 0; i < old_entries; ++i) tables.text(long_name('f', i)), tables.uleb(i + 1), tables.uleb(0), tables.uleb(0);
                 tables.u8(0);
               },
               [](TableWriter& program) {
                 for (std::size_t i = 0; i < defined_files; ++i) {
                   extended(program, 3, [&](TableWriter& entry) {  // DW_LNE_define_file
                     entry.text(long_name('g', i)), entry.uleb(i % old_entries + 1), entry.uleb(0), entry.uleb(0);
                   });
                 }
                 one_row(0x2000, old_entries + defined_files, 7)(program);
               });
  }
  return section.finish();
}

// An ELF file of nothing but the section and the section names.
void write_elf_with_line_section(const std::string& path, const std::vector<std::uint8_t>& line_section) {
  const std::string names = std::string("\0.debug_line\0.shstrtab\0", 23);
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = 3;
  header.e_shstrndx = 2;
  const std::uint64_t line_at = sizeof header;
  const std::uint64_t names_at = line_at + line_section.size();
  header.e_shoff = names_at + names.size();
  Elf64_Shdr sections[3]{};
  sections[1] = {1, SHT_PROGBITS, SHF_COMPRESSED, 0, line_at, line_section.size(), 0, 0, 1, 0};
  sections[2] = {12, SHT_STRTAB, 0, 0, names_at, names.size(), 0, 0, 1, 0};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(line_section.data()), static_cast<std::streamsize>(line_section.size()));
  out.write(names.data(), static_cast<std::streamsize>(names.size()));
  out.write(reinterpret_cast<const char*>(sections), sizeof sections);
  ASSERT_TRUE(out.good()) << path;
}

// However many long names a module's line table lists, a naming holds only the few it matched.
TEST(ElfLineTable, AModuleOfHugeLineTableHeadersIsNamedInBoundedHeap) {
  const nimbo_test::TempDirectory temp;
  const std::string path = temp / "libhuge-headers.so";
  write_elf_with_line_section(path, crafted_line_section());
  auto file = ElfFile::open(path);
  ASSERT_TRUE(file) << file.error();
  const std::uint64_t addresses[] = {0x1008, 0x2008};

  const std::size_t before = heap_now;
  heap_peak = before;
  const auto lines = source_lines(*file, addresses);
  const std::size_t added = heap_peak - before;

  ASSERT_TRUE(lines) << lines.error();
  ASSERT_EQ(lines->size(), 2U);
  // Compared whole, shown by their ends.
  const auto shown = [](const std::string& file) { return file.size() > 20 ? "..." + file.substr(file.size() - 20) : file; };
  EXPECT_TRUE((*lines)[0].file == long_name('d', most_entries - 1) + "/" + long_name('f', most_entries - 1)) << shown((*lines)[0].file);
  EXPECT_EQ((*lines)[0].line, 42);
  EXPECT_TRUE((*lines)[1].file == long_name('d', (defined_files - 1) % old_entries) + "/" + long_name('g', defined_files - 1))
      << shown((*lines)[1].file);
  EXPECT_EQ((*lines)[1].line, 7);
  EXPECT_LT(added, std::size_t{8} << 20) << "bytes allocated at most during the naming";
}

}  // namespace
