#include "crossed_shared_zoviviroz/crossed_system_log/elf_line_table.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <utility>

namespace crossed_shared_zoviviroz::crossed_system_log {
namespace {

// DWARF constants of the line table.
constexpr std::uint8_t lns_copy = 1, lns_advance_pc = 2, lns_advance_line = 3, lns_set_file = 4, lns_const_add_pc = 8,
                       lns_fixed_advance_pc = 9;
constexpr std::uint8_t lne_end_sequence = 1, lne_set_address = 2, lne_define_file = 3;
constexpr std::uint64_t lnct_path = 1, lnct_directory_index = 2;
constexpr std::uint64_t form_block = 0x09, form_block1 = 0x0a, form_data1 = 0x0b, form_data2 = 0x05, form_data4 = 0x06,
                        form_data8 = 0x07, form_data16 = 0x1e, form_string = 0x08, form_strp = 0x0e, form_udata = 0x0f,
                        form_line_strp = 0x1f, form_sdata = 0x0d;
// Names longer than this are cut.
constexpr std::size_t text_limit = 4096;
// More directories or files than this in one unit are no table of a compiler's.
constexpr std::uint64_t entry_limit = 1U << 16;

// Reads a source through a buffer of its own; reading past the end or a failed source makes
// every later value 0 and failed() true.
class ByteReader {
 public:
  explicit ByteReader(const ByteSource& source) : m_source(source) {}

  [[nodiscard]] bool failed() const { return m_failed; }
  [[nodiscard]] std::uint64_t position() const { return m_position; }
  [[nodiscard]] const CrateVoid& source_state() const { return m_source_state; }
  // No byte left: the source has ended.
  bool at_end() {
    if (m_at < m_end) return false;
    return !refill();
  }

  std::uint8_t u8() {
    if (m_at == m_end && !refill()) {
      m_failed = true;
      return 0;
    }
    ++m_position;
    return m_buffer[m_at++];
  }
  template <typename T>
  T fixed() {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{u8()} << (8 * i);
    return static_cast<T>(value);
  }
  std::uint64_t offset(bool wide) { return wide ? fixed<std::uint64_t>() : fixed<std::uint32_t>(); }
  std::uint64_t uleb() {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t byte = u8();
      if (shift < 64) value |= std::uint64_t{byte & 0x7fU} << shift;
      if ((byte & 0x80U) == 0 || m_failed) return value;
    }
  }
  std::int64_t sleb() {
    std::uint64_t value = 0;
    unsigned shift = 0;
    std::uint8_t byte = 0;
    do {
      byte = u8();
      if (shift < 64) value |= std::uint64_t{byte & 0x7fU} << shift;
      shift += 7;
    } while ((byte & 0x80U) != 0 && !m_failed);
    if (shift < 64 && (byte & 0x40U) != 0) value |= ~std::uint64_t{0} << shift;
    return static_cast<std::int64_t>(value);
  }
  // Reads past a text and its terminator; the text's length.
  std::uint64_t skip_text() {
    std::uint64_t length = 0;
    while (true) {
      if (m_at == m_end && !refill()) {
        m_failed = true;
        return length;
      }
      const auto* begin = m_buffer.data() + m_at;
      const auto* terminator = static_cast<const std::uint8_t*>(std::memchr(begin, 0, m_end - m_at));
      const std::size_t step = terminator == nullptr ? m_end - m_at : static_cast<std::size_t>(terminator - begin) + 1;
      m_at += step;
      m_position += step;
      if (terminator != nullptr) return length + step - 1;
      length += step;
    }
  }
  // Reads past bytes up to `position`; false when it lies behind.
  bool skip_to(std::uint64_t position) {
    if (position < m_position) return false;
    while (m_position < position && !m_failed) {
      if (m_at == m_end && !refill()) {
        m_failed = true;
        break;
      }
      const std::uint64_t step = std::min<std::uint64_t>(m_end - m_at, position - m_position);
      m_at += static_cast<std::size_t>(step);
      m_position += step;
    }
    return !m_failed;
  }

