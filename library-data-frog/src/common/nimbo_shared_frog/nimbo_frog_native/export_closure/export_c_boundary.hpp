#pragma once

// Marks a function of the exported C interface: C linkage and default visibility, whatever
// visibility the rest of the library is built with.
//   NIMBO_C_EXPORT int32_t logger_export_13_0_image_container_alloc(void** handle);
#define NIMBO_C_EXPORT extern "C" __attribute__((visibility("default")))
