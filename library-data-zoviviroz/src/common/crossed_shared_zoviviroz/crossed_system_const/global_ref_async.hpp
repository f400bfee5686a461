#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {

// The map of the asynchronous registry under its asynchronous reader-writer lock.
struct GlobalRefAsyncData;

// The asynchronous registry: like GlobalRefSync, but its lock suspends the waiting task
// instead of blocking the thread. A missing type is created from its default without a word.
class GlobalRefAsync {
 public:
  GlobalRefAsync();

  // The registry of the current env reference (read anew on every call).
  static boost::asio::awaitable<GlobalRefAsync> name_map_data_async();

  // The stored T, made from T's default on the first request. Two racing first requests
  // give one stored instance.
  template <typename T>
  static boost::asio::awaitable<T> get_ref_async() {
    const std::string& key = crossed_system_trait::last_type_name<T>();
    GlobalRefAsync registry = co_await name_map_data_async();
    if (const auto word = co_await registry.find_word(key)) {
      if (auto found = registry_detail::holder_value<T>(*word)) co_return std::move(*found);
    }
    const std::uint64_t holder = registry_detail::make_holder<T>(T{});
    const std::uint64_t kept = co_await registry.insert_word(key, holder, typeid(T));
    if (kept != holder) registry_detail::drop_unpublished_holder(holder);
    co_return std::move(*registry_detail::holder_value<T>(kept));
  }

  // Stores T's default value, replacing what was stored.
  template <typename T>
  static boost::asio::awaitable<void> set_ref_async() {
    GlobalRefAsync registry = co_await name_map_data_async();
    // Made before the await: GCC 12 ends the value's life too early when the holder is made
    // inside the awaited expression (AddressSanitizer saw the holder's value freed).
    const std::uint64_t holder = registry_detail::make_holder<T>(T{});
    co_await registry.replace_word(crossed_system_trait::last_type_name<T>(), holder);
  }

  boost::asio::awaitable<std::optional<std::uint64_t>> find_word(std::string key) const;
  // Publishes `holder` under `key` unless a holder of `type` is there; returns the one kept.
  boost::asio::awaitable<std::uint64_t> insert_word(std::string key, std::uint64_t holder,
                                                    const std::type_info& type);
  boost::asio::awaitable<void> replace_word(std::string key, std::uint64_t holder);

 private:
  std::shared_ptr<GlobalRefAsyncData> m_data;
};

}  // namespace crossed_shared_zoviviroz::crossed_system_const