 private:
  bool refill() {
    if (!m_source_state) return false;
    auto got = m_source(m_buffer);
    if (!got) {
      m_source_state = std::unexpected(std::move(got.error()));
      return false;
    }
    m_at = 0;
    m_end = *got;
    return m_end != 0;
  }

  const ByteSource& m_source;
  std::array<std::uint8_t, 64 * 1024> m_buffer{};
  std::size_t m_at = 0;
  std::size_t m_end = 0;
  std::uint64_t m_position = 0;
  bool m_failed = false;
  CrateVoid m_source_state;
};

// Where a name of a unit's tables lies; its text is read only for a matched row.
struct NamePlace {
  LineTableText::Kind kind = LineTableText::Kind::none;
  std::uint64_t offset = 0;

  [[nodiscard]] LineTableText text() const { return {kind, {}, offset}; }
};

struct FileEntry {
  NamePlace path;
  std::uint64_t directory = 0;
};

// A text the table holds inline: where it starts, and whether it is empty.
NamePlace inline_text(ByteReader& reader, bool& empty) {
  const NamePlace place{LineTableText::Kind::line_table, reader.position()};
  empty = reader.skip_text() == 0;
  return place;
}

NamePlace inline_text(ByteReader& reader) {
  bool empty = false;
  return inline_text(reader, empty);
}

struct UnitHeader {
  std::uint16_t version = 0;
  bool wide = false;
  std::uint8_t minimum_instruction_length = 1;
  std::int8_t line_base = 0;
  std::uint8_t line_range = 1;
  std::uint8_t opcode_base = 1;
  std::vector<std::uint8_t> standard_opcode_lengths;
  std::vector<NamePlace> directories;
  std::vector<FileEntry> files;
};

// One value of a DWARF 5 entry; false for a form a line table header has no business holding.
bool read_form(ByteReader& reader, std::uint64_t form, bool wide, NamePlace& text, std::uint64_t& number) {
  switch (form) {
    case form_string: text = inline_text(reader); return true;
    case form_line_strp: text = {LineTableText::Kind::line_strings, reader.offset(wide)}; return true;
    case form_strp: text = {LineTableText::Kind::strings, reader.offset(wide)}; return true;
    case form_udata: number = reader.uleb(); return true;
    case form_sdata: number = static_cast<std::uint64_t>(reader.sleb()); return true;
    case form_data1: number = reader.u8(); return true;
    case form_data2: number = reader.fixed<std::uint16_t>(); return true;
    case form_data4: number = reader.fixed<std::uint32_t>(); return true;
    case form_data8: number = reader.fixed<std::uint64_t>(); return true;
    case form_data16: return reader.skip_to(reader.position() + 16);
    case form_block: return reader.skip_to(reader.position() + reader.uleb());
    case form_block1: return reader.skip_to(reader.position() + reader.u8());
    default: return false;
  }
}

// A DWARF 5 directory or file table; false when it cannot be read.
bool read_entry_table(ByteReader& reader, bool wide, std::uint64_t unit_end, std::vector<FileEntry>& entries) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> formats(reader.u8());
  for (auto& [content, form] : formats) {
    content = reader.uleb();
    form = reader.uleb();
  }
  const std::uint64_t count = reader.uleb();
  if (reader.failed() || count > entry_limit || (formats.empty() && count != 0)) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    FileEntry entry;
    for (const auto& [content, form] : formats) {
      NamePlace text;
      std::uint64_t number = 0;
      if (!read_form(reader, form, wide, text, number) || reader.failed() || reader.position() > unit_end) return false;
      if (content == lnct_path) entry.path = text;
      if (content == lnct_directory_index) entry.directory = number;
    }
    entries.push_back(entry);
  }
  return true;
}

