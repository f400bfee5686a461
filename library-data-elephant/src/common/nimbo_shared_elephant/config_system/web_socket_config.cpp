/*
 * Builds, saves and checks a configuration made of the build second and a device id. A fresh value
 * comes from empty(), a stored one from from_store_json, and read() loads once and then hands out
 * the same shared object. Each to_json writes the keys that the matching from_store_json asks for,
 * so the two sides must change together. A store whose build second differs from the running
 * build's is refused, which ties a stored device id to one build.
 */
#include "nimbo_shared_elephant/config_system/web_socket_config.hpp"

#include "crossed_shared_crab/crossed_system_const/compiled_info.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace nimbo_shared_elephant::config_system {
namespace {

using crossed_shared_crab::crossed_system_const::CompiledInfo;
using nimbo_shared_zoviviroz::nimbo_trait_storage::TraitBasicStorage;

// The host name part of a device id: "/etc/hostname" trimmed and "-", or nothing.
std::string host_part() {
  // An unreadable file is no error for the caller: the id merely loses its host part.
  auto host = crossed_shared_zoviviroz::crossed_system_file::FileSystem::from_file_result("/etc/hostname");
  if (!host) {
    NIMBO_LOG_DEBUG("{}, generate new device id", host.error().to_string());
    return {};
  }
  // Trimming drops the newline that usually ends the file, so "web01\n" gives "web01-".
  return std::string(crossed_shared_zoviviroz::crossed_system_trait::trim_unicode_white_space(*host)) + "-";
}

}  // namespace

// Takes the same second that from_store_json compares with, so a value written by this build
// passes that test when read back.
CompiledTimeSec CompiledTimeSec::make_default() { return CompiledTimeSec{CompiledInfo::crate_crab_compiled_time_sec()}; }

std::expected<CompiledTimeSec, std::string> CompiledTimeSec::from_store_json(const StoreJsonReader& reader) {
  auto member = reader.field("TempCompiledTimeSec", "device_crate_compiled_time_sec", 0, 1);
  if (!member) return std::unexpected(std::move(member.error()));
  auto second = member->as_i64();
  if (!second) return std::unexpected(std::move(second.error()));
  const std::int64_t build = CompiledInfo::crate_crab_compiled_time_sec();
  // The error text holds the stored second first and the running one after it, such as "1700 !=
  // 1800".
  if (*second != build) {
    return std::unexpected(crossed_shared_zoviviroz::crossed_error_system::CrateError::located(
                               std::to_string(*second) + " != " + std::to_string(build))
                               .to_string());
  }
  return CompiledTimeSec{*second};
}

// Without a host part the id starts directly with the build second. The last part is made anew on
// each call, so an id stays the same only by being stored and read back.
NimboDeviceInfo NimboDeviceInfo::empty() {
  return NimboDeviceInfo{host_part() + std::to_string(CompiledInfo::crate_crab_compiled_time_sec()) + "-" +
                         std::string(CompiledInfo::crate_crab_compiled_time_stamp()) + "-" +
                         crossed_shared_zoviviroz::crossed_system_smooth::CrossedTimeString::time_stamp_with_random_string()};
}

// Takes the id as stored and compares it with neither this host nor this build; the build test
// belongs to CompiledTimeSec.
std::expected<NimboDeviceInfo, std::string> NimboDeviceInfo::from_store_json(const StoreJsonReader& reader) {
  auto member = reader.field("NimboDeviceInfo", "device_id", 0, 1);
  if (!member) return std::unexpected(std::move(member.error()));
  auto id = member->as_string();
  if (!id) return std::unexpected(std::move(id.error()));
  return NimboDeviceInfo{std::move(*id)};
}

WebSocketConfig WebSocketConfig::empty() { return WebSocketConfig{CompiledTimeSec::make_default(), NimboDeviceInfo::empty()}; }

std::expected<WebSocketConfig, std::string> WebSocketConfig::from_store_json(const StoreJsonReader& reader) {
  auto second_member = reader.field("WebSocketConfig", "compiled_time_sec", 0, 2);
  if (!second_member) return std::unexpected(std::move(second_member.error()));
  // The build test comes before the device id is looked at, so a store of another build fails here
  // and its id is not carried over.
  auto second = CompiledTimeSec::from_store_json(*second_member);
  if (!second) return std::unexpected(std::move(second.error()));
  auto device_member = reader.field("WebSocketConfig", "device_info", 1, 2);
  if (!device_member) return std::unexpected(std::move(device_member.error()));
  auto device = NimboDeviceInfo::from_store_json(*device_member);
  if (!device) return std::unexpected(std::move(device.error()));
  return WebSocketConfig{*second, std::move(*device)};
}

// Later changes to the store are not seen by a running process, because the static is filled on
// the first call. If that load throws, the static stays unset and the next call tries again.
std::shared_ptr<const WebSocketConfig> WebSocketConfig::read() {
  // This deliverable's once slot. Racing first callers wait for the one load, so nobody is
  // handed a device id other than the one written.
  static const auto once_slot = std::make_shared<const WebSocketConfig>(TraitBasicStorage<WebSocketConfig>::load_from_file());
  return once_slot;
}

void to_json(nlohmann::ordered_json& json, const CompiledTimeSec& value) {
  json = nlohmann::ordered_json{{"device_crate_compiled_time_sec", value.device_crate_compiled_time_sec}};
}

void to_json(nlohmann::ordered_json& json, const NimboDeviceInfo& value) {
  json = nlohmann::ordered_json{{"device_id", value.device_id}};
}

// The two inner values are converted by the overloads above, which the JSON library finds through
// the namespace of their types. The ordered object keeps compiled_time_sec first, matching the
// positions 0 and 1 used when reading.
void to_json(nlohmann::ordered_json& json, const WebSocketConfig& value) {
  json = nlohmann::ordered_json{{"compiled_time_sec", value.compiled_time_sec}, {"device_info", value.device_info}};
}

std::string_view ElephantBuiltIn::crate_elephant_compiled_time_stamp() {
  return CompiledInfo::crate_crab_compiled_time_stamp();
}

}  // namespace nimbo_shared_elephant::config_system
