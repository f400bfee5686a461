#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin-register/live_host_callback.hpp"

// The Zizud live plugin ("plugin-zizud-live"): its registration, its request bridge and the host
// callbacks it receives.

using ZizudHostCallbacks = LiveHostCallbacks<-136, -137>;
inline constexpr auto t_zizud_16_get_proto_build_info = &ZizudHostCallbacks::get_proto_build_info;
inline constexpr auto t_zizud_17_remove_shared_memory_info = &ZizudHostCallbacks::remove_shared_memory_info;
inline constexpr auto t_zizud_18_alloc_shared_memory_info = &ZizudHostCallbacks::alloc_shared_memory_info;
inline constexpr auto t_zizud_20_read_all_capture_data = &ZizudHostCallbacks::read_all_capture_data;
inline constexpr auto t_zizud_21_read_ident_capture_data = &ZizudHostCallbacks::read_ident_capture_data;

// Hands the plugin the env reference, the launch parameter and every host function it uses; stops
// at the first step the plugin refuses and returns its code.
std::int32_t just_register_plugin_zizud_live();
// The hub request handler of CommandToZizudRequest: a byte-vector handle of the response.
void* closure_core_proto_zizud_live(const std::uint8_t* request, std::size_t length);
