/*
 * Keeps one process-wide settings object behind a mutex and hands it out as a shared pointer to
 * const. A reader keeps the snapshot it fetched, while set_current replaces the object for later
 * calls to current.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_setting.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server {
namespace {

struct Kept {
  std::mutex mutex;
  std::shared_ptr<const ServerWebSocketSetting> setting = std::make_shared<const ServerWebSocketSetting>();
};

Kept& kept() {
  // Never deleted, so threads still running during static destruction can use it.
  static Kept* const value = new Kept();
  return *value;
}

constexpr std::chrono::milliseconds shortest_hold{std::chrono::seconds(2)};

}  // namespace

std::chrono::milliseconds ServerWebSocketSetting::hold_limit() const {
  const auto below_idle = idle_time_limit - std::chrono::milliseconds(1);
  // The defaults, 30 s idle and 3 s hold, give 3 s. An idle limit of 2 s leaves 1999 ms, which the
  // floor lifts back to 2 s.
  return std::max(shortest_hold, std::min(hold_time_limit, below_idle));
}

std::vector<std::string> ServerWebSocketSetting::default_allowed_origins() {
  std::vector<std::string> origins{"file://", "null"};
  const char* listed = std::getenv("NIMBO_HUB_ALLOWED_ORIGINS");
  if (listed == nullptr) return origins;
  std::string_view rest(listed);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view origin = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!origin.empty() && origin.front() == ' ') origin.remove_prefix(1);
    while (!origin.empty() && origin.back() == ' ') origin.remove_suffix(1);
    // Blank entries are dropped: "a, ,b" adds "a" and "b".
    if (!origin.empty()) origins.emplace_back(origin);
  }
  return origins;
}

std::shared_ptr<const ServerWebSocketSetting> ServerWebSocketSetting::current() {
  auto& held = kept();
  std::lock_guard guard(held.mutex);
  return held.setting;
}

void ServerWebSocketSetting::set_current(ServerWebSocketSetting setting) {
  auto& held = kept();
  std::lock_guard guard(held.mutex);
  // Snapshots already handed out live on until their last holder lets go.
  held.setting = std::make_shared<const ServerWebSocketSetting>(std::move(setting));
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server
