/*
 * Reads 64-bit ELF files through a descriptor and gives out their build id, strings, function
 * symbols and section contents. Opening checks the file and loads its section table; later calls
 * use those entries to find their bytes, and file reads go through one bounds-checked positional
 * read. Sections are consumed through a stream that copies stored bytes or inflates zlib data, and
 * reading a whole section is that stream drained into one buffer. Sizes found in the file are
 * checked before memory is allocated for them. A stream keeps a pointer to its file, so the file
 * must outlive it and not be moved meanwhile.
 */
#include "crossed_shared_zoviviroz/crossed_system_log/elf_file.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include <boost/core/demangle.hpp>
#include <fmt/format.h>

namespace crossed_shared_zoviviroz::crossed_system_log {
namespace {

// Section and program header tables larger than this are no tables of a sane file.
constexpr std::uint64_t table_limit = std::uint64_t{16} << 20;
// Serves both as the symbol buffer's size and as the size of the compressed input buffer.
constexpr std::size_t piece_size = std::size_t{64} << 10;
// A name longer than this (mangled names run to some KiB) is no name.
constexpr std::uint64_t string_limit = std::uint64_t{64} << 10;

// The unexpected value converts to a failed CrateVoid or CrateResult of whatever type, so
// functions with different results can return it directly.
std::unexpected<CrateError> failure(const std::string& text) { return std::unexpected(CrateError::from_str(text)); }

std::string system_error_text(int number) { return std::error_code(number, std::generic_category()).message(); }

// Comparing the offset first keeps the subtraction from wrapping. Adding instead would let offset
// 2^64-8 with size 16 wrap to 8 and pass; here that offset already exceeds the whole.
bool inside(std::uint64_t offset, std::uint64_t size, std::uint64_t whole) { return offset <= whole && size <= whole - offset; }

// Copies byte by byte because the position may not be aligned for T, which a pointer cast would
// require. The caller checks that sizeof(T) bytes are there, and T must be trivially copyable.
template <typename T>
T copied(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Rounds up to a multiple of 4: 5 becomes 8, while 4 stays 4. The 32-bit note sizes are widened to
// 64 bits first, so adding 3 cannot overflow.
std::uint64_t aligned4(std::uint64_t size) { return (size + 3) & ~std::uint64_t{3}; }

}  // namespace

// Walks the notes one after another; the result is a view into the given bytes and lives no longer
// than they do. With a 12-byte header, a 4-byte name and a 20-byte id, the id starts at 16 and the
// next note at 36.
std::span<const std::uint8_t> gnu_build_id(std::span<const std::uint8_t> notes) noexcept {
  std::uint64_t offset = 0;
  while (offset + sizeof(Elf64_Nhdr) <= notes.size()) {
    const auto note = copied<Elf64_Nhdr>(notes.data() + offset);
    const std::uint64_t name_at = offset + sizeof note;
    const std::uint64_t description_at = name_at + aligned4(note.n_namesz);
    const std::uint64_t next = description_at + aligned4(note.n_descsz);
    // Checked before the name or description is touched, so a note whose sizes run past the end
    // stops the walk without being read.
    if (next > notes.size()) break;
    // The length 4 counts the terminator of "GNU", and the comparison covers it too. Testing the
    // length first keeps memcmp within the name.
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes.data() + name_at, "GNU", 4) == 0) {
      return notes.subspan(description_at, note.n_descsz);
    }
    offset = next;
  }
  return {};
}

// "_Z3foov" becomes "foo()". A name with the prefix that does not demangle comes back unchanged.
std::string readable_function_name(const std::string& symbol) {
  // The demangler reads any text as an encoding: "a" would be the type "signed char".
  return symbol.starts_with("_Z") ? boost::core::demangle(symbol.c_str()) : symbol;
}

CrateResult<ElfFile> ElfFile::open(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) return failure("open error: " + system_error_text(errno) + ": " + path);
  // From here the object owns the descriptor, so each failure return below closes it through the
  // destructor.
  ElfFile file(path, descriptor);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return failure("fstat error: " + system_error_text(errno) + ": " + path);
  if (!S_ISREG(status.st_mode)) return failure("not a regular file: " + path);
  // Size, device and inode come from the descriptor and not from the path, so they describe the
  // opened file even if the path is replaced meanwhile. The size must be set before read_tables,
  // since read_at checks against it.
  file.m_file_size = static_cast<std::uint64_t>(status.st_size);
  file.m_device = status.st_dev;
  file.m_inode = status.st_ino;
  if (auto read = file.read_tables(); !read) return std::unexpected(std::move(read.error()));
  return file;
}

