#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace crossed_shared_zoviviroz::crossed_system_log {

// The header of one log record.
struct BaseLogInfo {
  std::string time;
  std::string file;
  std::string proc;
  std::string rank;

  // "<pid>[-<thread name>]-<thread id>" of the calling thread.
  static std::string process_text();
  // "<shortened source path>:<line>", line 0 when unknown.
  static std::string location_text(std::string_view path, std::optional<std::uint32_t> line);
  // The record's time text, or the formatting failure's text in its place.
  static std::string time_text();
};

void to_json(nlohmann::ordered_json& json, const BaseLogInfo& info);

}  // namespace crossed_shared_zoviviroz::crossed_system_log
