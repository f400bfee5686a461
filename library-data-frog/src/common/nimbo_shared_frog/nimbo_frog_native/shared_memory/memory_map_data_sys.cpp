/*
 * Creates, opens, maps and releases named POSIX shared memory regions. A descriptor with a random
 * name is built first; one process creates the region from it, and others open the region with a
 * byte copy of that descriptor. Opening never creates, so the creator has to come first. Each
 * handle owns a file descriptor and a mapping, and the creator's handle also owns the name. An
 * error return drops the half-built handle, whose destructor gives back whatever had been acquired
 * by then.
 */
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/memory_map_data_sys.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/shared_memory_name_record.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::shared_memory {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedTimeString;

// O_EXCL makes creation fail when the name is already taken, so a creator never adopts an existing
// region.
constexpr int create_flags = O_RDWR | O_CREAT | O_EXCL;
constexpr mode_t create_mode = S_IRUSR | S_IWUSR;
constexpr int open_flags = O_RDWR;
constexpr mode_t open_mode = S_IRUSR;
constexpr std::string_view create_flags_text = "O_RDWR | O_CREAT | O_EXCL";
constexpr std::string_view create_mode_text = "S_IRUSR | S_IWUSR";
constexpr std::string_view open_flags_text = "O_RDWR";
constexpr std::string_view open_mode_text = "S_IRUSR";

std::string errno_name(int number) {
  // A number without a symbolic name yields null here and is printed as a decimal instead.
  const char* name = strerrorname_np(number);
  return name != nullptr ? std::string(name) : std::to_string(number);
}

// The debug format escapes quotes and unprintable bytes, which keeps arbitrary name and path bytes
// readable in a log line.
std::string quoted(std::string_view text) { return fmt::format("{:?}", text); }

std::string name_text(const SharedMemoryNecessaryInfo& info) {
  // The length is passed explicitly because the name field has no terminating zero.
  return std::string(reinterpret_cast<const char*>(info.mapping_link_name.data()), link_name_size);
}

// The name as shm_open wants it; only "/" + 15 letters and digits is accepted.
std::optional<std::string> object_name(const SharedMemoryNecessaryInfo& info) {
  std::string name = name_text(info);
  if (!is_valid_link_name(name)) return std::nullopt;
  return name;
}

}  // namespace

bool is_valid_link_name(std::string_view name) {
  // The size test comes first because front() on an empty view is undefined.
  if (name.size() != link_name_size || name.front() != '/') return false;
  // ASCII ranges are spelled out so the result does not depend on the locale, and a second "/" is
  // refused.
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

SharedMemoryNecessaryInfo SharedMemoryNecessaryInfo::from_mapping_size(std::uint64_t size) {
  SharedMemoryNecessaryInfo info{};
  info.mapping_size = crossed_shared_zoviviroz::crossed_system_smooth::CrossedProcess::size_bus_fixed(size);
  CrossedTimeString::random_u8_mut_slice(std::span<std::uint8_t>(info.mapping_link_name));
  // The random fill covers all 16 bytes, so the slash must be written after it.
  info.mapping_link_name[0] = '/';
  CrossedTimeString::random_u8_mut_slice(std::span<std::uint8_t>(info.mapping_link_file_path));
  // The path starts with a copy of the name, and the size below limits it to those 16 bytes. The
  // rest of the 2048-byte field keeps its random fill and is not part of the path.
  // open_with_mapping_necessary_info insists on this match.
  std::copy(info.mapping_link_name.begin(), info.mapping_link_name.end(), info.mapping_link_file_path.begin());
  info.mapping_link_file_path_size = link_name_size;
  return info;
}

SharedMemoryNecessaryInfo SharedMemoryNecessaryInfo::from_paralleled(std::uint64_t count, std::uint64_t slot_size) {
  // Four slots of 1024 bytes give 4096 + 640 = 4736, already a multiple of 8.
  // GenericSharedDataInner::from_necessary_info recomputes the size from count and slot size and
  // refuses a descriptor that differs.
  return from_mapping_size(count * slot_size + 640);
}

CrateResult<std::string> SharedMemoryNecessaryInfo::linking_file_path() const {
  std::optional<std::string> path;
  // The size field may come from another process, so it is checked before it is used as a read
  // length. 2048 is still accepted; 2049 leaves the option empty, which becomes the returned
  // error.
  if (mapping_link_file_path_size <= link_file_path_capacity) {
    path.emplace(reinterpret_cast<const char*>(mapping_link_file_path.data()), mapping_link_file_path_size);
  }
  return crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      std::move(path), [] { return crate_zoviviroz::private_export::location_text(); });
}

std::string SharedMemoryNecessaryInfo::linking_str() const { return name_text(*this); }

