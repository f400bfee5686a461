#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_async.hpp"

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_union.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {

struct GlobalRefAsyncData {
  crossed_system_trait::RwLockStd<RegistryNameMap> name_map;
};

GlobalRefAsync::GlobalRefAsync() : m_data(std::make_shared<GlobalRefAsyncData>()) {}

boost::asio::awaitable<GlobalRefAsync> GlobalRefAsync::name_map_data_async() {
  co_return GlobalRefUnion::load_pointer()->async;
}

boost::asio::awaitable<std::optional<std::uint64_t>> GlobalRefAsync::find_word(std::string key) const {
  const auto map = crossed_system_trait::TraitItemLockStd::read_lock_result(m_data->name_map);
  if (!map) co_return std::nullopt;
  const auto found = (*map)->find(key);
  if (found == (*map)->end()) co_return std::nullopt;
  co_return found->second;
}

boost::asio::awaitable<std::uint64_t> GlobalRefAsync::insert_word(std::string key, std::uint64_t holder,
                                                                  const std::type_info& type) {
  auto map = crossed_system_trait::TraitItemLockStd::write_lock_result(m_data->name_map);
  if (!map) co_return holder;
  co_return registry_detail::insert_into(**map, key, holder, type);
}

boost::asio::awaitable<void> GlobalRefAsync::replace_word(std::string key, std::uint64_t holder) {
  auto map = crossed_system_trait::TraitItemLockStd::write_lock_result(m_data->name_map);
  if (map) (**map)[key] = holder;
  co_return;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_const
