/*
 * Keeps fetched tenant tokens in one mutex-guarded map for the whole process, keyed by app id. A
 * fetch's result is stored with the time the fetch began, and a lookup hands it back only while
 * its reuse window lasts. Every access takes the lock for its map work alone and returns copies,
 * so nothing refers into the map once the lock is released.
 */
#include "robot_byte_dance_both/messenger_robot_struct/last_access_token.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace robot_byte_dance_both::messenger_robot_struct {

namespace {

struct CachedToken {
  LastAccessToken::Clock::time_point fetch_started;
  messenger_proto::ResponseTenantAccessToken reply;
};

struct TokenTable {
  std::mutex mutex;
  std::map<std::string, CachedToken> by_app;
};

// Never destroyed: the runtime's tasks may still ask for tokens while the process ends.
TokenTable& table() {
  static auto* const tokens = new TokenTable();
  return *tokens;
}

}  // namespace

std::optional<std::string> LastAccessToken::valid_token(const std::string& app_id, std::chrono::microseconds window_cap,
                                                        Clock::time_point now) {
  auto& tokens = table();
  std::lock_guard lock(tokens.mutex);
  const auto found = tokens.by_app.find(app_id);
  if (found == tokens.by_app.end()) return std::nullopt;
  const auto& cached = found->second;
  // The clamp to 2^40 seconds keeps the conversion in range: that is about 1.1e18 microseconds,
  // below the signed 64-bit maximum of about 9.2e18.
  const auto expire = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(cached.reply.expire, 1ull << 40))));
  // A window of 0 is never reused.
  const auto window = std::min(expire, window_cap);
  // The last instant still counts: with expire 7200 s and a cap of 3600 s, a token is valid at
  // exactly 3600 s after its fetch started.
  if (window.count() <= 0 || now > cached.fetch_started + window) return std::nullopt;
  return cached.reply.tenant_access_token;
}

void LastAccessToken::update(const std::string& app_id, Clock::time_point fetch_started,
                             const messenger_proto::ResponseTenantAccessToken& reply) {
  auto& tokens = table();
  std::lock_guard lock(tokens.mutex);
  tokens.by_app[app_id] = CachedToken{fetch_started, reply};
}

void LastAccessToken::clear() {
  auto& tokens = table();
  std::lock_guard lock(tokens.mutex);
  tokens.by_app.clear();
}

}  // namespace robot_byte_dance_both::messenger_robot_struct