std::string SharedMemoryNecessaryInfo::linking_file_path_debug() const {
  auto path = linking_file_path();
  return path ? quoted(*path) : path.error().to_string();
}

std::string SharedMemoryNecessaryInfo::debug_text() const {
  // Shows the whole field whatever the size field says, so a descriptor with a size out of range
  // can still be printed.
  const std::string_view path(reinterpret_cast<const char*>(mapping_link_file_path.data()), link_file_path_capacity);
  return fmt::format(
      "SharedMemoryNecessaryInfoDebug {{ mapping_link_file_path: {}, mapping_link_file_path_size: {}, "
      "mapping_link_name: {}, mapping_size: {} }}",
      quoted(path), mapping_link_file_path_size, quoted(name_text(*this)), mapping_size);
}

// The source ends up with no address, descriptor -1 and no creator role, so its destructor has
// nothing to release. Its m_info is only copied.
MemoryMapDataUnix::MemoryMapDataUnix(MemoryMapDataUnix&& other) noexcept
    : m_info(other.m_info),
      m_map_size(std::exchange(other.m_map_size, 0)),
      m_address(std::exchange(other.m_address, nullptr)),
      m_descriptor(std::exchange(other.m_descriptor, -1)),
      m_creator(std::exchange(other.m_creator, false)) {}

MemoryMapDataUnix& MemoryMapDataUnix::operator=(MemoryMapDataUnix&& other) noexcept {
  if (this != &other) {
    // The current region has to go before its members are overwritten, or its descriptor, mapping
    // and name would be lost. The self-assignment test above keeps a handle from releasing the
    // region it is about to keep.
    release();
    m_info = other.m_info;
    m_map_size = std::exchange(other.m_map_size, 0);
    m_address = std::exchange(other.m_address, nullptr);
    m_descriptor = std::exchange(other.m_descriptor, -1);
    m_creator = std::exchange(other.m_creator, false);
  }
  return *this;
}

MemoryMapDataUnix::~MemoryMapDataUnix() { release(); }

// Unlink, close and unmap are independent steps: a failing one is logged and the others still run.
void MemoryMapDataUnix::release() noexcept {
  const auto log_failure = [](std::string detail) {
    NATIVE_LOG_ERROR("{}", CrateError::located(detail).to_string());
  };
  // A name the end-of-process clean-up has already removed is not removed twice.
  if (m_creator && SharedMemoryNameRecord::remove_created(name_text(m_info)) &&
      shm_unlink(name_text(m_info).c_str()) != 0) {
    log_failure(fmt::format("MemoryMapData drop error: {}, {}", errno_name(errno), m_info.linking_file_path_debug()));
  }
  // Each resource is reset after its step, so a second release() does nothing.
  m_creator = false;
  // Closing before unmapping is fine: a mapping stays valid without its descriptor.
  if (m_descriptor != -1 && close(m_descriptor) != 0) {
    log_failure(fmt::format("MemoryMapData close error: {}, {}", errno_name(errno), m_descriptor));
  }
  m_descriptor = -1;
  if (m_address != nullptr && munmap(m_address, m_map_size) != 0) {
    log_failure(fmt::format("sys map error: {}", errno_name(errno)));
  }
  m_address = nullptr;
}

CrateResult<std::uint8_t*> mapping_ptr_from_descriptor_size(int descriptor, std::uint64_t size) {
  // Shared mapping makes writes visible to the other processes that map the object. The descriptor
  // stays with the caller, also on failure.
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  // mmap signals failure with MAP_FAILED, not with null.
  if (address == MAP_FAILED) {
    return located_error(fmt::format("mmap error: {}, file_descriptor: {}", errno_name(errno), descriptor));
  }
  return static_cast<std::uint8_t*>(address);
}

