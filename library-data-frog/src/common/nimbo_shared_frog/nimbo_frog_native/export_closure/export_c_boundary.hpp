#pragma once

#include <functional>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"

// Marks a function of the exported C interface: C linkage and default visibility, whatever
// visibility the rest of the library is built with.
//   NIMBO_C_EXPORT int32_t logger_export_13_0_image_container_alloc(void** handle);
#define NIMBO_C_EXPORT extern "C" __attribute__((visibility("default")))

namespace nimbo_shared_frog::nimbo_frog_native::export_closure {

// The value behind a live handle that boxes a T; a null, unknown or released handle, or one of
// another type, is an error.
template <typename T>
crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::reference_wrapper<const T>> boxed_handle_value(
    const void* handle) {
  auto cell = crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle::from_handle(const_cast<void*>(handle));
  if (!cell) return std::unexpected(std::move(cell.error()));
  return crossed_shared_zoviviroz::crossed_system_pointer::PointerBox::cast_box_raw_pointer_ref<T>(**cell);
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::export_closure
