#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin-register/live_host_callback.hpp"

// The Tencent live plugin ("plugin-tencent-live", with "plugin-render-iced" for its user
// signatures): its registration, its request bridge and the host callbacks it receives.

using TencentHostCallbacks = LiveHostCallbacks<-138, -139>;
inline constexpr auto t_tencent_live_16_get_proto_build_info = &TencentHostCallbacks::get_proto_build_info;
inline constexpr auto t_tencent_live_17_remove_shared_memory_info = &TencentHostCallbacks::remove_shared_memory_info;
inline constexpr auto t_tencent_live_18_alloc_shared_memory_info = &TencentHostCallbacks::alloc_shared_memory_info;
inline constexpr auto t_tencent_20_read_all_capture_data = &TencentHostCallbacks::read_all_capture_data;
inline constexpr auto t_tencent_21_read_ident_capture_data = &TencentHostCallbacks::read_ident_capture_data;

// As the Zizud registration, without the launch parameter and with the render-iced plugin's env
// reference and user signatures between steps 13_1 and 13_5.
std::int32_t just_register_plugin_tencent_live();
// The hub request handler of CommandToTencentLiveRequest.
void* closure_core_proto_tencent_live(const std::uint8_t* request, std::size_t length);
