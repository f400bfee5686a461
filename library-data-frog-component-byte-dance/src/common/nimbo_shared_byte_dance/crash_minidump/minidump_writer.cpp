/*
 * Builds a minidump of a process inside one buffer given by the caller. write_minidump splits that
 * arena: the tail is Scratch for texts, mappings, modules and environment values, and DumpSink
 * fills the front from offset 0. The header and directory are reserved first, then contexts,
 * lists, modules and text streams are appended, and the stacks go last so that they share the room
 * left over. DumpSink remembers an overflow, which is turned into an error before the header is
 * filled in. Two separate functions convert signal-handler and ptrace registers into the thread
 * context stored in a dump.
 */
#include "nimbo_shared_byte_dance/crash_minidump/minidump_writer.hpp"

#include "nimbo_shared_byte_dance/crash_minidump/process_maps.hpp"

#include "crossed_shared_zoviviroz/crossed_system_log/elf_file.hpp"

#include <cpuid.h>
#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace nimbo_shared_byte_dance::crash_minidump {
namespace {

constexpr std::size_t max_mappings = 16384;
constexpr std::size_t max_modules = 1024;
constexpr std::size_t maps_text_limit = 2 * 1024 * 1024;
constexpr std::size_t max_build_id = 64;
// The x86-64 System V ABI lets a function use 128 bytes below its stack pointer without moving it,
// so live data may lie there.
constexpr std::uint64_t red_zone = 128;

// Appends to the dump; an overflow is remembered and ends the dump with an error.
class DumpSink {
 public:
  DumpSink(std::uint8_t* data, std::size_t capacity) : m_data(data), m_capacity(capacity) {}

  // Starts each record on a multiple of 8 and clears it, so fields that are not set later read as
  // zero: with 13 bytes used, the next record starts at 16. When the record does not fit, the
  // result is 0, which is also the header's offset, so callers must ask overflow() before writing
  // through it.
  std::uint32_t reserve(std::size_t size) noexcept {
    m_used = (m_used + 7) & ~std::size_t{7};
    if (size > m_capacity || m_used > m_capacity - size) {
      m_overflow = true;
      return 0;
    }
    const auto rva = static_cast<std::uint32_t>(m_used);
    std::memset(m_data + m_used, 0, size);
    m_used += size;
    return rva;
  }
  std::uint32_t append(const void* bytes, std::size_t size) noexcept {
    const std::uint32_t rva = reserve(size);
    // The flag stays set after the first overflow, so nothing more is copied even if a later,
    // smaller record would fit.
    if (!m_overflow) std::memcpy(m_data + rva, bytes, size);
    return rva;
  }
  // Does no bounds check; the offset must come from a reservation that succeeded.
  template <typename T>
  T* at(std::uint32_t rva) noexcept {
    return reinterpret_cast<T*>(m_data + rva);
  }
  // Gives back the unused tail of a reservation. It sets the end of the dump outright, so it is
  // only right for the newest record; for an older one it would drop whatever followed.
  void shrink_last(std::uint32_t rva, std::size_t size) noexcept { m_used = rva + size; }
  std::size_t left() const noexcept { return m_capacity - std::min(m_used, m_capacity); }
  bool overflow() const noexcept { return m_overflow; }
  std::size_t used() const noexcept { return m_used; }