CrateResult<MemoryMapDataUnix> MemoryMapDataUnix::create_with_mapping_necessary_info(
    const SharedMemoryNecessaryInfo& info) {
  const auto name = object_name(info);
  MemoryMapDataUnix map;
  map.m_info = info;
  // A malformed name makes no system call; the descriptor stays -1 and the error below reports
  // EINVAL.
  if (name) map.m_descriptor = shm_open(name->c_str(), create_flags, create_mode);
  if (map.m_descriptor == -1) {
    return located_error(fmt::format("shared memory create error: {}, {}, {}, link name: {}",
                                     errno_name(name ? errno : EINVAL), create_flags_text, create_mode_text,
                                     name_text(info)));
  }
  // From here on the handle owns the name: any failure below removes it again.
  map.m_creator = true;
  // release() unlinks only if remove_created finds the name, so it has to be recorded before any
  // of the steps below can fail.
  SharedMemoryNameRecord::insert_created(*name);
  // A new object is empty; this gives it its length.
  if (ftruncate(map.m_descriptor, static_cast<off_t>(info.mapping_size)) != 0) {
    return located_error(fmt::format("shared memory ftruncate: {}, {}", errno_name(errno), info.mapping_size));
  }
  // tmpfs is sparse: reserve the pages now so a full /dev/shm fails here instead of faulting later.
  if (const int reserve = posix_fallocate(map.m_descriptor, 0, static_cast<off_t>(info.mapping_size));
      reserve != 0) {
    // posix_fallocate returns its error number instead of setting errno, hence `reserve` here. A
    // mapping size of 0 also ends here, with EINVAL.
    return located_error(fmt::format("shared memory fallocate: {}, {}", errno_name(reserve), info.mapping_size));
  }
  struct stat status {};
  if (fstat(map.m_descriptor, &status) != 0) {
    return located_error(
        fmt::format("fstat error: {}, mapping file descriptor: {}", errno_name(errno), map.m_descriptor));
  }
  // The object's reported size is what gets mapped, and release() passes the same value to munmap.
  map.m_map_size = static_cast<std::uint64_t>(status.st_size);
  auto address = mapping_ptr_from_descriptor_size(map.m_descriptor, map.m_map_size);
  if (!address) return std::unexpected(std::move(address.error()));
  map.m_address = *address;
  // The result is built by moving, so the local handle is empty when its destructor runs and the
  // new region survives.
  return map;
}

CrateResult<MemoryMapDataUnix> MemoryMapDataUnix::open_with_mapping_necessary_info(
    const SharedMemoryNecessaryInfo& info) {
  auto path = info.linking_file_path();
  if (!path) return std::unexpected(std::move(path.error()));
  // Only a path that is exactly this descriptor's own well-formed name is opened.
  if (info.mapping_link_file_path_size != link_name_size || *path != name_text(info) || !is_valid_link_name(*path)) {
    return located_error(fmt::format("shared memory open error: invalid link name: {}, path size: {}",
                                     quoted(name_text(info)), info.mapping_link_file_path_size));
  }
  MemoryMapDataUnix map;
  map.m_info = info;
  // Without O_CREAT the mode argument has no effect; a missing object is an error.
  map.m_descriptor = shm_open(path->c_str(), open_flags, open_mode);
  if (map.m_descriptor == -1) {
    return located_error(fmt::format("shared memory open error: {}, {}, {}, link name: {}", errno_name(errno),
                                     open_flags_text, open_mode_text, *path));
  }
  struct stat status {};
  if (fstat(map.m_descriptor, &status) != 0) {
    return located_error(
        fmt::format("fstat error: {}, mapping file descriptor: {}", errno_name(errno), map.m_descriptor));
  }
  // Ownership and size are read from the open descriptor, so they describe the very object that is
  // mapped below.
  if (status.st_uid != geteuid()) {
    return located_error(fmt::format("shared memory owner error: {} != {}, link name: {}", status.st_uid,
                                     geteuid(), *path));
  }
  const auto reported = static_cast<std::uint64_t>(status.st_size);
  // Touching mapped pages beyond the end of the object would raise SIGBUS. With 4736 bytes
  // expected, an object of 4096 is refused, while one of 8192 is traced as different and mapped
  // whole.
  if (reported < info.mapping_size) {
    return located_error(fmt::format("file size smaller: {} < {}, link name: {}", reported, info.mapping_size, *path));
  }
  if (reported != info.mapping_size) {
    NATIVE_LOG_TRACE("file size different: {} != {}", reported, info.mapping_size);
  }
  map.m_map_size = reported;
  auto address = mapping_ptr_from_descriptor_size(map.m_descriptor, map.m_map_size);
  if (!address) return std::unexpected(std::move(address.error()));
  map.m_address = *address;
  return map;
}

CrateResult<MemoryMapData> MemoryMapData::create_shared_memory(const SharedMemoryNecessaryInfo& info) {
  auto map = MemoryMapDataUnix::create_with_mapping_necessary_info(info);
  if (!map) return std::unexpected(std::move(map.error()));
  // Copies of MemoryMapData share this one handle, so a single destructor run unlinks, closes and
  // unmaps.
  return MemoryMapData(std::make_shared<const MemoryMapDataUnix>(std::move(*map)));
}

CrateResult<MemoryMapData> MemoryMapData::open_shared_memory(const SharedMemoryNecessaryInfo& info) {
  auto map = MemoryMapDataUnix::open_with_mapping_necessary_info(info);
  if (!map) return std::unexpected(std::move(map.error()));
  // m_creator stays false on this path, so dropping an opened handle leaves the name in place for
  // others.
  return MemoryMapData(std::make_shared<const MemoryMapDataUnix>(std::move(*map)));
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory
