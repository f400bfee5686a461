#pragma once

#include <cstdint>

#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_entry_types.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/export_c_boundary.hpp"

// What the service's host layer asks of the common libraries: process set-up from the command
// line, the crash handler, build information, the camera permission, leased response objects
// and the final wait. Values go out through a setter (target, setter); failures are logged at
// Error and returned as -1 unless told otherwise.

// Reads the launch argument, sets up the data root, the log directory and the logger, and hands
// the effective launch parameter to the setter: the setter's code.
NIMBO_C_EXPORT std::int32_t service_basic_export_10_05_initialize_with_arg(void* target, PluginFnSetter setter);
// Attaches the crash handler once per process: 0, or -1 when none could be attached.
NIMBO_C_EXPORT std::int32_t service_basic_export_10_06_initialize_crash_handler();
// Stops the process with an illegal-instruction trap.
NIMBO_C_EXPORT [[noreturn]] void service_basic_export_10_07_must_crash();
// The crash server's work: 0, or -1.
NIMBO_C_EXPORT std::int32_t service_basic_export_11_00_process_crash_context();
// Hands this build's ProtoBuildTargetInfo to the setter: 0, or -1 (also for a setter failure).
NIMBO_C_EXPORT std::int32_t service_basic_export_21_set_debug_version_proto(void* target, PluginFnSetter setter);
// Whether the camera may be used (authorised).
NIMBO_C_EXPORT bool service_basic_export_30_valid_has_video_capture_access();
// Leases a resource of the manager (reused, or new from `allocator`): the resource, or null.
NIMBO_C_EXPORT void* service_basic_export_40_resource_alloc(void* resource_manager, void* (*allocator)());
// Returns a lease: 0, or -1 for a bad handle or an address the manager never handed out.
NIMBO_C_EXPORT std::int32_t service_basic_export_41_resource_release(void* resource_manager, void* resource);
// A new, empty resource manager; it lives until the process ends.
NIMBO_C_EXPORT void* service_basic_export_43_resource_manager();
// Waits for every recorded task of the process: 0, or -1.
NIMBO_C_EXPORT std::int32_t service_basic_export_90_pending_wait();