// Leaves -1 in the source, so only one of the two objects closes the descriptor.
ElfFile::ElfFile(ElfFile&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_descriptor(std::exchange(other.m_descriptor, -1)),
      m_file_size(other.m_file_size),
      m_device(other.m_device),
      m_inode(other.m_inode),
      m_load_bias(other.m_load_bias),
      m_sections(std::move(other.m_sections)) {}

ElfFile& ElfFile::operator=(ElfFile&& other) noexcept {
  // Without this test, self-assignment would close the descriptor that the object goes on using.
  if (this != &other) {
    if (m_descriptor >= 0) ::close(m_descriptor);
    m_path = std::move(other.m_path);
    m_descriptor = std::exchange(other.m_descriptor, -1);
    m_file_size = other.m_file_size;
    m_device = other.m_device;
    m_inode = other.m_inode;
    m_load_bias = other.m_load_bias;
    m_sections = std::move(other.m_sections);
  }
  return *this;
}

ElfFile::~ElfFile() {
  if (m_descriptor >= 0) ::close(m_descriptor);
}

// Fills the whole span or fails. pread takes its offset as an argument and leaves the descriptor's
// position alone, so several streams can read the same file in turn without disturbing each other.
CrateVoid ElfFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (!inside(offset, out.size(), m_file_size)) return failure(fmt::format("read past the end at {}: {}", offset, m_path));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(m_descriptor, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failure("pread error: " + system_error_text(errno) + ": " + m_path);
    // The range was within the size taken at opening, so reaching the end here means the file has
    // shrunk since; stopping also avoids an endless loop.
    if (got == 0) return failure("file shorter than its tables: " + m_path);
    done += static_cast<std::size_t>(got);
  }
  return {};
}

// Fills m_sections and m_load_bias. A bad file header or section table fails the opening, whereas
// missing section names or an unusable program header table leave empty names or a load bias of 0.
CrateVoid ElfFile::read_tables() {
  Elf64_Ehdr header{};
  if (m_file_size < sizeof header) return failure("not an ELF file: " + m_path);
  if (auto read = read_at(0, {reinterpret_cast<std::uint8_t*>(&header), sizeof header}); !read) return read;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return failure("not a 64-bit ELF file: " + m_path);
  }
  const std::uint64_t section_bytes = std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr);
  // The entry size must match exactly because the table is read straight into an array of
  // Elf64_Shdr.
  if (header.e_shentsize != sizeof(Elf64_Shdr) || section_bytes > table_limit || !inside(header.e_shoff, section_bytes, m_file_size)) {
    return failure("bad section table: " + m_path);
  }
  std::vector<Elf64_Shdr> headers(header.e_shnum);
  if (auto read = read_at(header.e_shoff, {reinterpret_cast<std::uint8_t*>(headers.data()), section_bytes}); !read) return read;
  std::vector<std::uint8_t> names;
  if (header.e_shstrndx < headers.size()) {
    const auto& table = headers[header.e_shstrndx];
    if (table.sh_type == SHT_STRTAB && table.sh_size <= table_limit && inside(table.sh_offset, table.sh_size, m_file_size)) {
      names.resize(table.sh_size);
      if (auto read = read_at(table.sh_offset, names); !read) return read;
    }
  }
  // Sections are kept in table order with none skipped, so a section's link value can be used as
  // an index into m_sections.
  for (const auto& entry : headers) {
    ElfSection section{{}, entry.sh_type, entry.sh_flags, entry.sh_addr, entry.sh_offset, entry.sh_size, entry.sh_link, entry.sh_entsize};
    if (entry.sh_name < names.size()) {
      const char* name = reinterpret_cast<const char*>(names.data()) + entry.sh_name;
      // The length is bounded by what is left of the name table, in case the last name has no
      // terminator.
      section.name.assign(name, strnlen(name, names.size() - entry.sh_name));
    }
    m_sections.push_back(std::move(section));
  }
  const std::uint64_t program_bytes = std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  if (header.e_phentsize == sizeof(Elf64_Phdr) && program_bytes <= table_limit && inside(header.e_phoff, program_bytes, m_file_size)) {
    std::vector<Elf64_Phdr> programs(header.e_phnum);
    if (auto read = read_at(header.e_phoff, {reinterpret_cast<std::uint8_t*>(programs.data()), program_bytes}); !read) return read;
    bool found = false;
    for (const auto& program : programs) {
      if (program.p_type != PT_LOAD) continue;
      // Rounds down to a 4 KiB page: 0x401234 gives 0x401000.
      const std::uint64_t page = program.p_vaddr & ~std::uint64_t{0xFFF};
      // The first loadable segment sets the value outright; taking the minimum with the initial 0
      // would always give 0.
      m_load_bias = found ? std::min(m_load_bias, page) : page;
      found = true;
    }
  }
  return {};
}

