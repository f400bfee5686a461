#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/dynamic_pointer_registry.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;

struct Issued {
  std::mutex mutex;
  std::uint64_t last_key = 0;
  // Boxes are never freed, so a found box stays valid without the lock.
  std::map<std::uint64_t, std::unique_ptr<const BoxAny>> boxes;
};

Issued& issued() {
  // Never destroyed: handles stay valid until the process ends.
  static Issued* const registry = new Issued();
  return *registry;
}

}  // namespace

std::uint64_t DynamicPointerRegistry::issue_box(BoxAny value) {
  auto& registry = issued();
  std::lock_guard guard(registry.mutex);
  const std::uint64_t key = ++registry.last_key;
  registry.boxes.emplace(key, std::make_unique<const BoxAny>(std::move(value)));
  return key;
}

CrateResult<const BoxAny*> DynamicPointerRegistry::find_box(std::uint64_t key) {
  auto& registry = issued();
  std::lock_guard guard(registry.mutex);
  const auto found = registry.boxes.find(key);
  if (found == registry.boxes.end()) return located_error("cast_box_ref_ptr error");
  return found->second.get();
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