 private:
  std::uint8_t* m_data;
  std::size_t m_capacity;
  std::size_t m_used = 0;
  bool m_overflow = false;
};

// Bump allocation inside the scratch part of the arena.
class Scratch {
 public:
  Scratch(std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  // Rounds up to T's alignment and returns null when the room is used up. The memory is not
  // cleared and no constructor runs; pieces are never given back one by one.
  template <typename T>
  T* take(std::size_t count) noexcept {
    m_used = (m_used + alignof(T) - 1) & ~(alignof(T) - 1);
    if (count * sizeof(T) > m_size - m_used) return nullptr;
    T* result = reinterpret_cast<T*>(m_data + m_used);
    m_used += count * sizeof(T);
    return result;
  }
  std::size_t left() const noexcept { return m_size - m_used; }

 private:
  std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_used = 0;
};

// The path points into the maps text, which must therefore stay unchanged until the module names
// are written.
struct Module {
  std::uint64_t base;
  std::uint64_t end;
  TextSpan path;
};

// Decimal "/proc/<pid>/<leaf>" into `out`.
void proc_path(char* out, pid_t pid, const char* leaf) noexcept {
  char digits[16];
  int count = 0;
  // Digits come out lowest first, so 407 is stored as 7, 0, 4 and copied backwards below. The
  // count == 0 test gives the value 0 its single digit.
  for (auto value = static_cast<std::uint32_t>(pid); count == 0 || value != 0; value /= 10) digits[count++] = static_cast<char>('0' + value % 10);
  char* at = out;
  for (const char* prefix = "/proc/"; *prefix != 0; ++prefix) *at++ = *prefix;
  while (count > 0) *at++ = digits[--count];
  *at++ = '/';
  while (*leaf != 0) *at++ = *leaf++;
  *at = 0;
}

// Succeeds only when every byte arrived; a short read counts as failure, and `out` may then be
// partly filled.
bool read_memory(pid_t pid, std::uint64_t address, void* out, std::size_t size) noexcept {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// Reads as much of [address, address + size) as is readable, page by page from the start.
std::size_t read_memory_prefix(pid_t pid, std::uint64_t address, std::uint8_t* out, std::size_t size) noexcept {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  // A failed call counts as 0 bytes, so callers handle an error and unreadable memory in the same
  // way.
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Loaded ELF images: a run of adjacent mappings of one file that starts at file offset 0 and
// holds code (other mappings of the same file are plain reads of it).
std::size_t collect_modules(pid_t pid, const Mapping* mappings, std::size_t mapping_count, Module* out,
                            std::size_t capacity) noexcept {
  std::size_t count = 0;
  for (std::size_t at = 0; at < mapping_count && count < capacity; ++at) {
    const Mapping& mapping = mappings[at];
    if (mapping.path.size == 0 || mapping.path.data[0] != '/' || mapping.offset != 0) continue;
    bool known = false;
    // Only accepted modules are in `out`, so a file whose earlier mapping was refused can still be
    // taken from a later mapping at offset 0.
    for (std::size_t seen = 0; seen < count && !known; ++seen) known = out[seen].path == mapping.path;
    if (known) continue;
    Module module{mapping.start, mapping.end, mapping.path};
    bool executable = mapping.executable;
    // Joins mappings of the same file while each starts exactly where the last ended; a gap or
    // another path ends the image. Mappings 0x1000-0x2000 and 0x2000-0x5000 of one file become one
    // module of 0x4000 bytes.
    for (std::size_t next = at + 1; next < mapping_count && mappings[next].path == mapping.path && mappings[next].start == module.end; ++next) {
      module.end = mappings[next].end;
      executable = executable || mappings[next].executable;
    }
    unsigned char magic[4] = {};
    // The magic is read from the process's memory, not from the file, so it describes what is
    // really mapped there.
    if (!executable || !read_memory(pid, mapping.start, magic, sizeof magic) || std::memcmp(magic, ELFMAG, SELFMAG) != 0) continue;
    out[count++] = module;
  }
  return count;
}

// The GNU build-id of the ELF image mapped at `base`, read from its notes in memory.
std::size_t read_build_id(pid_t pid, std::uint64_t base, std::uint8_t* out) noexcept {
  Elf64_Ehdr header{};
  // The program headers are read below as an array of Elf64_Phdr, which only works when the file's
  // entry size is the same.
  if (!read_memory(pid, base, &header, sizeof header) || header.e_phentsize != sizeof(Elf64_Phdr)) return 0;
  Elf64_Phdr headers[64];
  const std::size_t count = std::min<std::size_t>(header.e_phnum, 64);
  if (!read_memory(pid, base + header.e_phoff, headers, count * sizeof(Elf64_Phdr))) return 0;
  // The image's lowest load address, rounded down to a page, corresponds to `base`. Without any
  // PT_LOAD the starting value remains, and there is nothing to place the notes by.
  std::uint64_t first_load = ~std::uint64_t{0};
  for (std::size_t at = 0; at < count; ++at) {
    if (headers[at].p_type == PT_LOAD) first_load = std::min(first_load, headers[at].p_vaddr & ~std::uint64_t{0xFFF});
  }
  if (first_load == ~std::uint64_t{0}) return 0;
  for (std::size_t at = 0; at < count; ++at) {
    if (headers[at].p_type != PT_NOTE) continue;
    std::uint8_t notes[1024];
    const std::size_t size = std::min<std::size_t>(headers[at].p_memsz, sizeof notes);
    // Moves the note's linked address to where it is mapped: with first_load 0x400000 and p_vaddr
    // 0x400270, the notes are at base + 0x270. For an image linked at 0, p_vaddr is the distance
    // itself.
    if (!read_memory(pid, base + headers[at].p_vaddr - first_load, notes, size)) continue;
    const auto id = crossed_shared_zoviviroz::crossed_system_log::gnu_build_id({notes, size});
    // An image can have several note segments; those without a build-id are passed over until one
    // yields it.
    if (id.empty()) continue;
    const std::size_t length = std::min<std::size_t>(id.size(), max_build_id);
    std::memcpy(out, id.data(), length);
    return length;
  }
  return 0;
}

// A MINIDUMP_STRING (byte length, UTF-16LE, terminator) of UTF-8 text.
std::uint32_t append_string(DumpSink& sink, TextSpan text) noexcept {
  // Each UTF-8 byte yields at most one UTF-16 unit, so two bytes for each is enough. The real size
  // is known only after the conversion, and the rest is given back then.
  const std::uint32_t rva = sink.reserve(4 + text.size * 2 + 2);
  if (sink.overflow()) return 0;
  auto* units = sink.at<std::uint8_t>(rva + 4);
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size;) {
    const auto lead = static_cast<unsigned char>(text.data[at]);
    std::uint32_t point = lead;
    std::size_t length = 1;
    // Decodes by the lead byte: C3 A9 gives (3 << 6) | 0x29 = 0xE9. A sequence cut off by the end
    // of the text fails the length tests and falls to the last branch, which writes '?'.
    if (lead >= 0xE0 && lead < 0xF0 && at + 2 < text.size) {
      point = ((lead & 0x0FU) << 12) | ((text.data[at + 1] & 0x3FU) << 6) | (text.data[at + 2] & 0x3FU);
      length = 3;
    } else if (lead >= 0xC0 && lead < 0xE0 && at + 1 < text.size) {
      point = ((lead & 0x1FU) << 6) | (text.data[at + 1] & 0x3FU);
      length = 2;
    } else if (lead >= 0x80) {
      point = '?';
      // A four-byte sequence would need a surrogate pair, so it becomes a single '?' and is
      // skipped whole; a stray byte is skipped alone.
      length = lead >= 0xF0 ? 4 : 1;
    }
    units[count * 2] = static_cast<std::uint8_t>(point);
    units[count * 2 + 1] = static_cast<std::uint8_t>(point >> 8);
    ++count;
    at += length;
  }
  const auto bytes = static_cast<std::uint32_t>(count * 2);
  std::memcpy(sink.at<std::uint8_t>(rva), &bytes, 4);
  // The two bytes after the units are still zero from reserve() and form the terminator. For the
  // text C3 A9, 10 bytes were reserved and 4 + 2 + 2 = 8 are kept.
  sink.shrink_last(rva, 4 + bytes + 2);
  return rva;
}

// Times are in clock ticks as the kernel reports them. A field that was not found stays 0, and an
// arg_start of 0 puts no limit on the stacks.
struct ProcessFacts {
  std::uint64_t arg_start = 0;
  std::uint64_t start_ticks = 0;
  std::uint64_t user_ticks = 0;
  std::uint64_t kernel_ticks = 0;
};

// Moves `at` past the digits it used; with no digit in front it returns 0 and leaves `at` alone.
std::uint64_t parse_decimal(const char*& at, const char* end) noexcept {
  std::uint64_t value = 0;
  for (; at < end && *at >= '0' && *at <= '9'; ++at) value = value * 10 + static_cast<std::uint64_t>(*at - '0');
  return value;
}

// Fields of /proc/<pid>/stat after the command name: state is field 3.
ProcessFacts read_process_facts(int stat_fd, char* buffer, std::size_t capacity) noexcept {
  ProcessFacts facts;
  const std::size_t size = read_from_start(stat_fd, buffer, capacity);
  const char* end = buffer + size;
  // Searches backwards for the last ')' because the command name in parentheses may itself hold
  // spaces or brackets, which would upset a count of fields from the front.
  const char* at = end;
  while (at > buffer && at[-1] != ')') --at;
  if (at == buffer) return facts;
  for (int field = 3; at < end; ++field) {
    while (at < end && *at == ' ') ++at;
    const char* value_at = at;
    // Fields that are not plain numbers, such as the state letter, parse as 0, which does no harm
    // as only the fields picked below are kept. The copy value_at leaves `at` at the field's start
    // for the skip at the end of the loop.
    const std::uint64_t value = parse_decimal(value_at, end);
    if (field == 14) facts.user_ticks = value;
    if (field == 15) facts.kernel_ticks = value;
    if (field == 22) facts.start_ticks = value;
    if (field == 48) facts.arg_start = value;
    while (at < end && *at != ' ') ++at;
  }
  return facts;
}

std::uint64_t read_boot_time(char* buffer, std::size_t capacity) noexcept {
  const std::size_t size = read_whole_file("/proc/stat", buffer, capacity);
  const char* end = buffer + size;
  for (const char* at = buffer; at + 6 < end; ++at) {
    // The name counts only at the start of a line, so the same letters inside another line are not
    // mistaken for it.
    if ((at == buffer || at[-1] == '\n') && std::memcmp(at, "btime ", 6) == 0) {
      const char* value = at + 6;
      return parse_decimal(value, end);
    }
  }
  // Without the line the boot time is 0, and the process creation time then counts from boot only.
  return 0;
}

// The bytes of a thread's stack the dump would hold whole: from SP - 128 (the red zone) up to
// stack_capture_limit above SP, inside its mapping and below the argument block. After a stack
// overflow the bytes below `readable` (SP's guard) are held as zeros.
struct StackRange {
  std::uint64_t low = 0;
  std::uint64_t readable = 0;
  std::uint64_t high = 0;
  std::uint64_t size() const noexcept { return high - low; }
};

// The readable stack whose guard holds SP after an overflow: the mapping just above a "---p"
// guard mapping that holds SP, or "[stack]" just above an SP in no mapping; null otherwise.
const Mapping* stack_above_guard(std::uint64_t sp, const Mapping* mappings, std::size_t mapping_count) noexcept {
  for (std::size_t at = 0; at < mapping_count; ++at) {
    const Mapping& guard = mappings[at];
    if (sp < guard.start || sp >= guard.end) continue;
    // The first mapping that holds SP decides. If it can be accessed at all it is an ordinary
    // stack, not a guard, and the caller uses it directly.
    if (guard.readable || guard.writable || guard.executable || at + 1 == mapping_count) return nullptr;
    const Mapping& stack = mappings[at + 1];
    // The neighbour must touch the guard, and SP may lie at most stack_guard_reach below it, so an
    // SP far off in some large reserved area is not taken for an overflow.
    return stack.start == guard.end && stack.readable && stack.start - sp <= stack_guard_reach ? &stack : nullptr;
  }
  // The main thread's stack has no guard mapping in the list, so it is recognised by name and by
  // SP lying a short way below it.
  constexpr TextSpan main_stack{"[stack]", 7};
  for (std::size_t at = 0; at < mapping_count; ++at) {
    const Mapping& stack = mappings[at];
    if (stack.path == main_stack && sp < stack.start && stack.start - sp <= stack_guard_reach) return &stack;
  }
  return nullptr;
}

StackRange stack_range(std::uint64_t sp, const Mapping* mappings, std::size_t mapping_count, std::uint64_t arg_start) noexcept {
  const Mapping* mapping = mapping_of(sp, mappings, mapping_count);
  if (const Mapping* stack = stack_above_guard(sp, mappings, mapping_count); stack != nullptr) {
    std::uint64_t high = std::min<std::uint64_t>(stack->end, stack->start + stack_capture_limit);
    // The argument block at the top of the main stack is left out by ending the range at
    // arg_start, rounded down to 16 bytes.
    if (arg_start > stack->start && arg_start < high) high = arg_start & ~std::uint64_t{15};
    // The range begins below the readable part. With SP at 0x1F00 and the stack starting at
    // 0x2000, low is 0x1E80, so the first 0x180 bytes are the zeros kept for the guard.
    return {sp - red_zone, stack->start, high};
  }
  if (mapping == nullptr) return {};
  // The red zone is added only when it lies inside the mapping: with SP 0x40 bytes above the
  // start, low is the start itself.
  const std::uint64_t low = sp - mapping->start > red_zone ? sp - red_zone : mapping->start;
  std::uint64_t high = std::min<std::uint64_t>(mapping->end, sp + stack_capture_limit);
  if (arg_start > sp && arg_start < high) high = arg_start & ~std::uint64_t{15};
  // An empty result has size 0, so the thread gets no stack bytes and no entry in the memory list.
  if (high <= low) return {};
  return {low, low, high};
}

// Environment values: copies of them that setenv, the loader or a caller of getenv left in stack
// memory are blanked in the captured stacks. Values shorter than this cannot be told from
// ordinary bytes and stay.
constexpr std::size_t min_secret_size = 8;
constexpr std::size_t environment_text_limit = 512 * 1024;
constexpr std::size_t max_environment_values = 8192;

struct SecretList {
  TextSpan* values = nullptr;
  std::size_t count = 0;
  std::uint64_t* first_pairs = nullptr;  // a bit for each first two bytes that start a value
};

// Reads 8 bytes whatever the value's length, which is why min_secret_size must not go below 8.
std::uint64_t prefix_key(const void* bytes) noexcept {
  std::uint64_t key = 0;
  std::memcpy(&key, bytes, sizeof key);
  return key;
}

std::uint16_t pair_key(const void* bytes) noexcept {
  std::uint16_t key = 0;
  std::memcpy(&key, bytes, sizeof key);
  return key;
}

// Copies the string at `address` of process `pid` to `out`; its size, or the bytes read when no
// NUL came within `capacity` or the readable memory.
std::size_t read_remote_string(pid_t pid, std::uint64_t address, char* out, std::size_t capacity) noexcept {
  std::size_t used = 0;
  while (used < capacity) {
    // Each chunk stops at a page boundary, so an unreadable next page cannot spoil the bytes
    // before it. An address ending in 0xFF0 gives a first chunk of 16 bytes, then whole pages.
    const std::size_t chunk = std::min<std::size_t>(4096 - (address + used) % 4096, capacity - used);
    const std::size_t got = read_memory_prefix(pid, address + used, reinterpret_cast<std::uint8_t*>(out + used), chunk);
    if (const void* nul = std::memchr(out + used, 0, got)) return static_cast<std::size_t>(static_cast<const char*>(nul) - out);
    used += got;
    if (got < chunk) break;
  }
  return used;
}

// The value of one "NAME=value" entry, kept when it is long enough.
void add_secret(SecretList& secrets, const char* entry, std::size_t size) noexcept {
  const auto* equals = static_cast<const char*>(std::memchr(entry, '=', size));
  // An entry without '=' is treated as a value in full.
  const char* value = equals != nullptr ? equals + 1 : entry;
  const auto value_size = static_cast<std::size_t>(entry + size - value);
  if (value_size < min_secret_size || secrets.count == max_environment_values) return;
  secrets.values[secrets.count++] = {value, value_size};
  const std::uint16_t pair = pair_key(value);
  // Marks the value's first two bytes in a table of 65536 bits. A value starting "AB" has the pair
  // 0x4241 = 16961, which is word 265, bit 1.
  secrets.first_pairs[pair / 64] |= std::uint64_t{1} << (pair % 64);
}

// The environment of the dumped process, through its environment array (`environ`) when its
// address is known, else its initial block.
void collect_secrets(const DumpInput& input, Scratch& scratch, SecretList& secrets) noexcept {
  secrets.values = scratch.take<TextSpan>(max_environment_values);
  secrets.first_pairs = scratch.take<std::uint64_t>(65536 / 64);
  char* text = scratch.take<char>(environment_text_limit);
  if (secrets.values == nullptr || secrets.first_pairs == nullptr || text == nullptr) return;
  // The table needs clearing because Scratch hands out memory as it is; 65536 bits are 8192 bytes.
  std::memset(secrets.first_pairs, 0, 65536 / 8);
  std::uint64_t array = input.environment;
  // When a process dumps itself, its own `environ` gives the current array, including changes made
  // since the start.
  if (array == 0 && input.pid == getpid()) array = reinterpret_cast<std::uint64_t>(environ);
  std::size_t used = 0;
  if (array == 0) {
    char path[64];
    proc_path(path, input.pid, "environ");
    const std::size_t size = read_whole_file(path, text, environment_text_limit);
    for (std::size_t at = 0; at < size;) {
      const auto* nul = static_cast<const char*>(std::memchr(text + at, 0, size - at));
      const std::size_t length = nul != nullptr ? static_cast<std::size_t>(nul - (text + at)) : size - at;
      add_secret(secrets, text + at, length);
      // Steps over the value's NUL as well, so the next entry starts at its name.
      at += length + 1;
    }
  } else {
    for (std::size_t index = 0; index < max_environment_values && used < environment_text_limit; ++index) {
      std::uint64_t entry = 0;
      if (!read_memory(input.pid, array + index * sizeof entry, &entry, sizeof entry) || entry == 0) break;
      const std::size_t length = read_remote_string(input.pid, entry, text + used, environment_text_limit - used);
      add_secret(secrets, text + used, length);
      // Strings are packed without a NUL between them; the values are kept with their sizes, so
      // none is needed.
      used += length;
    }
  }
  // Orders by the first 8 bytes as a number, not as text. blank_secrets searches with the same
  // key, so the two orders must stay alike.
  std::sort(secrets.values, secrets.values + secrets.count,
            [](const TextSpan& a, const TextSpan& b) { return prefix_key(a.data) < prefix_key(b.data); });
}

// Blanks every copy of a secret in `bytes`.
void blank_secrets(std::uint8_t* bytes, std::size_t size, const SecretList& secrets) noexcept {
  if (secrets.count == 0) return;
  const TextSpan* end = secrets.values + secrets.count;
  for (std::size_t at = 0; at + min_secret_size <= size; ++at) {
    const std::uint16_t pair = pair_key(bytes + at);
    // Most positions are turned away by this one bit test, before the costlier search through the
    // sorted values.
    if ((secrets.first_pairs[pair / 64] >> (pair % 64) & 1) == 0) continue;
    const std::uint64_t key = prefix_key(bytes + at);
    const TextSpan* candidate = std::lower_bound(
        static_cast<const TextSpan*>(secrets.values), end, key,
        [](const TextSpan& value, std::uint64_t wanted) { return prefix_key(value.data) < wanted; });
    // Several values may share their first 8 bytes, so the whole run with this key is tried until
    // one matches in full.
    for (; candidate != end && prefix_key(candidate->data) == key; ++candidate) {
      // A copy the end of the bytes cuts is blanked as far as it goes.
      const std::size_t compared = std::min(candidate->size, size - at);
      if (std::memcmp(bytes + at, candidate->data, compared) != 0) continue;
      std::memset(bytes + at, 0, compared);
      // Goes to the last blanked byte; the loop's ++at then continues just behind it.
      at += compared - 1;
      break;
    }
  }
}

// How many bytes of each stack the room holds: the crashing thread's (the first) whole, the
// others an equal share each, a stack smaller than its share giving the rest to the others. Cut
// stacks keep their part nearest SP. The number of stacks cut.
std::size_t share_stack_room(const StackRange* ranges, std::size_t count, std::uint64_t room, std::uint64_t* granted) noexcept {
  // Example with room 100 and stacks of 40, 10, 50 and 50: the first takes 40, leaving 60, a share
  // of 20 each. The 10 fits and settles, leaving 50 for two, a share of 25. Neither fits, so each
  // gets 25 rounded down to 16, and 2 stacks are cut.
  std::size_t cut = 0;
  granted[0] = std::min(ranges[0].size(), room);
  if (granted[0] < ranges[0].size()) ++cut;
  room -= granted[0];
  bool settled[max_dump_threads] = {};
  std::size_t open = count - 1;
  for (bool changed = true; changed && open > 0;) {
    changed = false;
    // The share stays fixed during a pass. A stack that settles takes no more than it, so the
    // share of the remaining ones cannot shrink in the next pass.
    const std::uint64_t share = room / open;
    for (std::size_t at = 1; at < count; ++at) {
      if (settled[at] || ranges[at].size() > share) continue;
      granted[at] = ranges[at].size();
      room -= granted[at];
      settled[at] = true;
      --open;
      changed = true;
    }
  }
  const std::uint64_t share = open > 0 ? (room / open) & ~std::uint64_t{15} : 0;
  for (std::size_t at = 1; at < count; ++at) {
    if (settled[at]) continue;
    granted[at] = share;
    ++cut;
  }
  return cut;
}

// The stacks, read into the room the sink has left; secrets blanked. The number of stacks cut.
std::size_t append_stacks(DumpSink& sink, const DumpInput& input, const StackRange* ranges, MemoryDescriptor* stacks,
                          const SecretList& secrets) noexcept {
  const std::size_t count = input.threads.size();
  // Each reservation may lose up to 7 bytes to alignment.
  const std::uint64_t slack = 8 * count;
  const std::uint64_t room = sink.left() > slack ? sink.left() - slack : 0;
  std::uint64_t granted[max_dump_threads];
  const std::size_t cut = share_stack_room(ranges, count, room, granted);
  for (std::size_t at = 0; at < count; ++at) {
    // An empty descriptor tells write_minidump to leave this thread out of the memory list.
    stacks[at] = {};
    if (granted[at] == 0) continue;
    const std::uint32_t rva = sink.reserve(granted[at]);
    if (sink.overflow()) return cut;
    // The guard's stretch stays as reserved: zeros.
    const std::uint64_t zeros = std::min<std::uint64_t>(ranges[at].readable - ranges[at].low, granted[at]);
    std::uint8_t* readable = sink.at<std::uint8_t>(rva) + zeros;
    // Reading starts at `readable`, behind the zeros, so that file offsets keep matching addresses
    // counted from `low`.
    const std::size_t got = read_memory_prefix(input.pid, ranges[at].readable, readable, granted[at] - zeros);
    if (got != 0) blank_secrets(readable, got, secrets);
    // If nothing could be read, the zeros are dropped too, and the thread is recorded with no
    // stack rather than with a blank one.
    const std::size_t held = got != 0 ? zeros + got : 0;
    sink.shrink_last(rva, held);
    stacks[at] = {ranges[at].low, {static_cast<std::uint32_t>(held), rva}};
  }
  return cut;
}

// Skips to the next number and leaves `at` behind it, so repeated calls walk through a release
// text: "5.15.0-91" gives 5, then 15, then 0. At the end of the text it keeps returning 0.
std::uint32_t first_number(const char*& at) noexcept {
  std::uint32_t value = 0;
  while (*at != 0 && (*at < '0' || *at > '9')) ++at;
  for (; *at >= '0' && *at <= '9'; ++at) value = value * 10 + static_cast<std::uint32_t>(*at - '0');
  return value;
}

std::size_t text_length(const char* text) noexcept {
  std::size_t size = 0;
  while (text[size] != 0) ++size;
  return size;
}

SystemInfo system_info(DumpSink& sink) noexcept {
  SystemInfo info{};
  info.processor_architecture = architecture_amd64;
  info.platform_id = platform_linux;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) != 0) {
    // CPUID leaf 0 spells the vendor text in the order ebx, edx, ecx, so the registers are stored
    // in that order.
    info.vendor_id[0] = ebx;
    info.vendor_id[1] = edx;
    info.vendor_id[2] = ecx;
  }
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    std::uint32_t family = (eax >> 8) & 0xF;
    std::uint32_t model = (eax >> 4) & 0xF;
    // The extended fields count only for certain families. For eax 0x000906EA the family is 6, the
    // model 0xE | 0x90 = 0x9E and the stepping 0xA, so processor_revision becomes 0x9E0A.
    if (family == 0xF) family += (eax >> 20) & 0xFF;
    if (family == 6 || family >= 0xF) model |= ((eax >> 16) & 0xF) << 4;
    info.processor_level = static_cast<std::uint16_t>(family);
    info.processor_revision = static_cast<std::uint16_t>((model << 8) | (eax & 0xF));
    info.version_information = eax;
    info.feature_information = edx;
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (syscall(SYS_sched_getaffinity, 0, sizeof cpus, &cpus) > 0) {
    // The field is one byte wide, so the count is held at 255; 300 processors would otherwise be
    // stored as 44. Only processors the calling thread may run on are counted.
    info.number_of_processors = static_cast<std::uint8_t>(std::min(CPU_COUNT(&cpus), 255));
  }
  utsname names{};
  if (uname(&names) == 0) {
    const char* release = names.release;
    info.major_version = first_number(release);
    info.minor_version = first_number(release);
    info.build_number = first_number(release);
    // The three arrays already count their terminators, and the 16 spare bytes cover "Linux" and
    // the three spaces.
    char csd[sizeof names.release + sizeof names.version + sizeof names.machine + 16];
    std::size_t used = 0;
    for (const char* part : {"Linux", " ", static_cast<const char*>(names.release), " ",
                             static_cast<const char*>(names.version), " ", static_cast<const char*>(names.machine)}) {
      const std::size_t length = text_length(part);
      std::memcpy(csd + used, part, length);
      used += length;
    }
    info.csd_version_rva = append_string(sink, {csd, used});
  }
  return info;
}

void add_stream(DumpSink& sink, std::uint32_t directory_rva, std::uint32_t& count, StreamType type,
                std::uint32_t rva, std::size_t size) noexcept {
  // After an overflow the offset may be 0 and mean nothing, so no entry is written and the count
  // stands still.
  if (sink.overflow()) return;
  auto* entry = sink.at<DirectoryEntry>(directory_rva + count * sizeof(DirectoryEntry));
  entry->stream_type = static_cast<std::uint32_t>(type);
  entry->location = {static_cast<std::uint32_t>(size), rva};
  ++count;
}

void add_text_stream(DumpSink& sink, std::uint32_t directory_rva, std::uint32_t& count, StreamType type,
                     std::span<const char> text) noexcept {
  const std::uint32_t rva = sink.append(text.data(), text.size());
  add_stream(sink, directory_rva, count, type, rva, text.size());
}

// Sources the writer opened itself, closed on every way out.
class OwnedSources {
 public:
  // Sources passed in are used as they are and stay open for their owner; only those opened here
  // are closed by the destructor. The texts read here lie in `scratch`, which must outlive this
  // object's use.
  OwnedSources(const DumpInput& input, Scratch& scratch) noexcept {
    if (input.sources != nullptr) {
      m_used = input.sources;
      return;
    }
    char* texts = scratch.take<char>(2 * source_text_limit);
    if (texts == nullptr) return;
    m_own = open_sources(input.pid, {texts, 2 * source_text_limit});
    m_used = &m_own;
  }
  OwnedSources(const OwnedSources&) = delete;
  OwnedSources& operator=(const OwnedSources&) = delete;
  ~OwnedSources() { close_sources(m_own); }
  // Null when there was no room to read them into.
  const ProcessSources* get() const noexcept { return m_used; }