const ElfSection* ElfFile::section(std::string_view name) const {
  const auto found = std::find_if(m_sections.begin(), m_sections.end(), [&](const ElfSection& s) { return s.name == name; });
  return found == m_sections.end() ? nullptr : &*found;
}

// Note sections that are too large or cannot be read are passed over, so one bad section does not
// hide an id in another.
std::vector<std::uint8_t> ElfFile::build_id() const {
  for (const auto& section : m_sections) {
    if (section.type != SHT_NOTE || section.size > table_limit) continue;
    auto notes = section_bytes(section, table_limit);
    if (!notes) continue;
    const auto id = gnu_build_id(*notes);
    // Copied out because the id is a view into notes, which ends with this iteration.
    if (!id.empty()) return {id.begin(), id.end()};
  }
  return {};
}

// A section without bytes in the file (SHT_NOBITS, such as .bss) gives an empty result. The limit
// applies to the inflated size and is tested before the buffer is allocated.
CrateResult<std::vector<std::uint8_t>> ElfFile::section_bytes(const ElfSection& section, std::size_t limit) const {
  if (section.type == SHT_NOBITS) return std::vector<std::uint8_t>{};
  ElfSectionStream stream(*this, section);
  if (stream.size() > limit) return failure(fmt::format("section {} larger than {} bytes: {}", section.name, limit, m_path));
  std::vector<std::uint8_t> bytes(stream.size());
  auto read = stream.read(bytes);
  if (!read) return std::unexpected(std::move(read.error()));
  // Compressed data can end before the size its header promises; the stream then returns fewer
  // bytes, which counts as a failure here.
  if (*read != bytes.size()) return failure(fmt::format("section {} shorter than its header says: {}", section.name, m_path));
  return bytes;
}

// Reads 512 bytes at a time until a zero byte turns up, going no further than the section's end or
// string_limit. Offset 1000 in a 1300-byte section reads one piece of 300 bytes.
CrateResult<std::string> ElfFile::string_at(const ElfSection& strings, std::uint64_t offset) const {
  if (strings.flags & SHF_COMPRESSED) return failure("compressed string table " + strings.name + ": " + m_path);
  if (offset >= strings.size) return failure(fmt::format("string offset {} past {}: {}", offset, strings.name, m_path));
  std::string text;
  std::uint8_t piece[512];
  const std::uint64_t end = offset + std::min(strings.size - offset, string_limit);
  for (std::uint64_t at = offset; at < end;) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, end - at));
    if (auto read = read_at(strings.offset + at, {piece, wanted}); !read) return std::unexpected(std::move(read.error()));
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(piece, 0, wanted));
    text.append(reinterpret_cast<const char*>(piece), end == nullptr ? wanted : static_cast<std::size_t>(end - piece));
    if (end != nullptr) return text;
    at += wanted;
  }
  return failure("unterminated string in " + strings.name + ": " + m_path);
}

// The kind is the outer loop, so a full symbol table wins even when a dynamic one comes earlier in
// the file. The link check lets a caller index sections() with the result's link to reach the
// names. The pointer refers to an element of m_sections.
const ElfSection* ElfFile::function_table() const {
  for (const std::uint32_t wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (const auto& section : m_sections) {
      if (section.type == wanted && section.entry_size == sizeof(Elf64_Sym) && section.link < m_sections.size()) return &section;
    }
  }
  return nullptr;
}

// Passes name offsets and not names, so a caller pays for string_at only where it wants one. A
// failed read stops the walk after earlier pieces have already been visited.
CrateVoid ElfFile::for_each_function(const ElfSection& table, const std::function<void(const ElfFunctionSymbol&)>& visit) const {
  if (!inside(table.offset, table.size, m_file_size)) return failure("symbol table past the end: " + m_path);
  // 65536 / 24 gives 2730 symbols a piece, so a table of 3000 is read as 2730 and then 270.
  constexpr std::size_t symbols_a_piece = piece_size / sizeof(Elf64_Sym);
  std::vector<Elf64_Sym> symbols(symbols_a_piece);
  const std::uint64_t count = table.size / sizeof(Elf64_Sym);
  for (std::uint64_t first = 0; first < count; first += symbols_a_piece) {
    const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(symbols_a_piece, count - first));
    const std::uint64_t offset = table.offset + first * sizeof(Elf64_Sym);
    if (auto read = read_at(offset, {reinterpret_cast<std::uint8_t*>(symbols.data()), now * sizeof(Elf64_Sym)}); !read) return read;
    for (std::size_t i = 0; i < now; ++i) {
      const auto& symbol = symbols[i];
      // Skips data symbols and functions that are only imported, which have no code in this file.
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 || symbol.st_shndx == SHN_UNDEF) continue;
      visit({symbol.st_value, symbol.st_size, symbol.st_name, ELF64_ST_BIND(symbol.st_info) != STB_LOCAL});
    }
  }
  return {};
}

