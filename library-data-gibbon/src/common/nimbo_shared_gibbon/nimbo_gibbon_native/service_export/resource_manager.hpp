#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/async_rw_lock.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// Objects a caller owns, leased out again and again: address to "in use". Entries are never
// removed and the objects never freed or reset by the manager.
class ResourceManager {
 public:
  using Allocator = void* (*)();

  ResourceManager();

  // An idle resource marked in use, or, when none is idle, a new one of `allocator` (called
  // under the manager's lock).
  [[nodiscard]] boost::asio::awaitable<CrateResult<void*>> lease(Allocator allocator) const;
  // Marks the resource idle; an address the manager never handed out fails.
  [[nodiscard]] boost::asio::awaitable<CrateVoid> release(void* resource) const;

 private:
  using InUseMap = std::unordered_map<std::uint64_t, bool>;
  std::shared_ptr<crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock<InUseMap>> m_map;
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export
