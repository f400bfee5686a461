/*
 * Keeps a map from names to 64-bit words behind a lock that coroutines wait for without blocking
 * their thread. The instance comes from GlobalRefUnion, and lookups take the read lock while
 * insertions and replacements take the write lock.
 */
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_async.hpp"

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_union.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/async_rw_lock.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {

struct GlobalRefAsyncData {
  crossed_system_run_time::AsyncRwLock<RegistryNameMap> name_map;
};

GlobalRefAsync::GlobalRefAsync() : m_data(std::make_shared<GlobalRefAsyncData>()) {}

boost::asio::awaitable<GlobalRefAsync> GlobalRefAsync::name_map_data_async() {
  co_return GlobalRefUnion::load_pointer()->async;
}

// The key is taken by value because the coroutine may be suspended past the life of the caller's
// string. No lock and no entry both give nullopt.
boost::asio::awaitable<std::optional<std::uint64_t>> GlobalRefAsync::find_word(std::string key) const {
  const auto map = co_await m_data->name_map.read();
  if (!map) co_return std::nullopt;
  const auto found = (*map)->find(key);
  if (found == (*map)->end()) co_return std::nullopt;
  co_return found->second;
}

boost::asio::awaitable<std::uint64_t> GlobalRefAsync::insert_word(std::string key, std::uint64_t holder,
                                                                  const std::type_info& type) {
  auto map = co_await m_data->name_map.write();
  // Without the lock the caller gets its own holder back and the map is unchanged.
  if (!map) co_return holder;
  co_return registry_detail::insert_into(**map, key, holder, type);
}

boost::asio::awaitable<void> GlobalRefAsync::replace_word(std::string key, std::uint64_t holder) {
  auto map = co_await m_data->name_map.write();
  // Adds the entry when the key is new and overwrites it otherwise.
  if (map) (**map)[key] = holder;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_const
