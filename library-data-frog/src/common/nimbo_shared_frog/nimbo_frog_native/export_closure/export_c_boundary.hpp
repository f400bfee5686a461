#pragma once

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"

// Marks a function of the exported C interface: C linkage and default visibility, whatever
// visibility the rest of the library is built with.
//   NIMBO_C_EXPORT int32_t logger_export_13_0_image_container_alloc(void** handle);
#define NIMBO_C_EXPORT extern "C" __attribute__((visibility("default")))

namespace nimbo_shared_frog::nimbo_frog_native::export_closure {

// The value behind a live handle that boxes a T, kept alive while the result lives; a null,
// unknown or released handle, or one of another type, is an error.
template <typename T>
crossed_shared_zoviviroz::crossed_error_system::CrateResult<crossed_shared_zoviviroz::crossed_system_pointer::BoxShare<const T>>
boxed_handle_value(const void* handle) {
  return crossed_shared_zoviviroz::crossed_system_pointer::PointerBox::shared_handle_value<T>(handle);
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::export_closure
