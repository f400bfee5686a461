#pragma once

#include <cstddef>
#include <cstdint>

namespace photo_e {

// Parses the bytes into the protobuf message at `target` (required fields checked): 0; -1003
// without data, -1004 for no bytes, -1005 without a target, -1006 when the bytes do not parse.
std::int32_t set_proto_closure(void* target, const std::uint8_t* data, std::size_t length);

}  // namespace photo_e
