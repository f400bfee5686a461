/*
 * Fixes the byte layout shared by the dump writer, which fills these records, and the dump reader,
 * which copies them back out of a file's bytes. A dump starts with MinidumpHeader, whose
 * directory_rva leads to an array of DirectoryEntry; an entry names a stream, and its
 * LocationDescriptor gives the size and place of that stream's bytes. An rva is an offset from the
 * start of the file, not an address in the dumped process. The structs are used as raw bytes, so
 * field order, widths and packing are the format itself, and the size assertions stop the build
 * when one drifts.
 */
#pragma once

// The standard minidump container as this system writes and reads it (little-endian, x86-64).

#include <cstddef>
#include <cstdint>

namespace nimbo_shared_byte_dance::crash_minidump {

inline constexpr std::uint32_t minidump_signature = 0x504D444D;  // "MDMP"
// The reader compares only the low 16 bits with this, so a header version of 0x1234A793 is
// accepted too.
inline constexpr std::uint32_t minidump_version = 0x0000A793;
// First word of a module's CodeView record; the raw build-id follows it, so a 24-byte record
// carries a 20-byte id.
inline constexpr std::uint32_t codeview_build_id_signature = 0x4270454C;  // "BpEL"
inline constexpr std::uint16_t architecture_amd64 = 9;
inline constexpr std::uint32_t platform_linux = 0x8201;
inline constexpr std::uint32_t context_amd64_full = 0x0010000F;  // control, integer, segments, floating point

// The numbers go into the file as stream types, so changing one makes existing dumps unreadable.
enum class StreamType : std::uint32_t {
  thread_list = 3,
  module_list = 4,
  memory_list = 5,
  exception = 6,
  system_info = 7,
  memory64_list = 9,
  misc_info = 15,
  linux_cpu_info = 0x47670003,
  linux_os_release = 0x47670005,
  linux_cmd_line = 0x47670006,
  linux_maps = 0x47670009,
};

#pragma pack(push, 4)

struct MinidumpHeader {
  std::uint32_t signature;
  std::uint32_t version;
  std::uint32_t stream_count;
  std::uint32_t directory_rva;
  std::uint32_t checksum;
  std::uint32_t time_date_stamp;
  std::uint64_t flags;
};
static_assert(sizeof(MinidumpHeader) == 32);

// The size comes before the offset; the writer's {size, rva} initialisers depend on this order.
struct LocationDescriptor {
  std::uint32_t data_size;
  std::uint32_t rva;
};
static_assert(sizeof(LocationDescriptor) == 8);

struct DirectoryEntry {
  std::uint32_t stream_type;
  LocationDescriptor location;
};
static_assert(sizeof(DirectoryEntry) == 12);

struct MemoryDescriptor {
  std::uint64_t start;
  LocationDescriptor memory;
};
static_assert(sizeof(MemoryDescriptor) == 16);

struct MinidumpThread {
  std::uint32_t thread_id;
  std::uint32_t suspend_count;
  std::uint32_t priority_class;
  std::uint32_t priority;
  std::uint64_t teb;
  MemoryDescriptor stack;
  LocationDescriptor context;
};
static_assert(sizeof(MinidumpThread) == 48);

struct FixedFileInfo {
  std::uint32_t fields[13];
};
static_assert(sizeof(FixedFileInfo) == 52);

// The 4-byte packing shows here: reserved0 falls at offset 92, while natural alignment would move
// it to 96 and grow the record to 112 bytes, breaking the stride of the module list.
struct MinidumpModule {
  std::uint64_t base_of_image;
  std::uint32_t size_of_image;
  std::uint32_t checksum;
  std::uint32_t time_date_stamp;
  std::uint32_t module_name_rva;
  FixedFileInfo version_info;
  LocationDescriptor cv_record;
  LocationDescriptor misc_record;
  std::uint64_t reserved0;
  std::uint64_t reserved1;
};
static_assert(sizeof(MinidumpModule) == 108);

struct MinidumpException {
  std::uint32_t exception_code;
  std::uint32_t exception_flags;
  std::uint64_t exception_record;
  std::uint64_t exception_address;
  std::uint32_t number_parameters;
  std::uint32_t unused_alignment;
  std::uint64_t exception_information[15];
};
static_assert(sizeof(MinidumpException) == 152);

struct ExceptionStream {
  std::uint32_t thread_id;
  std::uint32_t alignment;
  MinidumpException exception_record;
  LocationDescriptor thread_context;
};
static_assert(sizeof(ExceptionStream) == 168);

struct SystemInfo {
  std::uint16_t processor_architecture;
  std::uint16_t processor_level;
  std::uint16_t processor_revision;
  std::uint8_t number_of_processors;
  std::uint8_t product_type;
  std::uint32_t major_version;
  std::uint32_t minor_version;
  std::uint32_t build_number;
  std::uint32_t platform_id;
  std::uint32_t csd_version_rva;
  std::uint16_t suite_mask;
  std::uint16_t reserved2;
  std::uint32_t vendor_id[3];
  std::uint32_t version_information;
  std::uint32_t feature_information;
  std::uint32_t amd_extended_cpu_features;
};
static_assert(sizeof(SystemInfo) == 56);

struct MiscInfo {
  std::uint32_t size_of_info;
  std::uint32_t flags1;
  std::uint32_t process_id;
  std::uint32_t process_create_time;
  std::uint32_t process_user_time;
  std::uint32_t process_kernel_time;
};
static_assert(sizeof(MiscInfo) == 24);
// Bits of MiscInfo::flags1 that say which fields hold data; the writer sets both, giving 3.
inline constexpr std::uint32_t misc_process_id = 1;
inline constexpr std::uint32_t misc_process_times = 2;

#pragma pack(pop)

struct alignas(16) Uint128 {
  std::uint64_t low;
  std::uint64_t high;
};

// Stands outside the 4-byte packing because Uint128 needs 16-byte alignment. vector_register lands
// at 256 + 512 = 768, a multiple of 16, so no padding creeps in.
struct ContextAmd64 {
  std::uint64_t p_home[6];
  std::uint32_t context_flags;
  std::uint32_t mx_csr;
  std::uint16_t seg_cs, seg_ds, seg_es, seg_fs, seg_gs, seg_ss;
  std::uint32_t eflags;
  std::uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
  std::uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
  std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  std::uint64_t rip;
  std::uint8_t flt_save[512];  // FXSAVE layout
  Uint128 vector_register[26];
  std::uint64_t vector_control;
  std::uint64_t debug_control;
  std::uint64_t last_branch_to_rip;
  std::uint64_t last_branch_from_rip;
  std::uint64_t last_exception_to_rip;
  std::uint64_t last_exception_from_rip;
};
static_assert(sizeof(ContextAmd64) == 1232);
static_assert(offsetof(ContextAmd64, rip) == 248);
static_assert(offsetof(ContextAmd64, flt_save) == 256);

}  // namespace nimbo_shared_byte_dance::crash_minidump