// Each table ends with an empty name.
bool read_old_tables(ByteReader& reader, UnitHeader& header) {
  bool empty = false;
  for (NamePlace directory = inline_text(reader, empty); !empty && !reader.failed(); directory = inline_text(reader, empty)) {
    if (header.directories.size() == entry_limit) return false;
    header.directories.push_back(directory);
  }
  for (NamePlace name = inline_text(reader, empty); !empty && !reader.failed(); name = inline_text(reader, empty)) {
    if (header.files.size() == entry_limit) return false;
    const FileEntry entry{name, reader.uleb()};
    reader.uleb();  // modification time
    reader.uleb();  // length
    header.files.push_back(entry);
  }
  return !reader.failed();
}

// The header after the unit's length; false when the unit cannot be read.
bool read_header(ByteReader& reader, bool wide, std::uint64_t unit_end, UnitHeader& header) {
  header.version = reader.fixed<std::uint16_t>();
  header.wide = wide;
  if (header.version < 2 || header.version > 5) return false;
  if (header.version >= 5) {
    reader.u8();  // address size
    reader.u8();  // segment selector size
  }
  const std::uint64_t header_length = reader.offset(wide);
  if (header_length > unit_end - std::min(unit_end, reader.position())) return false;
  const std::uint64_t program_start = reader.position() + header_length;
  header.minimum_instruction_length = reader.u8();
  if (header.version >= 4) reader.u8();  // operations per instruction: one on the machines named here
  reader.u8();                            // default is_stmt
  header.line_base = static_cast<std::int8_t>(reader.u8());
  header.line_range = reader.u8();
  header.opcode_base = reader.u8();
  if (reader.failed() || header.line_range == 0 || header.opcode_base == 0) return false;
  header.standard_opcode_lengths.resize(header.opcode_base - 1U);
  for (auto& length : header.standard_opcode_lengths) length = reader.u8();
  if (header.version >= 5) {
    std::vector<FileEntry> directories;
    if (!read_entry_table(reader, wide, unit_end, directories) || !read_entry_table(reader, wide, unit_end, header.files)) return false;
    header.directories.reserve(directories.size());
    for (const auto& directory : directories) header.directories.push_back(directory.path);
  } else if (!read_old_tables(reader, header)) {
    return false;
  }
  return reader.skip_to(program_start);
}

// The rows of one line program against the sorted addresses.
class ProgramRun {
 public:
  ProgramRun(UnitHeader& header, std::span<const std::uint64_t> addresses, std::vector<LineTableMatch>& matches)
      : m_header(header), m_addresses(addresses), m_matches(matches) {
    reset();
  }

  void run(ByteReader& reader, std::uint64_t unit_end) {
    while (reader.position() < unit_end && !reader.failed()) {
      const std::uint8_t opcode = reader.u8();
      if (opcode >= m_header.opcode_base) {
        special(opcode);
      } else if (opcode == 0) {
        extended(reader, unit_end);
      } else {
        standard(reader, opcode);
      }
    }
  }

 private:
  struct Row {
    std::uint64_t address = 0;
    std::uint64_t file = 1;
    // Kept as the unsigned register it is, so that a table's nonsense wraps instead of overflowing.
    std::uint64_t line = 1;
  };

  void reset() {
    m_row = Row{};
    m_previous.reset();
    m_discarded = false;
  }

  void advance(std::uint64_t operations) { m_row.address += operations * m_header.minimum_instruction_length; }

  void special(std::uint8_t opcode) {
    const unsigned adjusted = opcode - m_header.opcode_base;
    advance(adjusted / m_header.line_range);
    m_row.line += static_cast<std::uint64_t>(m_header.line_base + static_cast<std::int64_t>(adjusted % m_header.line_range));
    emit();
  }

