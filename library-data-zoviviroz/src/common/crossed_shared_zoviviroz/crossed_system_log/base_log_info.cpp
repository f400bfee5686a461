/*
 * Makes the text fields of a log record's header from the calling thread, a source location and
 * the clock, and turns a filled header into JSON.
 */
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_info.hpp"

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_time_into_string.hpp"

namespace crossed_shared_zoviviroz::crossed_system_log {

using crossed_system_smooth::CrossedProcess;

// Process 4120 with thread 4127 named "worker" gives "4120-worker-4127"; an unnamed thread gives
// "4120-4127", with no empty part between the dashes.
std::string BaseLogInfo::process_text() {
  std::string text = std::to_string(CrossedProcess::process_id());
  const std::string name = CrossedProcess::thread_name();
  if (!name.empty()) text += "-" + name;
  return text + "-" + std::to_string(CrossedProcess::thread_id());
}

std::string BaseLogInfo::location_text(std::string_view path, std::optional<std::uint32_t> line) {
  return crate_zoviviroz::private_export::split_file_name(path) + ":" + std::to_string(line.value_or(0));
}

std::string BaseLogInfo::time_text() {
  auto text = crossed_system_trait::TraitTimeIntoString::to_time_string_with_point(
      crossed_system_smooth::CrossedTimeString::current_time_local_or_utc());
  // A failed conversion still yields a string, so a record is not lost for want of its time.
  return text ? std::move(*text) : text.error().to_string();
}

// The ordered JSON type keeps the keys as inserted: time, file, proc, rank.
void to_json(nlohmann::ordered_json& json, const BaseLogInfo& info) {
  json = nlohmann::ordered_json{{"time", info.time}, {"file", info.file}, {"proc", info.proc}, {"rank", info.rank}};
}

}  // namespace crossed_shared_zoviviroz::crossed_system_log
