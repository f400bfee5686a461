#pragma once

#include <cstdint>

#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_entry_types.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/export_c_boundary.hpp"

// Values of the process handed to a host layer: the env reference as a pointer, the rest as
// bytes through a setter whose code is the result (-1 without a setter).

// Writes the process's env reference into *out.
NIMBO_C_EXPORT void context_pass_10_get_ref_env(void** out);
// The effective launch parameter (ServiceParameterRequest, every required field present).
NIMBO_C_EXPORT std::int32_t context_pass_11_0_get_launch_parameter(void* target, PluginFnSetter setter);
// The log directory's path as UTF-8 bytes (the directory is created when missing).
NIMBO_C_EXPORT std::int32_t context_pass_11_1_get_log_directory(void* target, PluginFnSetter setter);
// An AutoProtoBuildInfo holding the build stamps of every target.
NIMBO_C_EXPORT std::int32_t context_pass_11_2_get_build_info(void* target, PluginFnSetter setter);
