/*
 * Runs a ring of slots in shared memory that writers and readers in several processes coordinate
 * through atomics inside the mapping. A writer claims a slot by setting its mask bit, makes sure
 * no reader holds it, fills it and then publishes it as the latest. A reader raises the slot's
 * hold count, looks at the mask again and later releases the hold. Writers mark first and then
 * check for readers, readers the other way round, so at least one side notices a clash. Holds with
 * an old stamp can be cleared, so a reader that died does not block its slot forever.
 */
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/processor_generic.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::shared_memory {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;

// Atomics that fall back on a lock would keep it in one process's private memory, where it cannot
// exclude other processes.
static_assert(std::atomic_ref<std::uint8_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::int64_t>::is_always_lock_free);

// Byte 0 holds the latest index; the mask starts at 8 to be aligned for 64-bit atomics.
constexpr std::uint64_t claim_mask_offset = 8;
constexpr std::uint64_t read_lock_offset = 16;

std::atomic_ref<std::uint8_t> count_of(GenericReadLockInfo* block, std::uint64_t index) {
  return std::atomic_ref<std::uint8_t>(block->counts[index]);
}

std::atomic_ref<std::int64_t> stamp_of(GenericReadLockInfo* block, std::uint64_t index) {
  return std::atomic_ref<std::int64_t>(block->stamps[index]);
}

// The index must be below 64, as a wider shift is undefined. The ring's callers reduce it modulo
// the slot count first.
constexpr std::uint64_t bit_of(std::uint64_t index) { return std::uint64_t{1} << index; }

}  // namespace

std::optional<std::uint64_t> checked_round_up_8(std::uint64_t size) {
  // The rounding saturates: a result below the size means the multiple of 8 does not fit.
  const std::uint64_t rounded = crossed_shared_zoviviroz::crossed_system_smooth::CrossedProcess::size_bus_fixed(size);
  if (rounded < size) return std::nullopt;
  return rounded;
}

std::optional<std::uint64_t> checked_mul_add(std::uint64_t left, std::uint64_t right, std::uint64_t add) {
  std::uint64_t product = 0;
  std::uint64_t sum = 0;
  // The sum is tried only if the product fits. 4, 1024 and 640 give 4736.
  if (__builtin_mul_overflow(left, right, &product) || __builtin_add_overflow(product, add, &sum)) {
    return std::nullopt;
  }
  return sum;
}

std::int64_t unix_seconds_now() {
  // Wall-clock seconds mean the same in every process on the machine, so one can judge a stamp
  // written by another.
  return crossed_shared_zoviviroz::crossed_system_smooth::CrossedTimeString::current_time_local_or_utc()
      .unix_timestamp();
}

CrateResult<std::uint8_t*> GenericReadLockInfo::state_pointer(GenericReadLockInfo* block, std::uint64_t index) {
  if (index >= paralleled_max_count) {
    return located_error(fmt::format("state out of range: {} of {}", index, paralleled_max_count));
  }
  return &block->counts[index];
}

CrateResult<std::int64_t*> GenericReadLockInfo::stamp_pointer(GenericReadLockInfo* block, std::uint64_t index) {
  if (index >= paralleled_max_count) {
    return located_error(fmt::format("stamp out of range: {} of {}", index, paralleled_max_count));
  }
  return &block->stamps[index];
}

CrateResult<bool> GenericReadLockInfo::writable_index(GenericReadLockInfo* block, std::uint64_t index) {
  // Called only for its range check; the slot functions index the arrays unchecked.
  auto checked = state_pointer(block, index);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return writable_slot(block, index);
}

CrateResult<ReadHold> GenericReadLockInfo::acquired_read_index(GenericReadLockInfo* block, std::uint64_t index) {
  auto checked = state_pointer(block, index);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return acquire_slot(block, index);
}

CrateResult<bool> GenericReadLockInfo::release_read_index(GenericReadLockInfo* block, std::uint64_t index) {
  auto checked = state_pointer(block, index);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return release_slot(block, index);
}

