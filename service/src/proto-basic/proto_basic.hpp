#pragma once

#include <cstddef>
#include <cstdint>

// The host layer's setters: callees hand a serialized value to them before they return.

// Parses the bytes into the protobuf message object at `target` (required fields checked):
// 0; -1003 without data, -1004 for no bytes, -1005 without a target, -1006 when the bytes do
// not parse (also for more than 2^31 - 1 bytes).
std::int32_t set_proto_closure(void* target, const std::uint8_t* data, std::size_t length);
// Replaces the std::string at `target` with the bytes: 0.
std::int32_t set_string_closure(void* target, const std::uint8_t* data, std::size_t length);
