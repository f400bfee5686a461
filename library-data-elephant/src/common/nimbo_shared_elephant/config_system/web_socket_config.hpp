#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nimbo_shared_zoviviroz/nimbo_trait_storage/trait_basic_storage.hpp"

namespace nimbo_shared_elephant::config_system {

using nimbo_shared_zoviviroz::nimbo_trait_storage::StoreJsonReader;

// The second of the build that wrote a store; reading a value of another build fails.
struct CompiledTimeSec {
  std::int64_t device_crate_compiled_time_sec;
  // The running build's second.
  static CompiledTimeSec make_default();
  static std::expected<CompiledTimeSec, std::string> from_store_json(const StoreJsonReader& reader);
};

// The id by which this machine's service introduces itself to the hub.
struct NimboDeviceInfo {
  static constexpr std::string_view short_type_name = "NimboDeviceInfo";
  static constexpr std::string_view prefix_extra = "DeviceInfo";
  static constexpr std::string_view suffix_extra = "7.28";
  std::string device_id;

  // A new id: "<host>-<build second>-<build stamp>-<time-stamped id>".
  static NimboDeviceInfo empty();
  static std::expected<NimboDeviceInfo, std::string> from_store_json(const StoreJsonReader& reader);
};

// The stored hub configuration.
struct WebSocketConfig {
  static constexpr std::string_view short_type_name = "WebSocketConfig";
  static constexpr std::string_view prefix_extra = "web-socket-config";
  static constexpr std::string_view suffix_extra = "10.29";
  CompiledTimeSec compiled_time_sec;
  NimboDeviceInfo device_info;

  static WebSocketConfig empty();
  static std::expected<WebSocketConfig, std::string> from_store_json(const StoreJsonReader& reader);
  // The process's configuration, loaded once per deliverable.
  static std::shared_ptr<const WebSocketConfig> read();
};

void to_json(nlohmann::ordered_json& json, const CompiledTimeSec& value);
void to_json(nlohmann::ordered_json& json, const NimboDeviceInfo& value);
void to_json(nlohmann::ordered_json& json, const WebSocketConfig& value);

// The elephant library's build stamp.
struct ElephantBuiltIn {
  static std::string_view crate_elephant_compiled_time_stamp();
};

}  // namespace nimbo_shared_elephant::config_system
