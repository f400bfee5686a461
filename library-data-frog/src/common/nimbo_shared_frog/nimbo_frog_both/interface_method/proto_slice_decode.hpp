#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>

#include <google/protobuf/message.h>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_frog::nimbo_frog_both::interface_method {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// Merges one message in the standard binary encoding into `message`. Keys are checked first
// (value above 2^32 - 1, wire type above 5, field number 0), known fields must carry their wire
// type, nesting stops at 100 levels; required fields may be missing. Unknown field numbers are
// dropped; an unknown value of a declared enum field is kept as it came. A failure names the
// decoder's report and the message type's short name; nothing partly decoded is kept.
CrateVoid decode_message_from_slice(google::protobuf::Message& message, const std::uint8_t* data, std::size_t length,
                                    std::source_location where = std::source_location::current());

// A message of type M decoded from (data, length); a length of 0 gives the empty message
// without reading the pointer.
template <typename M>
CrateResult<M> proto_struct_from_slice_ptr(const std::uint8_t* data, std::size_t length,
                                           std::source_location where = std::source_location::current()) {
  M message;
  if (auto decoded = decode_message_from_slice(message, data, length, where); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  return message;
}

}  // namespace nimbo_shared_frog::nimbo_frog_both::interface_method
