/*
 * Turns the bytes of a minidump into plain records for the caller. from_bytes checks the header
 * and the stream directory first; the other methods then find a stream by type, compare its size
 * with the record they expect and copy the fields out. Offsets found in the file pass through
 * range(), which compares them with the byte count before making a span, and failures travel back
 * as CrateResult. A MinidumpFile and the MemoryRegion spans it returns point into the caller's
 * bytes without owning them, so that buffer must outlive both.
 */
#include "nimbo_shared_byte_dance/crash_minidump/minidump_reader.hpp"

#include <cstring>

#include <fmt/format.h>

namespace nimbo_shared_byte_dance::crash_minidump {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;

std::unexpected<CrateError> failure(std::string_view text) { return std::unexpected(CrateError::from_str(text)); }

// Copies with memcpy because a record may start at an offset that does not suit T's alignment.
// There is no bounds check here: the caller must know that at + sizeof(T) lies inside the bytes.
template <typename T>
T read_as(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

// Uses one to four bytes by the size of the code point: 0x20AC becomes E2 82 AC. Surrogates must
// be replaced before the call, since they would be encoded as three bytes that are not valid
// UTF-8.
void append_utf8(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// UTF-16LE to UTF-8; a lone surrogate becomes U+FFFD, so the text is always valid UTF-8.
std::string utf8_of_utf16(std::span<const std::uint8_t> units) {
  constexpr std::uint32_t replacement = 0xFFFD;
  std::string text;
  const auto unit_at = [&](std::size_t at) { return static_cast<std::uint32_t>(units[at] | (units[at + 1] << 8)); };
  for (std::size_t at = 0; at + 1 < units.size(); at += 2) {
    const std::uint32_t unit = unit_at(at);
    if (unit >= 0xD800 && unit < 0xDC00 && at + 3 < units.size()) {
      const std::uint32_t low = unit_at(at + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // Example: the units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        // Skips the low half of the pair; the loop's own step skips the high half.
        at += 2;
        continue;
      }
    }
    append_utf8(text, unit >= 0xD800 && unit < 0xE000 ? replacement : unit);
  }
  return text;
}

}  // namespace

std::string DumpModule::file_name() const {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DumpModule::code_id() const {
  std::string text;
  for (const std::uint8_t byte : build_id) text += fmt::format("{:02x}", byte);
  return text;
}

// A GUID's first three fields are printed as little-endian numbers, so bytes 0-3, 4-5 and 6-7 come
// out reversed and the last eight keep their order. A build-id starting 01 02 03 04 05 06 07 08
// gives 0403020106050807. A shorter id is filled up with zeros, and the final "0" is the age.
std::string DumpModule::debug_id() const {
  std::uint8_t guid[16] = {};
  if (!build_id.empty()) std::memcpy(guid, build_id.data(), std::min<std::size_t>(build_id.size(), 16));
  std::string text = fmt::format("{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", guid[3], guid[2], guid[1], guid[0],
                                 guid[5], guid[4], guid[7], guid[6]);
  for (std::size_t at = 8; at < 16; ++at) text += fmt::format("{:02X}", guid[at]);
  return text + "0";
}

// The whole 8 bytes must lie in the region; a value that runs over its end gives nullopt, not a
// partial number.
std::optional<std::uint64_t> MemoryRegion::read_u64(std::uint64_t address) const {
  if (!contains(address, 8)) return std::nullopt;
  return read_as<std::uint64_t>(bytes, address - start);
}

CrateResult<MinidumpFile> MinidumpFile::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < sizeof(MinidumpHeader)) return failure("file too small for a minidump header");
  const auto header = read_as<MinidumpHeader>(bytes);
  if (header.signature != minidump_signature) return failure("not a minidump: bad signature");
  if ((header.version & 0xFFFF) != minidump_version) return failure(fmt::format("unknown minidump version {:#x}", header.version));
  MinidumpFile file(bytes);
  auto directory = file.range(header.directory_rva, std::uint64_t{header.stream_count} * sizeof(DirectoryEntry));
  if (!directory) return failure("stream directory outside the file");
  for (std::uint32_t at = 0; at < header.stream_count; ++at) {
    const auto entry = read_as<DirectoryEntry>(*directory, at * sizeof(DirectoryEntry));
    // Checking the entries here means one bad entry refuses the whole dump, even if nobody asks
    // for its stream.
    if (!file.range(entry.location.rva, entry.location.data_size)) {
      return failure(fmt::format("stream {:#x} outside the file", entry.stream_type));
    }
    file.m_directory.push_back(entry);
  }
  return file;
}

// The size is compared with what is left after rva, because rva + size could wrap around. In a
// file of 100 bytes, rva 90 with size 20 fails since 20 > 10; rva 100 with size 0 gives an empty
// span.
CrateResult<std::span<const std::uint8_t>> MinidumpFile::range(std::uint64_t rva, std::uint64_t size) const {
  if (rva > m_bytes.size() || size > m_bytes.size() - rva) {
    return failure(fmt::format("range {:#x}+{:#x} outside the file of {:#x} bytes", rva, size, m_bytes.size()));
  }
  return m_bytes.subspan(rva, size);
}

// When a type occurs twice in the directory, the first entry wins.
CrateResult<std::span<const std::uint8_t>> MinidumpFile::stream(StreamType type) const {
  for (const auto& entry : m_directory) {
    if (entry.stream_type == static_cast<std::uint32_t>(type)) return range(entry.location.rva, entry.location.data_size);
  }
  return failure(fmt::format("stream not found: {:#x}", static_cast<std::uint32_t>(type)));
}

CrateResult<std::string> MinidumpFile::string_at(std::uint32_t rva) const {
  auto length = range(rva, 4);
  if (!length) return std::unexpected(std::move(length.error()));
  // The length counts bytes, not characters, and leaves out the terminator, which is not looked
  // at.
  const auto byte_count = read_as<std::uint32_t>(*length);
  if (byte_count % 2 != 0) return failure("odd string length");
  auto units = range(std::uint64_t{rva} + 4, byte_count);
  if (!units) return std::unexpected(std::move(units.error()));
  return utf8_of_utf16(*units);
}

// T only sets the entry size. Dividing the room by it avoids multiplying a count taken from the
// file: a 52-byte stream of 16-byte entries allows (52 - 4) / 16 = 3. The returned span starts
// after the count and may hold spare bytes beyond the last entry.
template <typename T>
CrateResult<std::span<const std::uint8_t>> counted_list(CrateResult<std::span<const std::uint8_t>> stream,
                                                        std::uint32_t& count) {
  if (!stream) return stream;
  if (stream->size() < 4) return failure("list stream too small");
  count = read_as<std::uint32_t>(*stream);
  if (count > (stream->size() - 4) / sizeof(T)) return failure("list count beyond its stream");
  return stream->subspan(4);
}

CrateResult<DumpSystem> MinidumpFile::system_info() const {
  auto bytes = stream(StreamType::system_info);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() < sizeof(SystemInfo)) return failure("system info stream too small");
  DumpSystem system{read_as<SystemInfo>(*bytes), {}};
  if (system.info.processor_architecture != architecture_amd64) {
    return failure(fmt::format("unsupported architecture {}", system.info.processor_architecture));
  }
  // Zero stands for no text: offset 0 is the file header, so no string can be there.
  if (system.info.csd_version_rva != 0) {
    auto csd = string_at(system.info.csd_version_rva);
    if (!csd) return std::unexpected(std::move(csd.error()));
    system.csd = std::move(*csd);
  }
  return system;
}

