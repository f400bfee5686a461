/*
 * Fills caller-supplied buffers with proc text and turns the lines of /proc/<pid>/maps into a
 * table that answers address questions. The text is read first, then parse_maps builds the table,
 * and mapping_of and module_base_of search that table linearly. Paths are not copied but point
 * into the text, so the text buffer must stay unchanged for as long as the mappings are used.
 */
#include "nimbo_shared_byte_dance/crash_minidump/process_maps.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nimbo_shared_byte_dance::crash_minidump {
namespace {

std::uint64_t parse_hex(const char*& at, const char* end) noexcept {
  std::uint64_t value = 0;
  for (; at < end; ++at) {
    const char c = *at;
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

void skip_field(const char*& at, const char* end) noexcept {
  while (at < end && *at != ' ') ++at;
  while (at < end && *at == ' ') ++at;
}

// One line of /proc/<pid>/maps: "start-end perms offset dev inode   path".
bool parse_mapping(const char* at, const char* end, Mapping& out) noexcept {
  out.start = parse_hex(at, end);
  if (at >= end || *at != '-') return false;
  ++at;
  out.end = parse_hex(at, end);
  // At this point `at` is on the space before the permissions, so five characters cover that space
  // and the four letters, as in " r-xp"; a shorter line would be indexed past its end.
  if (at >= end || *at != ' ' || end - at < 5) return false;
  ++at;
  out.readable = at[0] == 'r';
  out.writable = at[1] == 'w';
  out.executable = at[2] == 'x';
  skip_field(at, end);
  out.offset = parse_hex(at, end);
  // The first skip passes just the gap after the offset, the next two pass device and inode. What
  // remains is the path, spaces included, or an empty span for an anonymous mapping.
  skip_field(at, end);
  skip_field(at, end);
  skip_field(at, end);
  out.path = {at, static_cast<std::size_t>(end - at)};
  return out.start < out.end;
}

}  // namespace

std::size_t read_whole_file(const char* path, char* buffer, std::size_t capacity) noexcept {
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  if (fd < 0) return 0;
  std::size_t used = 0;
  while (used < capacity) {
    const ssize_t got = read(fd, buffer + used, capacity - used);
    // One read may return only part of a proc file, so reading goes on until it yields 0, fails or
    // fills the buffer. Text beyond the capacity is dropped without a sign, and a failed open
    // looks like an empty file.
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  close(fd);
  return used;
}

std::size_t read_from_start(int fd, char* buffer, std::size_t capacity) noexcept {
  if (fd < 0) return 0;
  std::size_t used = 0;
  while (used < capacity) {
    const ssize_t got = pread(fd, buffer + used, capacity - used, static_cast<off_t>(used));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  return used;
}

std::size_t parse_maps(const char* text, std::size_t size, Mapping* out, std::size_t capacity) noexcept {
  std::size_t count = 0;
  const char* end = text + size;
  for (const char* line = text; line < end && count < capacity;) {
    const char* line_end = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    if (line_end == nullptr) line_end = end;
    // A line that does not parse leaves `count` as it is, so the next line overwrites its
    // half-filled slot.
    if (parse_mapping(line, line_end, out[count])) ++count;
    line = line_end + 1;
  }
  return count;
}

const Mapping* mapping_of(std::uint64_t address, const Mapping* mappings, std::size_t count) noexcept {
  for (std::size_t at = 0; at < count; ++at) {
    if (address >= mappings[at].start && address < mappings[at].end) return &mappings[at];
  }
  return nullptr;
}

std::uint64_t module_base_of(const Mapping& mapping, const Mapping* mappings, std::size_t count) noexcept {
  if (mapping.path.size == 0 || mapping.path.data[0] != '/') return mapping.start;
  // The pointer difference is an index only if `mapping` is an element of `mappings`, not a copy.
  const std::size_t index = static_cast<std::size_t>(&mapping - mappings);
  // Starts at the mapping itself and walks down through neighbours with the same path. With one
  // file at 0x1000 (offset 0), 0x2000 (offset 0x1000) and 0x3000 (offset 0x2000), the third yields
  // 0x1000. Testing before the decrement lets index 0 be visited without wrapping.
  for (std::size_t at = index + 1; at-- > 0;) {
    if (at >= count || !(mappings[at].path == mapping.path)) break;
    if (mappings[at].offset == 0) return mappings[at].start;
  }
  // With no offset-0 neighbour the base is computed instead: start 0x3000 at offset 0x2000 again
  // gives 0x1000.
  return mapping.start - mapping.offset;
}

}  // namespace nimbo_shared_byte_dance::crash_minidump