// Lives on the heap because zlib's state points back to its z_stream: moving an ElfSectionStream
// moves only the pointer, and the z_stream keeps its address.
struct ElfSectionStream::Inflating {
  z_stream stream{};
  bool started = false;
  bool ended = false;
  std::vector<std::uint8_t> input = std::vector<std::uint8_t>(piece_size);

  ~Inflating() {
    // inflateEnd runs only after inflateInit succeeded.
    if (started) inflateEnd(&stream);
  }
};

// A constructor has no result to return, so a failed start is kept in m_state and reported by
// read.
ElfSectionStream::ElfSectionStream(const ElfFile& file, const ElfSection& section)
    : m_file(&file), m_section(section), m_size(section.size) {
  if (section.flags & SHF_COMPRESSED) m_state = begin_compressed();
}

ElfSectionStream::ElfSectionStream(ElfSectionStream&&) noexcept = default;
// Defined here, where Inflating is complete, as unique_ptr needs that to delete it.
ElfSectionStream::~ElfSectionStream() = default;

// Replaces the stored size with the inflated one and puts the raw position just behind the
// compression header, where the zlib data begins.
CrateVoid ElfSectionStream::begin_compressed() {
  Elf64_Chdr header{};
  if (m_section.size < sizeof header) return failure("compressed section without its header: " + m_section.name);
  if (auto read = m_file->read_at(m_section.offset, {reinterpret_cast<std::uint8_t*>(&header), sizeof header}); !read) return read;
  if (header.ch_type != ELFCOMPRESS_ZLIB) return failure(fmt::format("section {} compressed with kind {}", m_section.name, header.ch_type));
  m_size = header.ch_size;
  m_raw_position = sizeof header;
  m_inflating = std::make_unique<Inflating>();
  if (inflateInit(&m_inflating->stream) != Z_OK) return failure("inflateInit error: " + m_section.name);
  m_inflating->started = true;
  return {};
}

// With 100 content bytes of which 90 are handed out, a request for 64 is cut to 10. The cut also
// keeps m_produced from passing m_size, so the subtraction cannot wrap.
CrateResult<std::size_t> ElfSectionStream::read(std::span<std::uint8_t> out) {
  if (!m_state) return std::unexpected(m_state.error().clone());
  // Never more than the size the header gives, whatever the stored bytes hold.
  out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - m_produced)));
  auto read = m_inflating ? read_inflated(out) : read_stored(out);
  if (read) m_produced += *read;
  return read;
}

// Relies on read having cut the span to the bytes left. The position advances only after a
// successful read.
CrateResult<std::size_t> ElfSectionStream::read_stored(std::span<std::uint8_t> out) {
  if (auto read = m_file->read_at(m_section.offset + m_raw_position, out); !read) return std::unexpected(std::move(read.error()));
  m_raw_position += out.size();
  return out.size();
}

// Inflates until the span is full or the zlib stream ends. Input not yet consumed stays in the
// buffer between calls, with next_in and avail_in marking it. Failures are stored in m_state, so
// later reads repeat the error and do not continue from a broken state.
CrateResult<std::size_t> ElfSectionStream::read_inflated(std::span<std::uint8_t> out) {
  auto& inflating = *m_inflating;
  auto& stream = inflating.stream;
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), std::numeric_limits<uInt>::max()));
  const std::size_t asked = stream.avail_out;
  while (stream.avail_out != 0 && !inflating.ended) {
    if (stream.avail_in == 0) {
      const std::uint64_t left = m_section.size - std::min(m_raw_position, m_section.size);
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, inflating.input.size()));
      // More output is wanted, the zlib stream has not ended and no stored bytes remain, so the
      // data is cut short.
      if (wanted == 0) {
        m_state = failure("compressed section ends early: " + m_section.name);
        return std::unexpected(m_state.error().clone());
      }
      if (auto read = m_file->read_at(m_section.offset + m_raw_position, {inflating.input.data(), wanted}); !read) {
        m_state = std::unexpected(read.error().clone());
        return std::unexpected(std::move(read.error()));
      }
      m_raw_position += wanted;
      stream.next_in = inflating.input.data();
      stream.avail_in = static_cast<uInt>(wanted);
    }
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // Remembered across calls, so inflate is not called again after the end and later reads
      // return 0 bytes.
      inflating.ended = true;
    } else if (status != Z_OK) {
      m_state = failure(fmt::format("inflate error {}: {}", status, m_section.name));
      return std::unexpected(m_state.error().clone());
    }
  }
  // inflate counts avail_out down as it writes: 1000 asked with 200 left means 800 bytes produced.
  return asked - stream.avail_out;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_log
