#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_message.hpp"

#include <fmt/format.h>

#include <string_view>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

constexpr std::size_t text_preview_size = 64;

}  // namespace

std::string WebSocketMessage::debug_text() const {
  if (kind == Kind::binary) return fmt::format("Binary({} bytes)", payload.size());
  const std::string_view preview = std::string_view(payload).substr(0, text_preview_size);
  if (preview.size() == payload.size()) return fmt::format("Text({:?})", preview);
  return fmt::format("Text({:?}... {} bytes)", preview, payload.size());
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
