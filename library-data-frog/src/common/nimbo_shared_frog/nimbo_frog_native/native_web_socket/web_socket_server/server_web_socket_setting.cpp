#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_setting.hpp"

#include <mutex>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server {
namespace {

struct Kept {
  std::mutex mutex;
  std::shared_ptr<const ServerWebSocketSetting> setting = std::make_shared<const ServerWebSocketSetting>();
};

Kept& kept() {
  static Kept* const value = new Kept();
  return *value;
}

}  // namespace

std::shared_ptr<const ServerWebSocketSetting> ServerWebSocketSetting::current() {
  auto& held = kept();
  std::lock_guard guard(held.mutex);
  return held.setting;
}

void ServerWebSocketSetting::set_current(ServerWebSocketSetting setting) {
  auto& held = kept();
  std::lock_guard guard(held.mutex);
  held.setting = std::make_shared<const ServerWebSocketSetting>(std::move(setting));
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server
