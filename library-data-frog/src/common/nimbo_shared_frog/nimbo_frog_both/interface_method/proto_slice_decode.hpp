#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <source_location>
#include <span>

#include <google/protobuf/message.h>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_frog::nimbo_frog_both::interface_method {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// Merges one message in the standard binary encoding into `message`. Keys are checked first
// (value above 2^32 - 1, wire type above 5, field number 0), known fields must carry their wire
// type, nesting stops at 100 levels, more than a million field entries are refused; required
// fields may be missing. Unknown field numbers are dropped; an unknown value of a declared enum
// field is kept as it came, among the unknown fields, and as the last value read it clears the
// field (or its oneof). A failure names the decoder's report and the message type's short name;
// nothing partly decoded is kept.
CrateVoid decode_message_from_slice(google::protobuf::Message& message, const std::uint8_t* data, std::size_t length,
                                    std::source_location where = std::source_location::current());

// One field of the top level of an encoded message.
struct EncodedField {
  std::uint32_t number = 0;
  int wire_type = 0;
  // The value of a varint field.
  std::uint64_t varint = 0;
  // The whole field from its key, and the content of a length-delimited one.
  std::span<const std::uint8_t> whole;
  std::span<const std::uint8_t> content;
};
using TopFieldVisitor = std::function<void(const EncodedField&)>;

struct EncodedScan {
  // Whether decoding and encoding again would change a part below the top level: it holds field
  // numbers its type does not declare, or an undeclared enum value read last.
  bool changed_by_decoding = false;
};

// Checks the bytes exactly as decode_message_from_slice does, with the same failures, without
// decoding them; each field of the top level is handed to `visit` in order.
CrateResult<EncodedScan> scan_encoded_message(const google::protobuf::Descriptor& type, std::span<const std::uint8_t> bytes,
                                              const TopFieldVisitor& visit,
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