  void standard(ByteReader& reader, std::uint8_t opcode) {
    switch (opcode) {
      case lns_copy: emit(); break;
      case lns_advance_pc: advance(reader.uleb()); break;
      case lns_advance_line: m_row.line += static_cast<std::uint64_t>(reader.sleb()); break;
      case lns_set_file: m_row.file = reader.uleb(); break;
      case lns_const_add_pc: advance((255U - m_header.opcode_base) / m_header.line_range); break;
      case lns_fixed_advance_pc: m_row.address += reader.fixed<std::uint16_t>(); break;
      default:
        // Operands of an opcode this reader has no use for, as the header counts them.
        for (std::uint8_t i = 0; i < m_header.standard_opcode_lengths[opcode - 1U]; ++i) reader.uleb();
    }
  }

  void extended(ByteReader& reader, std::uint64_t unit_end) {
    const std::uint64_t length = reader.uleb();
    const std::uint64_t end = reader.position() + std::min(length, unit_end - std::min(unit_end, reader.position()));
    if (length == 0) return;
    const std::uint8_t code = reader.u8();
    if (code == lne_end_sequence) {
      emit();
      reset();
    } else if (code == lne_set_address) {
      m_row.address = length == 9 ? reader.fixed<std::uint64_t>() : reader.fixed<std::uint32_t>();
      // Code the linker dropped keeps its rows at address 0 (or the all-ones tombstone).
      if (!m_previous) m_discarded = m_row.address == 0 || m_row.address >= ~std::uint64_t{1};
    } else if (code == lne_define_file && m_header.version <= 4 && m_header.files.size() < entry_limit) {
      const NamePlace name = inline_text(reader);
      m_header.files.push_back({name, reader.uleb()});
    }
    reader.skip_to(end);
  }

  // A row ends the range of the row before it.
  void emit() {
    if (m_previous && !m_discarded && m_row.address > m_previous->address && !m_addresses.empty() &&
        m_previous->address <= m_addresses.back() && m_row.address > m_addresses.front()) {
      match(m_previous->address, m_row.address, *m_previous);
    }
    m_previous = m_row;
  }

  void match(std::uint64_t begin, std::uint64_t end, const Row& row) {
    auto at = std::lower_bound(m_addresses.begin(), m_addresses.end(), begin);
    for (; at != m_addresses.end() && *at < end; ++at) {
      auto& found = m_matches[static_cast<std::size_t>(at - m_addresses.begin())];
      if (found.found) continue;
      found.found = true;
      found.line = static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(row.line), 0, std::numeric_limits<int>::max()));
      // File numbers count from 1 before version 5, from 0 since.
      const std::uint64_t index = m_header.version >= 5 ? row.file : row.file - 1;
      if (index >= m_header.files.size()) continue;
      const FileEntry& file = m_header.files[static_cast<std::size_t>(index)];
      found.file = file.path.text();
      // Directory 0 is the unit's own before version 5, and names no directory then.
      const bool numbered_from_one = m_header.version < 5;
      if (numbered_from_one && file.directory == 0) continue;
      const std::uint64_t directory = numbered_from_one ? file.directory - 1 : file.directory;
      if (directory < m_header.directories.size()) found.directory = m_header.directories[static_cast<std::size_t>(directory)].text();
    }
  }

  UnitHeader& m_header;
  std::span<const std::uint64_t> m_addresses;
  std::vector<LineTableMatch>& m_matches;
  Row m_row;
  std::optional<Row> m_previous;
  bool m_discarded = false;
};

// Reads the texts that start at the wanted offsets (sorted) in one pass. A linker stores a text
// that ends another only once, so a text may start inside the one before it: each text that has
// started takes the bytes up to the terminator they share, up to its own limit.
void read_texts(ByteReader& reader, std::map<std::uint64_t, std::string>& wanted) {
  auto next = wanted.begin();
  std::vector<std::string*> started;
  while (!reader.failed() && (next != wanted.end() || !started.empty())) {
    if (started.empty() && !reader.skip_to(next->first)) return;
    for (; next != wanted.end() && next->first == reader.position(); ++next) started.push_back(&next->second);
    const std::uint8_t byte = reader.u8();
    if (byte == 0) {
      started.clear();
      continue;
    }
    for (std::string* text : started) {
      if (text->size() < text_limit) text->push_back(static_cast<char>(byte));
    }
  }
}