CrateResult<MiscInfo> MinidumpFile::misc_info() const {
  auto bytes = stream(StreamType::misc_info);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() < sizeof(MiscInfo)) return failure("misc info stream too small");
  return read_as<MiscInfo>(*bytes);
}

CrateResult<std::vector<DumpModule>> MinidumpFile::module_list() const {
  std::uint32_t count = 0;
  auto entries = counted_list<MinidumpModule>(stream(StreamType::module_list), count);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<DumpModule> modules;
  for (std::uint32_t at = 0; at < count; ++at) {
    const auto raw = read_as<MinidumpModule>(*entries, at * sizeof(MinidumpModule));
    auto name = string_at(raw.module_name_rva);
    if (!name) return std::unexpected(std::move(name.error()));
    DumpModule module{raw.base_of_image, raw.size_of_image, std::move(*name), {}};
    // A module with no record, or with one of another signature, keeps an empty build_id. A record
    // that lies outside the file fails the whole list instead.
    if (raw.cv_record.data_size >= 4) {
      auto record = range(raw.cv_record.rva, raw.cv_record.data_size);
      if (!record) return std::unexpected(std::move(record.error()));
      if (read_as<std::uint32_t>(*record) == codeview_build_id_signature) module.build_id.assign(record->begin() + 4, record->end());
    }
    modules.push_back(std::move(module));
  }
  return modules;
}

