#pragma once

#include <cstddef>
#include <string>

#include <google/protobuf/message.h>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

// Debug texts of messages for records: one line, every bytes field shown as its size only, long
// strings cut, and the whole text cut at 4 KiB (packets may carry raw images of 64 MiB).
struct PacketDebugText {
  static constexpr std::size_t max_text_size = 4096;
  static constexpr std::size_t max_string_size = 256;
  static std::string short_text(const google::protobuf::Message& message);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
