#pragma once

#include <cstddef>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

// Debug texts of messages for records: one line, every bytes field shown as its size only, long
// strings cut, and the whole text cut at 4 KiB (packets may carry raw images of 64 MiB). Fields
// named like secrets show "<redacted>" instead of their values.
struct PacketDebugText {
  static constexpr std::size_t max_text_size = 4096;
  static constexpr std::size_t max_string_size = 256;
  static constexpr const char* redacted_value = "<redacted>";
  static std::string short_text(const google::protobuf::Message& message);

  // A name holding "token", "signature", "secret", "key" or "password", or "sig" as one of its
  // words (user_sig, user_sig_data).
  static bool names_a_secret(const google::protobuf::FieldDescriptor& field);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
