/*
 * Renders a message as one short line for records: a binary payload shows only its size, a text a
 * quoted, escaped preview.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_message.hpp"

#include <fmt/format.h>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

constexpr std::size_t text_preview_size = 64;

}  // namespace

std::string WebSocketMessage::debug_text(Kind kind, std::string_view payload) {
  if (kind == Kind::binary) return fmt::format("Binary({} bytes)", payload.size());
  // substr stops at the end, so 10 bytes print whole, while 100 print the first 64 and the total.
  const std::string_view preview = payload.substr(0, text_preview_size);
  if (preview.size() == payload.size()) return fmt::format("Text({:?})", preview);
  return fmt::format("Text({:?}... {} bytes)", preview, payload.size());
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
