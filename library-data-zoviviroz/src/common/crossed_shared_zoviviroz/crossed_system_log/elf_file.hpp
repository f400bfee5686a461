#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace crossed_shared_zoviviroz::crossed_system_log {

using crossed_error_system::CrateError;
using crossed_error_system::CrateResult;
using crossed_error_system::CrateVoid;

// The GNU build id among ELF notes (a PT_NOTE segment in memory or an SHT_NOTE section); empty
// when there is none. Allocates nothing.
std::span<const std::uint8_t> gnu_build_id(std::span<const std::uint8_t> notes) noexcept;

// A function symbol's name for a reader: a mangled C++ name ("_Z...", a clone suffix such as
// ".cold" included) demangled, any other (a C function's "a", say) as it stands.
std::string readable_function_name(const std::string& symbol);

struct ElfSection {
  std::string name;
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t address = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
  std::uint64_t entry_size = 0;
};

// A function of a symbol table: its address as linked, and where its name lies in the table's
// string section.
struct ElfFunctionSymbol {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::uint64_t name_offset = 0;
  // Bound globally (or weakly) rather than local to its file.
  bool global = false;
};

// A 64-bit ELF file read a piece at a time through its descriptor: only its section table is
// held, so reading a large file costs little memory.
class ElfFile {
 public:
  // Opens without waiting (no FIFO, device or terminal ever holds the open): regular files only.
  static CrateResult<ElfFile> open(const std::string& path);

  ElfFile(ElfFile&& other) noexcept;
  ElfFile& operator=(ElfFile&& other) noexcept;
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;
  ~ElfFile();

  [[nodiscard]] const std::string& path() const { return m_path; }
  [[nodiscard]] const std::vector<ElfSection>& sections() const { return m_sections; }
  // The first section of that name, or nullptr.
  [[nodiscard]] const ElfSection* section(std::string_view name) const;
  // The build id of the file's notes; empty when it has none.
  [[nodiscard]] std::vector<std::uint8_t> build_id() const;
  // The lowest loaded address, page-aligned: an address as linked minus this is an offset from
  // the image's start.
  [[nodiscard]] std::uint64_t load_bias() const { return m_load_bias; }
  // Whether the opened file is that inode of that device (as stat gives them).
  [[nodiscard]] bool is_file(std::uint64_t device, std::uint64_t inode) const { return m_device == device && m_inode == inode; }

  // Reads exactly out.size() bytes at the file offset.
  CrateVoid read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // The whole section, inflated when compressed; fails past `limit` bytes.
  CrateResult<std::vector<std::uint8_t>> section_bytes(const ElfSection& section, std::size_t limit) const;
  // The text at `offset` of a string section, up to its terminator.
  CrateResult<std::string> string_at(const ElfSection& strings, std::uint64_t offset) const;
  // The symbol table the functions are named from: .symtab, else .dynsym; nullptr when neither.
  [[nodiscard]] const ElfSection* function_table() const;
  // Each function symbol of the table with an address, in the table's order.
  CrateVoid for_each_function(const ElfSection& table, const std::function<void(const ElfFunctionSymbol&)>& visit) const;

 private:
  ElfFile(std::string path, int descriptor) : m_path(std::move(path)), m_descriptor(descriptor) {}
  CrateVoid read_tables();

  std::string m_path;
  int m_descriptor = -1;
  std::uint64_t m_file_size = 0;
  std::uint64_t m_device = 0;
  std::uint64_t m_inode = 0;
  std::uint64_t m_load_bias = 0;
  std::vector<ElfSection> m_sections;
};

// A section read from its start to its end in pieces, inflated on the way when it is compressed
// (SHF_COMPRESSED, zlib): memory stays at one buffer however large the section.
class ElfSectionStream {
 public:
  ElfSectionStream(const ElfFile& file, const ElfSection& section);
  ElfSectionStream(ElfSectionStream&&) noexcept;
  ~ElfSectionStream();

  // The section's size as its content (inflated) has it.
  [[nodiscard]] std::uint64_t size() const { return m_size; }
  // Up to out.size() bytes; fewer only at the section's end.
  CrateResult<std::size_t> read(std::span<std::uint8_t> out);

 private:
  struct Inflating;
  CrateVoid begin_compressed();
  CrateResult<std::size_t> read_stored(std::span<std::uint8_t> out);
  CrateResult<std::size_t> read_inflated(std::span<std::uint8_t> out);

  const ElfFile* m_file;
  ElfSection m_section;
  std::uint64_t m_size = 0;
  // Where the next stored bytes come from, as an offset into the section.
  std::uint64_t m_raw_position = 0;
  // Content bytes handed out so far.
  std::uint64_t m_produced = 0;
  std::unique_ptr<Inflating> m_inflating;
  CrateVoid m_state;
};

}  // namespace crossed_shared_zoviviroz::crossed_system_log
