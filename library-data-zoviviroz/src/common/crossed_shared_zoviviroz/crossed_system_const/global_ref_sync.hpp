#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/async_rw_lock.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_item_lock_std.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {

using crossed_error_system::CrateError;
using crossed_error_system::CrateResult;

// Registry map: short type name to the address of the entry's holder.
using RegistryNameMap = std::unordered_map<std::string, std::uint64_t>;

struct GlobalRefSyncData {
  crossed_system_trait::RwLockStd<RegistryNameMap> name_map;
};

namespace registry_detail {
using crossed_system_pointer::BoxAny;

// Boxes a value into a new holder and returns its address. A published holder is never freed.
template <typename T>
std::uint64_t make_holder(T value) {
  return reinterpret_cast<std::uintptr_t>(new BoxAny(BoxAny::make<T>(std::move(value))));
}
// A copy of the value in the holder at `word`, or the holder's type-identity error.
template <typename T>
CrateResult<T> holder_value(std::uint64_t word) {
  const auto* holder = reinterpret_cast<const BoxAny*>(static_cast<std::uintptr_t>(word));
  auto value = crossed_system_pointer::PointerBox::cast_box_raw_pointer_ref<T>(*holder);
  if (!value) return std::unexpected(std::move(value.error()));
  return value->get();
}
// Frees a holder that was never published.
void drop_unpublished_holder(std::uint64_t word);
// The "<key> type empty" error of a registry miss.
CrateError missing_key_error(const std::string& key);
void print_miss(const CrateError& error);
// Puts `holder` under `key` unless a holder of `type` is there; returns the holder kept.
std::uint64_t insert_into(RegistryNameMap& map, const std::string& key, std::uint64_t holder,
                          const std::type_info& type);
}  // namespace registry_detail

// The blocking registry of process-wide values, one instance per type, keyed by the type's
// short name. Values are copyable handles; a request returns a copy of the stored handle.
class GlobalRefSync {
 public:
  GlobalRefSync() : m_data(std::make_shared<GlobalRefSyncData>()) {}

  // The registry of the current env reference (read anew on every call).
  static GlobalRefSync name_map_data_sync();

  // The stored T, or on the first request the value of `init` (run without any registry lock,
  // so it may request other values). Two racing first requests give one stored instance.
  template <typename T, typename Init>
  static T get_ref_sync_or_init(Init&& init) {
    auto found = look_up<T>();
    if (found) return std::move(*found);
    registry_detail::print_miss(found.error());
    GlobalRefSync registry = name_map_data_sync();
    const std::uint64_t holder = registry_detail::make_holder<T>(std::forward<Init>(init)());
    const std::uint64_t kept = registry.insert_if_absent<T>(crossed_system_trait::last_type_name<T>(), holder);
    if (kept != holder) registry_detail::drop_unpublished_holder(holder);
    return std::move(*registry_detail::holder_value<T>(kept));
  }

  // The stored T, made from T's default on the first request.
  template <typename T>
  static T get_ref_sync_or_default() {
    return get_ref_sync_or_init<T>([] { return T{}; });
  }

  // The shared asynchronous lock around a U, made around U's default on the first request.
  template <typename U>
  static std::shared_ptr<crossed_system_run_time::AsyncRwLock<U>> get_ref_sync_async() {
    return get_ref_sync_or_init<std::shared_ptr<crossed_system_run_time::AsyncRwLock<U>>>(
        [] { return std::make_shared<crossed_system_run_time::AsyncRwLock<U>>(); });
  }
  // Stores a new asynchronous lock around U's default, replacing what was stored.
  template <typename U>
  static void set_ref_async() {
    using Handle = std::shared_ptr<crossed_system_run_time::AsyncRwLock<U>>;
    name_map_data_sync().replace_word(crossed_system_trait::last_type_name<Handle>(),
                                      registry_detail::make_holder<Handle>(std::make_shared<crossed_system_run_time::AsyncRwLock<U>>()));
  }

  // The stored T, or the miss (a missing key, or another type under T's key).
  template <typename T>
  static CrateResult<T> look_up() {
    const std::string& key = crossed_system_trait::last_type_name<T>();
    const auto word = name_map_data_sync().find_word(key);
    if (!word) return std::unexpected(registry_detail::missing_key_error(key));
    return registry_detail::holder_value<T>(*word);
  }

  // The holder word under `key`, if any.
  [[nodiscard]] std::optional<std::uint64_t> find_word(const std::string& key) const;

  // Publishes `holder` under `key` unless a holder of T is there already; returns the holder
  // that stays published.
  template <typename T>
  std::uint64_t insert_if_absent(const std::string& key, std::uint64_t holder) {
    return insert_word(key, holder, typeid(T));
  }
  // Publishes `holder` under `key`, replacing whatever is there.
  void replace_word(const std::string& key, std::uint64_t holder);

 private:
  std::uint64_t insert_word(const std::string& key, std::uint64_t holder, const std::type_info& type);

  std::shared_ptr<GlobalRefSyncData> m_data;
};

}  // namespace crossed_shared_zoviviroz::crossed_system_const
