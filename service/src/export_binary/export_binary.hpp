#pragma once

#include <cstdint>

// The service's start-up: the launch parameter, the process mode of its feature flags, the
// plugins and their request handlers, the hub, the main-thread loop and the final wait. The code
// that ends the process; while a crash is being handled it never returns (the crash ends it).
std::int32_t launch_binary();

// The Zizud, Tencent and face groups in this order, up to the first group that fails.
std::int32_t register_proto_plugin();
// One group each: its plugins (whose failures are only logged), then its request handlers, whose
// code is the group's.
std::int32_t register_proto_closure_zizud_for_vorn();
std::int32_t register_proto_closure_tencent_for_vorn();
std::int32_t register_proto_closure_face_for_vorn();
