/*
 * Maps a type's short name to the address of a boxed value, held as a 64-bit word, under one
 * reader-writer lock. The templates in the header box a value, publish its word here and later
 * turn the word back into a copy. Lookups copy the word out under the read lock and use it after
 * the lock is gone, so a published holder must never be freed.
 */
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_union.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {
namespace registry_detail {

// Only for a holder that lost the race in insert_into: no other thread has seen its address.
void drop_unpublished_holder(std::uint64_t word) { delete reinterpret_cast<BoxAny*>(static_cast<std::uintptr_t>(word)); }

CrateError missing_key_error(const std::string& key) {
  return crossed_system_trait::value_unwrap_position(std::optional<std::uint64_t>{}, [&key] {
           return crate_zoviviroz::private_export::location_text() + ": " + key + " type empty";
         })
      .error();
}

void print_miss(const CrateError& error) { crossed_system_log::BaseLogBuilder::log_message_to_console(error.to_string()); }

std::uint64_t insert_into(RegistryNameMap& map, const std::string& key, std::uint64_t holder,
                          const std::type_info& type) {
  // try_emplace leaves an existing entry untouched, so the first holder of a type wins.
  auto [entry, inserted] = map.try_emplace(key, holder);
  if (inserted) return holder;
  const auto* existing = reinterpret_cast<const BoxAny*>(static_cast<std::uintptr_t>(entry->second));
  if (existing->type() == type) return entry->second;
  // Two types can share one short name. The later type takes the key, and the earlier holder stays
  // allocated because a reader may still have its address.
  entry->second = holder;
  return holder;
}

}  // namespace registry_detail

GlobalRefSync GlobalRefSync::name_map_data_sync() { return GlobalRefUnion::load_pointer()->sync; }

std::optional<std::uint64_t> GlobalRefSync::find_word(const std::string& key) const {
  // The registry's own lock never gets the failed mark: nothing under it can throw but allocation.
  const auto map = crossed_system_trait::TraitItemLockStd::read_lock_result(m_data->name_map);
  if (!map) return std::nullopt;
  const auto found = (*map)->find(key);
  if (found == (*map)->end()) return std::nullopt;
  return found->second;
}

std::uint64_t GlobalRefSync::insert_word(const std::string& key, std::uint64_t holder, const std::type_info& type) {
  auto map = crossed_system_trait::TraitItemLockStd::write_lock_result(m_data->name_map);
  // With no lock nothing is published, yet the caller gets its own holder back, so it does not
  // free it and can still read its value.
  if (!map) return holder;
  return registry_detail::insert_into(**map, key, holder, type);
}

void GlobalRefSync::replace_word(const std::string& key, std::uint64_t holder) {
  auto map = crossed_system_trait::TraitItemLockStd::write_lock_result(m_data->name_map);
  if (map) (**map)[key] = holder;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_const