CrateResult<std::vector<DumpThread>> MinidumpFile::thread_list() const {
  std::uint32_t count = 0;
  auto entries = counted_list<MinidumpThread>(stream(StreamType::thread_list), count);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<DumpThread> threads;
  for (std::uint32_t at = 0; at < count; ++at) {
    const auto raw = read_as<MinidumpThread>(*entries, at * sizeof(MinidumpThread));
    threads.push_back({raw.thread_id, raw.stack, raw.context});
  }
  return threads;
}

CrateResult<DumpException> MinidumpFile::exception() const {
  auto bytes = stream(StreamType::exception);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() < sizeof(ExceptionStream)) return failure("exception stream too small");
  const auto raw = read_as<ExceptionStream>(*bytes);
  return DumpException{raw.thread_id, raw.exception_record.exception_code, raw.exception_record.exception_flags,
                       raw.exception_record.exception_address, raw.thread_context};
}

CrateResult<std::vector<MemoryRegion>> MinidumpFile::memory_regions() const {
  std::vector<MemoryRegion> regions;
  std::uint32_t count = 0;
  // Any error from this list, not only its absence, leads on to the 64-bit list. Once the list
  // itself is accepted, a bad entry ends the reading.
  if (auto entries = counted_list<MemoryDescriptor>(stream(StreamType::memory_list), count)) {
    for (std::uint32_t at = 0; at < count; ++at) {
      const auto raw = read_as<MemoryDescriptor>(*entries, at * sizeof(MemoryDescriptor));
      auto bytes = range(raw.memory.rva, raw.memory.data_size);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      regions.push_back({raw.start, *bytes});
    }
    return regions;
  }
  // The 64-bit list: count u64, base rva u64, then {start u64, size u64}; bytes follow in order.
  auto list = stream(StreamType::memory64_list);
  if (!list) return std::unexpected(std::move(list.error()));
  if (list->size() < 16) return failure("memory64 list stream too small");
  const auto count64 = read_as<std::uint64_t>(*list);
  std::uint64_t rva = read_as<std::uint64_t>(*list, 8);
  if (count64 > (list->size() - 16) / 16) return failure("list count beyond its stream");
  // Entries carry no offset of their own, so each region starts where the one before ended: with a
  // base of 0x1000 and sizes 0x200 and 0x300 they lie at 0x1000 and 0x1200. range() has accepted
  // rva and size before they are added, so the sum stays within the file.
  for (std::uint64_t at = 0; at < count64; ++at) {
    const auto start = read_as<std::uint64_t>(*list, 16 + at * 16);
    const auto size = read_as<std::uint64_t>(*list, 24 + at * 16);
    auto bytes = range(rva, size);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    regions.push_back({start, *bytes});
    rva += size;
  }
  return regions;
}

CrateResult<ContextAmd64> MinidumpFile::context(LocationDescriptor location) const {
  // A longer record is accepted, and its first 1232 bytes are used.
  if (location.data_size < sizeof(ContextAmd64)) return failure("thread context too small");
  auto bytes = range(location.rva, sizeof(ContextAmd64));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return read_as<ContextAmd64>(*bytes);
}

// Searches in list order, so the first of overlapping regions wins. The pointer refers to an
// element of the caller's vector and ends with it.
const MemoryRegion* region_of(const std::vector<MemoryRegion>& regions, std::uint64_t address) {
  for (const auto& region : regions) {
    if (region.contains(address)) return &region;
  }
  return nullptr;
}

}  // namespace nimbo_shared_byte_dance::crash_minidump