// The texts that lie in a section: a string section, or the line table's own.
CrateVoid resolve_texts(const ElfFile& file, const char* section_name, LineTableText::Kind kind, std::vector<LineTableMatch>& matches) {
  std::map<std::uint64_t, std::string> wanted;
  for (auto& match : matches) {
    for (auto* text : {&match.file, &match.directory}) {
      if (text->kind == kind) wanted.emplace(text->offset, std::string());
    }
  }
  if (wanted.empty()) return {};
  const ElfSection* section = file.section(section_name);
  if (section == nullptr) return {};
  ElfSectionStream stream(file, *section);
  const ByteSource source = [&](std::span<std::uint8_t> out) { return stream.read(out); };
  ByteReader reader(source);
  read_texts(reader, wanted);
  if (!reader.source_state()) return std::unexpected(reader.source_state().error().clone());
  for (auto& match : matches) {
    for (auto* text : {&match.file, &match.directory}) {
      if (text->kind == kind) *text = {LineTableText::Kind::text, wanted.at(text->offset), 0};
    }
  }
  return {};
}

std::string joined_path(const LineTableMatch& match) {
  const std::string& name = match.file.text;
  const std::string& directory = match.directory.text;
  if (name.empty() || name.front() == '/' || directory.empty()) return name;
  return directory + "/" + name;
}

}  // namespace

CrateResult<std::vector<LineTableMatch>> match_line_table(const ByteSource& source, std::span<const std::uint64_t> addresses) {
  std::vector<LineTableMatch> matches(addresses.size());
  ByteReader reader(source);
  while (!reader.failed() && !reader.at_end()) {
    std::uint64_t length = reader.fixed<std::uint32_t>();
    const bool wide = length == 0xffffffffU;
    if (wide) length = reader.fixed<std::uint64_t>();
    // Lengths 0xfffffff0 to 0xfffffffe are reserved: nothing after them can be found.
    if (reader.failed() || (!wide && length >= 0xfffffff0U)) break;
    const std::uint64_t unit_end = reader.position() + std::min(length, std::numeric_limits<std::uint64_t>::max() - reader.position());
    UnitHeader header;
    if (read_header(reader, wide, unit_end, header)) ProgramRun(header, addresses, matches).run(reader, unit_end);
    if (!reader.skip_to(unit_end)) break;
  }
  if (!reader.source_state()) return std::unexpected(reader.source_state().error().clone());
  return matches;
}

CrateResult<std::vector<SourceLine>> source_lines(const ElfFile& file, std::span<const std::uint64_t> addresses) {
  std::vector<SourceLine> lines(addresses.size());
  const ElfSection* table = file.section(".debug_line");
  if (table == nullptr || addresses.empty()) return lines;
  ElfSectionStream stream(file, *table);
  auto matches = match_line_table([&](std::span<std::uint8_t> out) { return stream.read(out); }, addresses);
  if (!matches) return std::unexpected(std::move(matches.error()));
  static constexpr std::pair<const char*, LineTableText::Kind> text_sections[] = {
      {".debug_line", LineTableText::Kind::line_table},
      {".debug_line_str", LineTableText::Kind::line_strings},
      {".debug_str", LineTableText::Kind::strings},
  };
  for (const auto& [section, kind] : text_sections) {
    if (auto resolved = resolve_texts(file, section, kind, *matches); !resolved) return std::unexpected(std::move(resolved.error()));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& match = (*matches)[i];
    if (match.found && match.file.kind == LineTableText::Kind::text) lines[i] = {joined_path(match), match.line};
  }
  return lines;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_log
