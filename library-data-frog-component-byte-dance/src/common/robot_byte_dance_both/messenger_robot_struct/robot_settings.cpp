/*
 * Builds the robot settings in layers and checks them on request. Loading starts from the
 * defaults, applies an optional private JSON file, then lets environment variables override it,
 * and finally trims trailing slashes from the two base URLs. Any unreadable or malformed input
 * stops the load with an error instead of falling back to a default. Loading doesn't require a
 * value to be present; the separate check methods do that, and callers run the one that fits what
 * they are about to do.
 */
#include "robot_byte_dance_both/messenger_robot_struct/robot_settings.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"

namespace robot_byte_dance_both::messenger_robot_struct {

using crossed_shared_zoviviroz::crossed_error_system::located_error;

namespace {

// One text setting: its file member, its environment variable and where it lands.
struct TextSetting {
  std::string_view member;
  std::string_view variable;
  std::string RobotSettings::*field;
};

// A row here is enough for a string setting to be read from both the file and the environment. The
// link profile and the time scale are handled apart because their values need converting and
// checking.
constexpr std::array text_settings = {
    TextSetting{"api_base", "NIMBO_ROBOT_API_BASE", &RobotSettings::api_base},
    TextSetting{"tenant_web_base", "NIMBO_ROBOT_TENANT_WEB_BASE", &RobotSettings::tenant_web_base},
    TextSetting{"app_id", "NIMBO_ROBOT_APP_ID", &RobotSettings::app_id},
    TextSetting{"app_secret", "NIMBO_ROBOT_APP_SECRET", &RobotSettings::app_secret},
    TextSetting{"app_id_2", "NIMBO_ROBOT_APP_ID_2", &RobotSettings::app_id_2},
    TextSetting{"app_secret_2", "NIMBO_ROBOT_APP_SECRET_2", &RobotSettings::app_secret_2},
    TextSetting{"owner_open_id", "NIMBO_ROBOT_OWNER_OPEN_ID", &RobotSettings::owner_open_id},
    TextSetting{"ca_file", "NIMBO_ROBOT_CA_FILE", &RobotSettings::ca_file},
};
constexpr std::string_view public_link_variable = "NIMBO_ROBOT_PUBLIC_LINK";
constexpr std::string_view time_scale_variable = "NIMBO_ROBOT_TIME_SCALE";

// The match is exact and case-sensitive, so "Tenant" and an empty text are both errors.
CrateResult<PublicLinkProfile> profile_from_text(std::string_view text) {
  if (text == "tenant") return PublicLinkProfile::Tenant;
  if (text == "anyone") return PublicLinkProfile::Anyone;
  return located_error(fmt::format("robot settings: public_link_profile must be \"tenant\" or \"anyone\", not \"{}\"", text));
}

CrateResult<double> time_scale_from(double value) {
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too; isfinite then stops infinity.
  if (!(value >= 1.0) || !std::isfinite(value)) {
    return located_error(fmt::format("robot settings: time_scale must be a number of at least 1, not {}", value));
  }
  return value;
}

CrateResult<double> time_scale_from_text(const std::string& text) {
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so an old value would look like a
  // failure.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text has to be consumed: for "10x" the parse ends after two of three characters and
  // is refused. A value such as "1e999" is caught through errno.
  if (text.empty() || errno != 0 || end != text.c_str() + text.size()) {
    return located_error(fmt::format("robot settings: {} is not a number: \"{}\"", time_scale_variable, text));
  }
  return time_scale_from(value);
}

// The file's mode must keep group and others out; a missing file is no error.
CrateResult<std::optional<std::string>> read_private_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // The empty optional lets load_from go on with the environment alone. Other stat failures are
    // reported, so that a file which exists but can't be reached isn't silently skipped.
    if (errno == ENOENT) return std::optional<std::string>{};
    return located_error(fmt::format("robot settings: cannot read {}: {}", path, std::strerror(errno)));
  }
  // Any permission bit for group or others is enough to refuse: 0640 & 077 leaves 040, while 0600
  // leaves 0.
  if ((info.st_mode & 077) != 0) {
    return located_error(fmt::format("robot settings: {} has mode {:04o}; it must be 0600 or stricter, nothing is sent",
                                     path, info.st_mode & 07777));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return located_error(fmt::format("robot settings: cannot open {}", path));
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file comes back as an empty string, not as a missing file, and apply_file then
  // rejects it as invalid JSON.
  return std::optional<std::string>{text.str()};
}

// Writes into settings member by member, so after an error they may be partly filled; load_from
// discards them in that case. Absent members keep their earlier value and unknown ones are
// ignored.
CrateVoid apply_file(RobotSettings& settings, const std::string& path, const std::string& text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const std::exception& error) {
    // The parser's text may quote the file; only its position is kept.
    const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error);
    return located_error(fmt::format("robot settings: {} is not valid JSON (byte {})", path, parse ? parse->byte : 0));
  }
  // On a non-object, find would report every member as absent, and a file holding just a list
  // would pass as if it set nothing.
  if (!value.is_object()) return located_error(fmt::format("robot settings: {} must hold a JSON object", path));
  for (const auto& setting : text_settings) {
    const auto found = value.find(setting.member);
    if (found == value.end()) continue;
    // A JSON null also lands here: leaving a setting out means omitting the member.
    if (!found->is_string()) {
      return located_error(fmt::format("robot settings: member \"{}\" of {} must be a string", setting.member, path));
    }
    settings.*setting.field = found->get<std::string>();
  }
  if (const auto found = value.find("public_link_profile"); found != value.end()) {
    if (!found->is_string()) return located_error("robot settings: member \"public_link_profile\" must be a string");
    auto profile = profile_from_text(found->get<std::string>());
    if (!profile) return std::unexpected(std::move(profile.error()));
    settings.public_link_profile = *profile;
  }
  if (const auto found = value.find("time_scale"); found != value.end()) {
    // Integers and fractions both pass, but a quoted "10" does not; only the environment variable
    // gives the scale as text.
    if (!found->is_number()) return located_error("robot settings: member \"time_scale\" must be a number");
    auto scale = time_scale_from(found->get<double>());
    if (!scale) return std::unexpected(std::move(scale.error()));
    settings.time_scale = *scale;
  }
  return {};
}

// Has to run after apply_file so that the environment wins. With the lookup that load passes, a
// variable that is set but empty still counts and overwrites the file's string with an empty one.
CrateVoid apply_environment(RobotSettings& settings, const RobotSettings::EnvLookup& env) {
  for (const auto& setting : text_settings) {
    if (auto value = env(setting.variable)) settings.*setting.field = std::move(*value);
  }
  if (auto value = env(public_link_variable)) {
    auto profile = profile_from_text(*value);
    if (!profile) return std::unexpected(std::move(profile.error()));
    settings.public_link_profile = *profile;
  }
  if (auto value = env(time_scale_variable)) {
    auto scale = time_scale_from_text(*value);
    if (!scale) return std::unexpected(std::move(scale.error()));
    settings.time_scale = *scale;
  }
  return {};
}

// Returns a view into the argument, or an empty one if there is no scheme. After the scheme,
// "localhost:8080/x" is cut at the slash and then at the colon, giving "localhost".
std::string_view url_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Drops the user part, so a URL that merely has "localhost" as its user name isn't taken for a
  // loopback one. The path is already gone, so an @ in it has no effect.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 host contains colons itself and is therefore cut at its bracket: "[::1]:80" gives
  // "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the host is empty.
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

// Compares the host text with three fixed spellings and resolves no names. The scheme isn't looked
// at; check_api_base does that.
bool is_loopback_url(std::string_view url) {
  const auto host = url_host(url);
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::string RobotSettings::default_file_path() {
  return crossed_shared_zoviviroz::crossed_system_const::get_work_root_cached_directory_path() + "/" +
         std::string(file_name);
}

CrateResult<RobotSettings> RobotSettings::load_from(const std::string& file_path, const EnvLookup& env) {
  RobotSettings settings;
  auto text = read_private_file(file_path);
  if (!text) return std::unexpected(std::move(text.error()));
  // Tests the inner optional: the read succeeded, but there may have been no file.
  if (*text) {
    auto applied = apply_file(settings, file_path, **text);
    if (!applied) return std::unexpected(std::move(applied.error()));
  }
  // Comes before the slash trimming below, so that the trimming covers whichever source supplied
  // the URL.
  auto applied = apply_environment(settings, env);
  if (!applied) return std::unexpected(std::move(applied.error()));
  while (settings.api_base.ends_with('/')) settings.api_base.pop_back();
  while (settings.tenant_web_base.ends_with('/')) settings.tenant_web_base.pop_back();
  return settings;
}

CrateResult<RobotSettings> RobotSettings::load() {
  return load_from(default_file_path(), [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view doesn't promise, hence the temporary
    // copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

// The scheme prefix is case-sensitive. An https URL passes with any host, since only plain http
// depends on the loopback test.
CrateVoid RobotSettings::check_api_base() const {
  if (api_base.empty()) return located_error("robot settings: api_base is not set");
  if (api_base.starts_with("https://")) return {};
  if (api_base.starts_with("http://") && is_loopback_url(api_base)) return {};
  return located_error("robot settings: api_base must be https (plain http only on a loopback host)");
}

CrateVoid RobotSettings::check_primary_credentials() const {
  // Collects every missing name, so one message can list "app_id, owner_open_id" together. The API
  // base is checked only once all three are set.
  std::vector<std::string_view> missing;
  if (app_id.empty()) missing.push_back("app_id");
  if (app_secret.empty()) missing.push_back("app_secret");
  if (owner_open_id.empty()) missing.push_back("owner_open_id");
  if (missing.empty()) return check_api_base();
  return located_error(fmt::format("robot settings: {} not set (settings file {} or NIMBO_ROBOT_* variables)",
                                   fmt::join(missing, ", "), file_name));
}

CrateVoid RobotSettings::check_tenant_web_base() const {
  if (tenant_web_base.empty()) {
    return located_error(fmt::format("robot settings: tenant_web_base not set (settings file {} or NIMBO_ROBOT_TENANT_WEB_BASE); "
                                     "the crash card cannot link the archive",
                                     file_name));
  }
  // Only the prefix is tested, and plain http is accepted here for any host.
  if (tenant_web_base.starts_with("https://") || tenant_web_base.starts_with("http://")) return {};
  return located_error(fmt::format("robot settings: tenant_web_base (settings file {} or NIMBO_ROBOT_TENANT_WEB_BASE) "
                                   "must be the scheme and host of the tenant's web site",
                                   file_name));
}

std::chrono::microseconds RobotSettings::scaled(std::chrono::microseconds real) const {
  if (real.count() <= 0) return std::chrono::microseconds{0};
  // A scale below 1 or NaN counts as 1, so a duration is never stretched even if time_scale was
  // set without going through the loader.
  const double scale = time_scale >= 1.0 ? time_scale : 1.0;
  const auto value = static_cast<std::int64_t>(static_cast<double>(real.count()) / scale);
  // A positive duration never shrinks to zero: with a scale of 10, 2 s become 200,000
  // microseconds, and 5 microseconds become 0 after the cast and are raised to 1.
  return std::chrono::microseconds{value > 0 ? value : 1};
}

}  // namespace robot_byte_dance_both::messenger_robot_struct
