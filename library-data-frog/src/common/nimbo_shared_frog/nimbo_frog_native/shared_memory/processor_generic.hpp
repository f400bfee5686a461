#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/memory_map_data_sys.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::shared_memory {

inline constexpr std::uint64_t paralleled_max_count = 64;
inline constexpr std::uint8_t latest_slot_none = 0xFF;
inline constexpr std::uint8_t read_hold_max = 255;
// A hold whose stamp is more than this many seconds old was left by a reader that went away.
inline constexpr std::int64_t stale_hold_seconds = 6;

// Overflow-checked size arithmetic for sizes that may come from another process.
std::optional<std::uint64_t> checked_round_up_8(std::uint64_t size);
std::optional<std::uint64_t> checked_mul_add(std::uint64_t left, std::uint64_t right, std::uint64_t add);

// Whole seconds since the Unix epoch, as written into stamps and reports.
std::int64_t unix_seconds_now();

// The outcome of taking one read hold.
struct ReadHold {
  bool held = false;      // false: the slot already has the most holds a count can carry
  bool was_free = false;  // the count was 0 before this hold
};

// The 576-byte block of reader stamps and counts at ring offset 16.
struct GenericReadLockInfo {
  std::array<std::int64_t, paralleled_max_count> stamps;
  std::array<std::uint8_t, paralleled_max_count> counts;

  static constexpr std::uint64_t memory_size_u8_count_bus_fixed = 576;

  static CrateResult<std::uint8_t*> state_pointer(GenericReadLockInfo* block, std::uint64_t index);
  static CrateResult<std::int64_t*> stamp_pointer(GenericReadLockInfo* block, std::uint64_t index);
  // Frees a stale hold (only from the count observed with the stale stamp); true when no hold remains.
  static CrateResult<bool> writable_index(GenericReadLockInfo* block, std::uint64_t index);
  // Raises the stamp to now and adds one hold, unless the count is already at its maximum.
  static CrateResult<ReadHold> acquired_read_index(GenericReadLockInfo* block, std::uint64_t index);
  // Takes one hold back (0 stays 0); true when no hold remains.
  static CrateResult<bool> release_read_index(GenericReadLockInfo* block, std::uint64_t index);

  // The same operations for an index already known to be below 64.
  static bool writable_slot(GenericReadLockInfo* block, std::uint64_t index);
  static ReadHold acquire_slot(GenericReadLockInfo* block, std::uint64_t index);
  static bool release_slot(GenericReadLockInfo* block, std::uint64_t index);
};
static_assert(sizeof(GenericReadLockInfo) == GenericReadLockInfo::memory_size_u8_count_bus_fixed);

// A lock-free ring of 1 to 64 slots of S bytes in one region: latest-slot byte at 0, claim mask
// at 8, reader stamps at 16, reader counts at 528, slots from 592; n × S + 640 bytes in all.
// The writer claims a slot before it checks the slot's holds; a reader holds a slot before it
// checks the slot's claim. With sequentially consistent operations one side always sees the
// other, so a slot is never written while a reader copies it.
class GenericSharedDataInner {
 public:
  static constexpr std::uint64_t meta_u8_count() { return 640; }
  static constexpr std::uint64_t slots_offset = 592;

  // Creates or opens the region of `info` as a ring of `count` slots of `slot_size` bytes. The
  // count, the slot size and the descriptor's size must agree, whoever made the descriptor.
  static CrateResult<GenericSharedDataInner> from_necessary_info(bool create, std::uint64_t count,
                                                                 std::uint64_t slot_size,
                                                                 const SharedMemoryNecessaryInfo& info);

  [[nodiscard]] std::uint8_t* data_ptr_from_index(std::uint64_t index) const {
    return m_slot_base + index * m_slot_size;
  }
  [[nodiscard]] std::uint64_t slot_count() const noexcept { return m_slot_count; }
  [[nodiscard]] std::uint64_t slot_size() const noexcept { return m_slot_size; }
  [[nodiscard]] const MemoryMapData& map_data() const noexcept { return m_map; }

  // Claims a free slot, lets `fill` write at most S bytes at its address, then publishes it.
  template <typename Fill>
  CrateVoid write_slot(Fill&& fill) {
    auto index = claim_slot();
    if (!index) return std::unexpected(std::move(index.error()));
    std::forward<Fill>(fill)(data_ptr_from_index(*index));
    publish_slot(*index);
    return {};
  }

  // Holds the newest published slot that no writer is filling while `read` builds the result.
  template <typename T, typename Read>
  CrateResult<T> read_slot(Read&& read, std::string_view result_type_name) {
    auto index = hold_newest_slot(result_type_name);
    if (!index) return std::unexpected(std::move(index.error()));
    CrateResult<T> result = std::forward<Read>(read)(static_cast<const std::uint8_t*>(data_ptr_from_index(*index)));
    GenericReadLockInfo::release_slot(m_read_lock, *index);
    return result;
  }

 private:
  GenericSharedDataInner(MemoryMapData map, std::uint64_t count, std::uint64_t slot_size);
  void initialise_as_creator();
  CrateResult<std::uint64_t> claim_slot();
  void publish_slot(std::uint64_t index);
  CrateResult<std::uint64_t> hold_newest_slot(std::string_view result_type_name);
  [[nodiscard]] CrateError no_slot_error(std::uint64_t mask) const;

  MemoryMapData m_map;
  std::uint8_t* m_latest;
  std::uint64_t* m_claim_mask;
  GenericReadLockInfo* m_read_lock;
  std::uint8_t* m_slot_base;
  std::uint64_t m_slot_size;
  std::uint64_t m_slot_count;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory
