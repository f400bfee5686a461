#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace robot_byte_dance_both::messenger_robot_struct {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// How the uploaded file is opened to readers.
enum class PublicLinkProfile : std::uint8_t {
  Tenant,  // readable by link inside the tenant, no outside access
  Anyone,  // readable by anyone with the link
};

// Every time limit, pause and bound of the robot client at its real value; a limit in use is
// the value divided by the settings' time scale.
struct RobotTimings {
  std::chrono::milliseconds connect_limit{10'000};
  std::chrono::milliseconds exchange_limit{60'000};
  std::chrono::milliseconds token_retry_pause{1'000};
  std::uint32_t token_attempts = 30;
  std::chrono::seconds token_window_cap{900};
  std::chrono::milliseconds listing_limit{15'000};
  std::chrono::milliseconds task_check_pause{1'000};
  std::uint32_t task_check_limit = 60;
  std::uint32_t page_limit = 1000;
  std::chrono::seconds upload_try_limit{1800};
  std::uint32_t upload_max_tries = 255;
  std::chrono::milliseconds upload_backoff_first{1'000};
  std::chrono::milliseconds upload_backoff_cap{60'000};
  std::chrono::milliseconds block_stagger{500};
  std::uint32_t block_attempts = 5;
  // A block attempt's limit is round(r * span + base) seconds.
  std::chrono::seconds block_attempt_limit_base{60};
  std::chrono::seconds block_attempt_limit_span{60};
  // After a failed attempt: ceil(r * max) seconds.
  std::chrono::seconds block_failure_pause_max{6};
  // After a refused block, inside the attempt: ceil(r * span) + base seconds.
  std::chrono::seconds block_refusal_pause_base{15};
  std::chrono::seconds block_refusal_pause_span{60};
  // Rotation deletes nothing when the local clock and the server's Date differ by more.
  std::chrono::seconds clock_skew_limit{3600};
};

// The robot's settings. Never compiled in and never logged: read from
// "<data root>/data-cached/robot-settings.json" (mode 0600 or stricter), each member overridden
// by its NIMBO_ROBOT_* environment variable.
struct RobotSettings {
  static constexpr std::string_view file_name = "robot-settings.json";

  std::string api_base;          // scheme and host of the open API, no trailing slash
  std::string tenant_web_base;   // scheme and host of the tenant's web pages (file links)
  std::string app_id;
  std::string app_secret;
  std::string app_id_2;
  std::string app_secret_2;
  std::string owner_open_id;
  std::string ca_file;           // empty: the system's certificate store
  PublicLinkProfile public_link_profile = PublicLinkProfile::Tenant;
  double time_scale = 1.0;
  RobotTimings timings;

  // The settings of this process: the data root's settings file (when present) and the
  // environment. Fails when the file is readable by others or malformed.
  static CrateResult<RobotSettings> load();
  // The same from a given file path (absent file: defaults) and environment lookup.
  using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
  static CrateResult<RobotSettings> load_from(const std::string& file_path, const EnvLookup& env);
  // "<data root>/data-cached/robot-settings.json"
  static std::string default_file_path();

  // Fails unless the open-API base is https, or http on a loopback host.
  [[nodiscard]] CrateVoid check_api_base() const;
  // Fails with a clear text, naming no value, when the first credential set or the owner is missing.
  [[nodiscard]] CrateVoid check_primary_credentials() const;
  // Fails with a clear text, naming no value, unless the tenant web base is an http(s) scheme and
  // host: the crash card's archive link is built on it.
  [[nodiscard]] CrateVoid check_tenant_web_base() const;

  // A limit of the timings table divided by the time scale (at least 1 microsecond when the
  // value is positive).
  [[nodiscard]] std::chrono::microseconds scaled(std::chrono::microseconds real) const;
};

// Whether a URL's host is 127.0.0.1, localhost or [::1].
bool is_loopback_url(std::string_view url);

}  // namespace robot_byte_dance_both::messenger_robot_struct
