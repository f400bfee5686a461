#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::shared_memory {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

static_assert(std::endian::native == std::endian::little, "shared records are little-endian byte images");

inline constexpr std::size_t link_file_path_capacity = 2048;
inline constexpr std::size_t link_name_size = 16;

// The descriptor of one named region, copied byte for byte between processes.
struct SharedMemoryNecessaryInfo {
  std::array<std::uint8_t, link_file_path_capacity> mapping_link_file_path;
  std::uint32_t mapping_link_file_path_size;
  std::array<std::uint8_t, link_name_size> mapping_link_name;
  std::uint32_t reserved;
  std::uint64_t mapping_size;

  // A new descriptor under a new random name; the size is rounded up to 8.
  static SharedMemoryNecessaryInfo from_mapping_size(std::uint64_t size);
  static SharedMemoryNecessaryInfo from_paralleled(std::uint64_t count, std::uint64_t slot_size);

  // The leading `mapping_link_file_path_size` bytes of the path field as text.
  [[nodiscard]] CrateResult<std::string> linking_file_path() const;
  // The 16 name bytes as text.
  [[nodiscard]] std::string linking_str() const;
  // The path as a quoted, escaped text, or the error's text when the path size is out of range.
  [[nodiscard]] std::string linking_file_path_debug() const;
  [[nodiscard]] std::string debug_text() const;

  // Descriptors name the same region when their name bytes agree.
  friend bool operator==(const SharedMemoryNecessaryInfo& left, const SharedMemoryNecessaryInfo& right) {
    return left.mapping_link_name == right.mapping_link_name;
  }
};
static_assert(sizeof(SharedMemoryNecessaryInfo) == 2080);
static_assert(offsetof(SharedMemoryNecessaryInfo, mapping_link_file_path_size) == 2048);
static_assert(offsetof(SharedMemoryNecessaryInfo, mapping_link_name) == 2052);
static_assert(offsetof(SharedMemoryNecessaryInfo, mapping_size) == 2072);
static_assert(std::is_trivially_copyable_v<SharedMemoryNecessaryInfo>);

// Whether the text is "/" followed by 15 ASCII letters and digits.
bool is_valid_link_name(std::string_view name);

// One process's mapping of a region. The creator removes the name when the handle goes.
class MemoryMapDataUnix {
 public:
  MemoryMapDataUnix(const MemoryMapDataUnix&) = delete;
  MemoryMapDataUnix& operator=(const MemoryMapDataUnix&) = delete;
  MemoryMapDataUnix(MemoryMapDataUnix&& other) noexcept;
  MemoryMapDataUnix& operator=(MemoryMapDataUnix&& other) noexcept;
  ~MemoryMapDataUnix();

  // Creates a new object (mode 0600, space reserved) of `mapping_size` bytes and maps it.
  static CrateResult<MemoryMapDataUnix> create_with_mapping_necessary_info(const SharedMemoryNecessaryInfo& info);
  // Opens an existing object of the calling user that is at least `mapping_size` bytes and maps it.
  static CrateResult<MemoryMapDataUnix> open_with_mapping_necessary_info(const SharedMemoryNecessaryInfo& info);

  [[nodiscard]] bool is_creator() const noexcept { return m_creator; }
  [[nodiscard]] std::uint8_t* get_data_ptr() const noexcept { return m_address; }
  [[nodiscard]] std::uint64_t get_map_size() const noexcept { return m_map_size; }
  [[nodiscard]] const SharedMemoryNecessaryInfo& necessary_info() const noexcept { return m_info; }

 private:
  MemoryMapDataUnix() = default;
  void release() noexcept;

  SharedMemoryNecessaryInfo m_info{};
  std::uint64_t m_map_size = 0;
  std::uint8_t* m_address = nullptr;
  int m_descriptor = -1;
  bool m_creator = false;
};

// Maps `size` bytes of the object read-write and shared.
CrateResult<std::uint8_t*> mapping_ptr_from_descriptor_size(int descriptor, std::uint64_t size);

// The shared handle a ring holds; the region is released once, when the last copy goes.
class MemoryMapData {
 public:
  static CrateResult<MemoryMapData> create_shared_memory(const SharedMemoryNecessaryInfo& info);
  static CrateResult<MemoryMapData> open_shared_memory(const SharedMemoryNecessaryInfo& info);

  [[nodiscard]] bool is_creator() const noexcept { return m_map->is_creator(); }
  [[nodiscard]] std::uint8_t* get_data_ptr() const noexcept { return m_map->get_data_ptr(); }
  [[nodiscard]] std::uint64_t get_map_size() const noexcept { return m_map->get_map_size(); }
  [[nodiscard]] CrateResult<std::string> get_link_name() const { return m_map->necessary_info().linking_file_path(); }
  [[nodiscard]] const SharedMemoryNecessaryInfo& necessary_info() const noexcept { return m_map->necessary_info(); }

 private:
  explicit MemoryMapData(std::shared_ptr<const MemoryMapDataUnix> map) : m_map(std::move(map)) {}
  std::shared_ptr<const MemoryMapDataUnix> m_map;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory
