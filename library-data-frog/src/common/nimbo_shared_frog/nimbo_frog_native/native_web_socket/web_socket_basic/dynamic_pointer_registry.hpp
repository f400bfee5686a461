#pragma once

#include <cstdint>
#include <utility>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxAny;

// 64-bit handles of in-process values that travel inside messages. A handle is an opaque key into
// this registry, never an address, and reading it back checks the stored type; a key that was
// never issued reads like a box of another type ("cast_box_ref_ptr error"). Entries live until
// the process ends.
struct DynamicPointerRegistry {
  template <typename T>
  static std::uint64_t issue(T value) {
    return issue_box(BoxAny::make<T>(std::move(value)));
  }

  // A copy of the value stored under the key.
  template <typename T>
  static CrateResult<T> resolve(std::uint64_t key) {
    auto boxed = find_box(key);
    if (!boxed) return std::unexpected(std::move(boxed.error()));
    auto value = crossed_shared_zoviviroz::crossed_system_pointer::PointerBox::cast_box_raw_pointer_ref<T>(**boxed);
    if (!value) return std::unexpected(std::move(value.error()));
    return value->get();
  }

 private:
  static std::uint64_t issue_box(BoxAny value);
  static CrateResult<const BoxAny*> find_box(std::uint64_t key);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
