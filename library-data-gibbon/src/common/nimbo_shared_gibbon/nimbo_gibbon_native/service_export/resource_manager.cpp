/*
 * Keeps a map from resource address to an in-use flag and touches it only after taking the write
 * lock. A lease takes an idle entry first and calls the allocator only when there is none; a
 * release clears the flag. For example, after leasing A and B and releasing A, the next lease
 * gives A again without calling the allocator.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_native/service_export/resource_manager.hpp"

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_str.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export {

namespace {
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_pointer::pointer_address_text;

std::uint64_t key_of(const void* resource) { return reinterpret_cast<std::uintptr_t>(resource); }
}  // namespace

// The map sits behind a shared pointer, so copies of a manager share one lock and one set of
// leases.
ResourceManager::ResourceManager()
    : m_map(std::make_shared<crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock<InUseMap>>()) {}

boost::asio::awaitable<CrateResult<void*>> ResourceManager::lease(Allocator allocator) const {
  auto map = co_await m_map->write();
  if (!map) co_return located_error("resource lease error: the wait for the manager's lock was cancelled");
  for (auto& [address, in_use] : **map) {
    if (!in_use) {
      in_use = true;
      co_return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
    }
  }
  // The allocator matters only from here on: a null one still works while an idle resource exists.
  if (allocator == nullptr) co_return located_error("resource lease error: no allocator");
  void* resource = allocator();
  if (resource == nullptr) co_return located_error("resource lease error: the allocator gave a null resource");
  (**map)[key_of(resource)] = true;
  NATIVE_LOG_INFO("resource pointer alloc: {}", pointer_address_text(resource));
  co_return resource;
}

boost::asio::awaitable<CrateVoid> ResourceManager::release(void* resource) const {
  auto map = co_await m_map->write();
  if (!map) co_return located_error("resource release error: the wait for the manager's lock was cancelled");
  auto found = (*map)->find(key_of(resource));
  if (found == (*map)->end()) co_return located_error("pointer is not in map: " + pointer_address_text(resource));
  // Releasing a resource that is already idle also succeeds and changes nothing.
  found->second = false;
  co_return CrateVoid{};
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::service_export