bool GenericReadLockInfo::writable_slot(GenericReadLockInfo* block, std::uint64_t index) {
  auto count = count_of(block, index);
  std::uint8_t observed = count.load();
  if (observed == 0) return true;
  const std::int64_t stamp = stamp_of(block, index).load();
  // All holds on a slot share one stamp, and only a new acquire renews it, so a reader must finish
  // within stale_hold_seconds. If that were 10 and the time 100, a stamp of 90 would still protect
  // the slot and 89 would not.
  if (stamp >= unix_seconds_now() - stale_hold_seconds) return false;
  // Reset only the holds seen with the stale stamp: a reader that came in meanwhile changed
  // the count, the exchange fails, and the slot stays held.
  return count.compare_exchange_strong(observed, 0);
}

ReadHold GenericReadLockInfo::acquire_slot(GenericReadLockInfo* block, std::uint64_t index) {
  auto count = count_of(block, index);
  auto stamp = stamp_of(block, index);
  const std::int64_t now = unix_seconds_now();
  std::uint8_t observed = count.load();
  for (;;) {
    std::int64_t seen = stamp.load();
    // The stamp only moves forward; the loop also ends when another reader has stored the same or
    // a later time. It is renewed before the count rises, so a writer that sees the new hold does
    // not judge it by an old stamp.
    while (seen < now && !stamp.compare_exchange_weak(seen, now)) {
    }
    // One more hold would go past the maximum, so the reader is turned away and the count stays as
    // it is.
    if (observed == read_hold_max) return ReadHold{.held = false, .was_free = false};
    // A failed exchange reloads `observed`, and the next round tests the limit again.
    if (count.compare_exchange_strong(observed, static_cast<std::uint8_t>(observed + 1))) {
      return ReadHold{.held = true, .was_free = observed == 0};
    }
  }
}

bool GenericReadLockInfo::release_slot(GenericReadLockInfo* block, std::uint64_t index) {
  auto count = count_of(block, index);
  std::uint8_t observed = count.load();
  // A count of 0, as after a stale reset, stays 0 instead of wrapping to 255.
  while (observed != 0 && !count.compare_exchange_weak(observed, static_cast<std::uint8_t>(observed - 1))) {
  }
  // `observed` is the count before the decrement: 2 gives false because a hold remains, while 1
  // and 0 give true.
  return observed < 2;
}

// The pointers are taken from m_map because the parameter has been moved from by then, so m_map
// must be declared before them in the class.
GenericSharedDataInner::GenericSharedDataInner(MemoryMapData map, std::uint64_t count, std::uint64_t slot_size)
    : m_map(std::move(map)),
      m_latest(m_map.get_data_ptr()),
      m_claim_mask(reinterpret_cast<std::uint64_t*>(m_map.get_data_ptr() + claim_mask_offset)),
      m_read_lock(reinterpret_cast<GenericReadLockInfo*>(m_map.get_data_ptr() + read_lock_offset)),
      m_slot_base(m_map.get_data_ptr() + slots_offset),
      m_slot_size(slot_size),
      m_slot_count(count) {}

CrateResult<GenericSharedDataInner> GenericSharedDataInner::from_necessary_info(bool create, std::uint64_t count,
                                                                                std::uint64_t slot_size,
                                                                                const SharedMemoryNecessaryInfo& info) {
  if (count > paralleled_max_count) {
    return located_error(fmt::format("max paralleled size: {}, current: {}", paralleled_max_count, count));
  }
  // A count of 0 would make the modulo operations in claim_slot and hold_newest_slot divide by
  // zero.
  if (count == 0) return located_error(fmt::format("min paralleled size: 1, current: {}", count));
  // A multiple of 8 gives every slot the same 8-byte alignment as the first.
  if (slot_size == 0 || slot_size % 8 != 0) return located_error(fmt::format("slot size error: {}", slot_size));
  const auto needed = checked_mul_add(count, slot_size, meta_u8_count());
  // Both sides must agree on the layout exactly; an overflowing product is refused the same way.
  if (!needed || *needed != info.mapping_size) {
    return located_error(fmt::format("mapping size error: {}, slots: {} of {}", info.mapping_size, count, slot_size));
  }
  auto map = create ? MemoryMapData::create_shared_memory(info) : MemoryMapData::open_shared_memory(info);
  if (!map) return std::unexpected(std::move(map.error()));
  if (map->get_map_size() < *needed) {
    return located_error(fmt::format("mapped size error: {} < {}", map->get_map_size(), *needed));
  }
  GenericSharedDataInner ring(std::move(*map), count, slot_size);
  // Only the creator resets the state; an opener doing so would wipe the published index and the
  // holds of others.
  if (create) ring.initialise_as_creator();
  return ring;
}