 private:
  ProcessSources m_own;
  const ProcessSources* m_used = nullptr;
};

// write_minidump adds at most nine streams. add_stream does not check this limit, so it must grow
// before a thirteenth stream is added.
constexpr std::uint32_t stream_slots = 12;

}  // namespace

ProcessSources open_sources(pid_t pid, std::span<char> texts) noexcept {
  ProcessSources sources;
  // Needs room for two texts: the command line goes to the first half and the OS release to the
  // second. The spans in the result point into `texts`.
  if (texts.size() < 2 * source_text_limit) return sources;
  char path[64];
  proc_path(path, pid, "maps");
  sources.maps = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  proc_path(path, pid, "stat");
  sources.stat = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  // Read into the whole room before the texts take it: btime follows the per-processor lines.
  sources.boot_time = read_boot_time(texts.data(), texts.size());
  proc_path(path, pid, "cmdline");
  sources.command_line = {texts.data(), read_whole_file(path, texts.data(), source_text_limit)};
  char* release = texts.data() + source_text_limit;
  sources.os_release = {release, read_whole_file("/etc/os-release", release, source_text_limit)};
  return sources;
}

void close_sources(ProcessSources& sources) noexcept {
  // Resetting each descriptor to -1 makes a second call harmless; otherwise it could close a
  // descriptor number reused in the meantime.
  for (int* fd : {&sources.maps, &sources.stat}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

std::size_t dump_size_limit(std::size_t thread_count) noexcept {
  // Every record starts 8-aligned: at most 7 bytes lost before each.
  constexpr std::size_t align = 8;
  constexpr std::size_t stack_limit = red_zone + stack_guard_reach + stack_capture_limit;
  constexpr std::size_t per_thread = sizeof(ContextAmd64) + sizeof(MinidumpThread) + sizeof(MemoryDescriptor) + stack_limit + 3 * align;
  // A module's name is a piece of the maps text, written as UTF-16 with its length and end.
  constexpr std::size_t modules = 4 + maps_text_limit + max_modules * (sizeof(MinidumpModule) + 4 + 2 + 4 + max_build_id + 2 * align);
  constexpr std::size_t kernel_names = 4 + 2 * (3 * sizeof(utsname{}.release) + 16) + 2;
  // The maps text counts once more here as plain bytes, beside its UTF-16 form in `modules`. The 2
  // * 4 are the count words of the thread and memory lists. A new stream or larger record in
  // write_minidump must be added to these sums.
  constexpr std::size_t fixed = sizeof(MinidumpHeader) + stream_slots * sizeof(DirectoryEntry) + 2 * 4 + sizeof(ExceptionStream) +
                                sizeof(SystemInfo) + kernel_names + sizeof(MiscInfo) + maps_text_limit / 2 + 2 * source_text_limit +
                                16 * align;
  return fixed + modules + std::min(thread_count, max_dump_threads) * per_thread;
}

DumpOutcome write_minidump(const DumpInput& input, std::span<std::uint8_t> arena) noexcept {
  if (arena.size() <= writer_scratch_size) return {0, "dump arena too small"};
  if (input.threads.empty() || input.threads.size() > max_dump_threads) return {0, "no thread to dump"};
  // Scratch takes the end of the arena and the dump the front, so the finished dump is simply the
  // first `used()` bytes.
  Scratch scratch(arena.data() + arena.size() - writer_scratch_size, writer_scratch_size);
  DumpSink sink(arena.data(), arena.size() - writer_scratch_size);

  char* maps_text = scratch.take<char>(maps_text_limit / 2);
  char* small_text = scratch.take<char>(4096);
  auto* mappings = scratch.take<Mapping>(max_mappings / 2);
  auto* modules = scratch.take<Module>(max_modules);
  const OwnedSources owned(input, scratch);
  const ProcessSources* sources = owned.get();
  if (maps_text == nullptr || small_text == nullptr || mappings == nullptr || modules == nullptr || sources == nullptr) {
    return {0, "dump scratch too small"};
  }
  const std::size_t maps_size = read_from_start(sources->maps, maps_text, maps_text_limit / 2);
  // Without the maps there would be no modules and no stack ranges, so the dump is given up here.
  if (maps_size == 0) return {0, "process maps not readable"};
  const std::size_t mapping_count = parse_maps(maps_text, maps_size, mappings, max_mappings / 2);
  const std::size_t module_count = collect_modules(input.pid, mappings, mapping_count, modules, max_modules);
  const ProcessFacts facts = read_process_facts(sources->stat, small_text, 4096);

  // As the first reservation this gets offset 0, where the reader expects the header. It stays
  // zero until the very end.
  const std::uint32_t header_rva = sink.reserve(sizeof(MinidumpHeader));
  const std::uint32_t directory_rva = sink.reserve(stream_slots * sizeof(DirectoryEntry));
  std::uint32_t stream_count = 0;

  // Contexts and the thread and memory lists first; the stacks come last, cut to the room left.
  StackRange ranges[max_dump_threads];
  std::uint32_t context_rvas[max_dump_threads];
  const std::size_t thread_count = input.threads.size();
  for (std::size_t at = 0; at < thread_count; ++at) {
    // Ranges keep the order of input.threads; entry 0 is the crashing thread, which the stack
    // sharing and the exception stream both rely on.
    ranges[at] = stack_range(input.threads[at].context.rsp, mappings, mapping_count, facts.arg_start);
    context_rvas[at] = sink.append(&input.threads[at].context, sizeof(ContextAmd64));
  }
  const std::uint32_t thread_list_rva = sink.reserve(4 + thread_count * sizeof(MinidumpThread));
  add_stream(sink, directory_rva, stream_count, StreamType::thread_list, thread_list_rva,
             4 + thread_count * sizeof(MinidumpThread));
  const std::uint32_t memory_list_rva = sink.reserve(4 + thread_count * sizeof(MemoryDescriptor));
  // Remembers the directory slot, because the list's size is known only once the stacks are read.
  // The entry starts with 4 bytes, just the count.
  const std::uint32_t memory_list_entry = stream_count;
  add_stream(sink, directory_rva, stream_count, StreamType::memory_list, memory_list_rva, 4);

  // Modules: names and CodeView records first.
  std::uint32_t* name_rvas = scratch.take<std::uint32_t>(max_modules * 2);
  if (name_rvas == nullptr) return {0, "dump scratch too small"};
  std::uint32_t* cv_sizes = name_rvas + max_modules;
  std::uint32_t cv_rvas[max_modules];
  for (std::size_t at = 0; at < module_count; ++at) {
    name_rvas[at] = append_string(sink, modules[at].path);
    std::uint8_t record[4 + max_build_id];
    std::memcpy(record, &codeview_build_id_signature, 4);
    const std::size_t id_size = read_build_id(input.pid, modules[at].base, record + 4);
    // Without a build-id the record is the 4-byte signature alone, which the reader turns into an
    // empty build_id.
    cv_sizes[at] = static_cast<std::uint32_t>(4 + id_size);
    cv_rvas[at] = sink.append(record, cv_sizes[at]);
  }
  const std::uint32_t module_list_rva = sink.reserve(4 + module_count * sizeof(MinidumpModule));
  if (!sink.overflow()) {
    *sink.at<std::uint32_t>(module_list_rva) = static_cast<std::uint32_t>(module_count);
    for (std::size_t at = 0; at < module_count; ++at) {
      MinidumpModule module{};
      module.base_of_image = modules[at].base;
      module.size_of_image = static_cast<std::uint32_t>(modules[at].end - modules[at].base);
      module.module_name_rva = name_rvas[at];
      module.cv_record = {cv_sizes[at], cv_rvas[at]};
      // Entries follow a 4-byte count and are 108 bytes long, so they are not aligned to 8; they
      // are built locally and copied in.
      std::memcpy(sink.at<std::uint8_t>(module_list_rva + 4 + at * sizeof(MinidumpModule)), &module, sizeof module);
    }
  }
  add_stream(sink, directory_rva, stream_count, StreamType::module_list, module_list_rva,
             4 + module_count * sizeof(MinidumpModule));

  if (input.has_exception) {
    ExceptionStream exception{};
    exception.thread_id = input.crashing_tid;
    exception.exception_record.exception_code = input.signal;
    exception.exception_record.exception_flags = input.signal_code;
    exception.exception_record.exception_address = input.exception_address;
    // Shares the context already stored for the first thread instead of writing it twice.
    exception.thread_context = {sizeof(ContextAmd64), context_rvas[0]};
    const std::uint32_t rva = sink.append(&exception, sizeof exception);
    add_stream(sink, directory_rva, stream_count, StreamType::exception, rva, sizeof exception);
  }

  // Must come before the record is appended: the call writes the kernel text to the sink and puts
  // its offset into `info`.
  const SystemInfo info = system_info(sink);
  const std::uint32_t system_rva = sink.append(&info, sizeof info);
  add_stream(sink, directory_rva, stream_count, StreamType::system_info, system_rva, sizeof info);

  constexpr std::uint64_t ticks_per_second = 100;  // USER_HZ
  MiscInfo misc{};
  misc.size_of_info = sizeof misc;
  misc.flags1 = misc_process_id | misc_process_times;
  misc.process_id = static_cast<std::uint32_t>(input.pid);
  // start_ticks counts from boot, so 12345 ticks are 123 seconds added to the boot time.
  misc.process_create_time = static_cast<std::uint32_t>(sources->boot_time + facts.start_ticks / ticks_per_second);
  misc.process_user_time = static_cast<std::uint32_t>(facts.user_ticks / ticks_per_second);
  misc.process_kernel_time = static_cast<std::uint32_t>(facts.kernel_ticks / ticks_per_second);
  const std::uint32_t misc_rva = sink.append(&misc, sizeof misc);
  add_stream(sink, directory_rva, stream_count, StreamType::misc_info, misc_rva, sizeof misc);

  const std::uint32_t maps_rva = sink.append(maps_text, maps_size);
  add_stream(sink, directory_rva, stream_count, StreamType::linux_maps, maps_rva, maps_size);
  add_text_stream(sink, directory_rva, stream_count, StreamType::linux_cmd_line, sources->command_line);
  add_text_stream(sink, directory_rva, stream_count, StreamType::linux_os_release, sources->os_release);

  SecretList secrets;
  collect_secrets(input, scratch, secrets);
  MemoryDescriptor stacks[max_dump_threads];
  // Runs after all other records, since it hands out whatever room the sink still has. Long stacks
  // are cut here rather than making the dump fail.
  const std::size_t stacks_cut = append_stacks(sink, input, ranges, stacks, secrets);
  if (!sink.overflow()) {
    *sink.at<std::uint32_t>(thread_list_rva) = static_cast<std::uint32_t>(thread_count);
    std::uint32_t memory_count = 0;
    for (std::size_t at = 0; at < thread_count; ++at) {
      MinidumpThread thread{};
      thread.thread_id = input.threads[at].tid;
      thread.stack = stacks[at];
      thread.context = {sizeof(ContextAmd64), context_rvas[at]};
      std::memcpy(sink.at<std::uint8_t>(thread_list_rva + 4 + at * sizeof(MinidumpThread)), &thread, sizeof thread);
      // The memory list is packed: a thread without stack bytes takes no slot, so memory_count can
      // be smaller than thread_count.
      if (stacks[at].memory.data_size == 0) continue;
      std::memcpy(sink.at<std::uint8_t>(memory_list_rva + 4 + memory_count * sizeof(MemoryDescriptor)), &stacks[at],
                  sizeof(MemoryDescriptor));
      ++memory_count;
    }
    *sink.at<std::uint32_t>(memory_list_rva) = memory_count;
    // Puts the final size into the directory slot; with the first size of 4 the reader would
    // refuse any count above 0.
    sink.at<DirectoryEntry>(directory_rva + memory_list_entry * sizeof(DirectoryEntry))->location.data_size =
        static_cast<std::uint32_t>(4 + memory_count * sizeof(MemoryDescriptor));
  }
  if (sink.overflow()) return {0, "dump larger than its buffer"};
  // Written last, after the overflow check. Until now the signature was zero, so an unfinished
  // buffer is not taken for a minidump.
  MinidumpHeader header{};
  header.signature = minidump_signature;
  header.version = minidump_version;
  header.stream_count = stream_count;
  header.directory_rva = directory_rva;
  header.time_date_stamp = static_cast<std::uint32_t>(time(nullptr));
  std::memcpy(sink.at<std::uint8_t>(header_rva), &header, sizeof header);
  return {sink.used(), nullptr, stacks_cut};
}

// Null `fpregs` leaves flt_save and mx_csr zero; the integer registers are filled either way.
ContextAmd64 context_from_ucontext(const ucontext_t& context, const _libc_fpstate* fpregs) noexcept {
  ContextAmd64 out{};
  const greg_t* regs = context.uc_mcontext.gregs;
  out.context_flags = context_amd64_full;
  out.rax = static_cast<std::uint64_t>(regs[REG_RAX]);
  out.rcx = static_cast<std::uint64_t>(regs[REG_RCX]);
  out.rdx = static_cast<std::uint64_t>(regs[REG_RDX]);
  out.rbx = static_cast<std::uint64_t>(regs[REG_RBX]);
  out.rsp = static_cast<std::uint64_t>(regs[REG_RSP]);
  out.rbp = static_cast<std::uint64_t>(regs[REG_RBP]);
  out.rsi = static_cast<std::uint64_t>(regs[REG_RSI]);
  out.rdi = static_cast<std::uint64_t>(regs[REG_RDI]);
  out.r8 = static_cast<std::uint64_t>(regs[REG_R8]);
  out.r9 = static_cast<std::uint64_t>(regs[REG_R9]);
  out.r10 = static_cast<std::uint64_t>(regs[REG_R10]);
  out.r11 = static_cast<std::uint64_t>(regs[REG_R11]);
  out.r12 = static_cast<std::uint64_t>(regs[REG_R12]);
  out.r13 = static_cast<std::uint64_t>(regs[REG_R13]);
  out.r14 = static_cast<std::uint64_t>(regs[REG_R14]);
  out.r15 = static_cast<std::uint64_t>(regs[REG_R15]);
  out.rip = static_cast<std::uint64_t>(regs[REG_RIP]);
  out.eflags = static_cast<std::uint32_t>(regs[REG_EFL]);
  // Four 16-bit selectors share one register slot: 0x002B000000000033 gives cs 0x33, gs 0, fs 0
  // and ss 0x2B. ds and es are not in it and stay 0.
  const auto segments = static_cast<std::uint64_t>(regs[REG_CSGSFS]);  // cs, gs, fs, ss
  out.seg_cs = static_cast<std::uint16_t>(segments);
  out.seg_gs = static_cast<std::uint16_t>(segments >> 16);
  out.seg_fs = static_cast<std::uint16_t>(segments >> 32);
  out.seg_ss = static_cast<std::uint16_t>(segments >> 48);
  if (fpregs != nullptr) {
    static_assert(sizeof(_libc_fpstate) == sizeof out.flt_save);
    std::memcpy(out.flt_save, fpregs, sizeof out.flt_save);
    out.mx_csr = fpregs->mxcsr;
  }
  return out;
}

// Takes the ptrace form of the registers, which has a field for each segment, so ds and es are
// filled here too. The floating-point block is copied whole; the assertion below ties its size to
// the 512 bytes of flt_save.
ContextAmd64 context_from_registers(const user_regs_struct& regs, const user_fpregs_struct& fpregs) noexcept {
  ContextAmd64 out{};
  out.context_flags = context_amd64_full;
  out.rax = regs.rax;
  out.rcx = regs.rcx;
  out.rdx = regs.rdx;
  out.rbx = regs.rbx;
  out.rsp = regs.rsp;
  out.rbp = regs.rbp;
  out.rsi = regs.rsi;
  out.rdi = regs.rdi;
  out.r8 = regs.r8;
  out.r9 = regs.r9;
  out.r10 = regs.r10;
  out.r11 = regs.r11;
  out.r12 = regs.r12;
  out.r13 = regs.r13;
  out.r14 = regs.r14;
  out.r15 = regs.r15;
  out.rip = regs.rip;
  out.eflags = static_cast<std::uint32_t>(regs.eflags);
  out.seg_cs = static_cast<std::uint16_t>(regs.cs);
  out.seg_ds = static_cast<std::uint16_t>(regs.ds);
  out.seg_es = static_cast<std::uint16_t>(regs.es);
  out.seg_fs = static_cast<std::uint16_t>(regs.fs);
  out.seg_gs = static_cast<std::uint16_t>(regs.gs);
  out.seg_ss = static_cast<std::uint16_t>(regs.ss);
  static_assert(sizeof(user_fpregs_struct) == sizeof out.flt_save);
  std::memcpy(out.flt_save, &fpregs, sizeof out.flt_save);
  out.mx_csr = fpregs.mxcsr;
  return out;
}

}  // namespace nimbo_shared_byte_dance::crash_minidump