void GenericSharedDataInner::initialise_as_creator() {
  // Until the first publish, this marker makes hold_newest_slot report that nothing has been
  // written.
  std::atomic_ref<std::uint8_t>(*m_latest).exchange(latest_slot_none);
  std::atomic_ref<std::uint64_t>(*m_claim_mask).exchange(0);
  const std::int64_t now = unix_seconds_now();
  for (std::uint64_t index = 0; index < paralleled_max_count; ++index) {
    stamp_of(m_read_lock, index).store(now);
    count_of(m_read_lock, index).store(0);
  }
}

CrateError GenericSharedDataInner::no_slot_error(std::uint64_t mask) const {
  // The mask shows which slots were claimed: 5 means slots 0 and 2.
  return CrateError::located(fmt::format("atomic_pointer_is_writing fetch_update error: {}", mask));
}

CrateResult<std::uint64_t> GenericSharedDataInner::claim_slot() {
  std::atomic_ref<std::uint64_t> mask(*m_claim_mask);
  const std::uint64_t latest = std::atomic_ref<std::uint8_t>(*m_latest).load();
  // Starting after the latest slot leaves the newest data readable for longest. With 4 slots and
  // latest 2, the looks go to 3, 0, 1, 2 and 3 again.
  const std::uint64_t start = (latest + 1) % m_slot_count;
  // n + 1 looks: the first candidate is looked at once more at the end.
  for (std::uint64_t look = 0; look <= m_slot_count; ++look) {
    const std::uint64_t index = (start + look) % m_slot_count;
    const std::uint64_t bit = bit_of(index);
    // fetch_or returns the mask as it was before. A bit already set belongs to another writer and
    // must not be cleared here.
    if ((mask.fetch_or(bit) & bit) != 0) continue;  // another writer has it
    if (GenericReadLockInfo::writable_slot(m_read_lock, index)) return index;
    // Readers hold the slot, so the claim is given back for others to use.
    mask.fetch_and(~bit);
  }
  return std::unexpected(no_slot_error(mask.load()));
}

void GenericSharedDataInner::publish_slot(std::uint64_t index) {
  // The index is stored before the claim is dropped; otherwise another writer could take the slot
  // before it is announced. Call this only for a slot obtained from claim_slot, once its data is
  // complete.
  std::atomic_ref<std::uint8_t>(*m_latest).exchange(static_cast<std::uint8_t>(index));
  std::atomic_ref<std::uint64_t>(*m_claim_mask).fetch_and(~bit_of(index));
}

CrateResult<std::uint64_t> GenericSharedDataInner::hold_newest_slot(std::string_view result_type_name) {
  // Read once, so slots published during the retries below are not considered.
  const std::uint8_t latest = std::atomic_ref<std::uint8_t>(*m_latest).load();
  if (latest == latest_slot_none) {
    return located_error(fmt::format("write data not init: {}, {}, type: {}", latest,
                                     m_map.necessary_info().linking_file_path_debug(), result_type_name));
  }
  std::atomic_ref<std::uint64_t> mask(*m_claim_mask);
  std::uint64_t snapshot = mask.load();
  for (;;) {
    std::optional<std::uint64_t> held;
    std::uint64_t index = latest % m_slot_count;
    // Step back over slots being written (and slots whose count is full) to the newest usable one.
    for (std::uint64_t step = 0; step < m_slot_count && !held; ++step) {
      if ((snapshot & bit_of(index)) == 0 && GenericReadLockInfo::acquire_slot(m_read_lock, index).held) {
        held = index;
      } else {
        // Adding the count first avoids unsigned wrap-around: from slot 0 of 4 this gives 3.
        index = (index + m_slot_count - 1) % m_slot_count;
      }
    }
    if (!held) return std::unexpected(no_slot_error(snapshot));
    // The hold is in place; if no writer has claimed the slot by now, none will until it goes.
    snapshot = mask.load();
    if ((snapshot & bit_of(*held)) == 0) return *held;
    // A writer claimed the slot in between. The hold is dropped, and the next round skips that
    // slot thanks to the fresh snapshot.
    GenericReadLockInfo::release_slot(m_read_lock, *held);
  }
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory
