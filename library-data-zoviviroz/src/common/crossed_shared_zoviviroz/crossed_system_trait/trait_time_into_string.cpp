#include "crossed_shared_zoviviroz/crossed_system_trait/trait_time_into_string.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait {
namespace {

using crossed_error_system::CrateResult;
using crossed_error_system::located_error;

using ParsedDescription = std::expected<TimeFormatDescription, std::string>;

CrateResult<std::string> format_time(const ParsedDescription& parsed, std::string_view description,
                                     const OffsetDateTime& time) {
  if (!parsed) return located_error("parse error: " + parsed.error() + ", " + std::string(description));
  auto text = parsed->format(time);
  if (!text) return located_error("TraitTimeIntoString error: " + text.error() + ": " + time.debug_string());
  return std::move(*text);
}

}  // namespace

CrateResult<std::string> TraitTimeIntoString::to_time_string_with_point(const OffsetDateTime& time) {
  // Never destroyed: workers may still log while the process exits.
  static const auto* parsed = new ParsedDescription(TimeFormatDescription::parse(with_point_description));
  return format_time(*parsed, with_point_description, time);
}

CrateResult<std::string> TraitTimeIntoString::to_time_string_trim_point(const OffsetDateTime& time) {
  // Never destroyed: workers may still log while the process exits.
  static const auto* parsed = new ParsedDescription(TimeFormatDescription::parse(trim_point_description));
  return format_time(*parsed, trim_point_description, time);
}

CrateResult<std::string> TraitTimeIntoString::to_time_string_file_name(const OffsetDateTime& time) {
  // Never destroyed: workers may still log while the process exits.
  static const auto* parsed = new ParsedDescription(TimeFormatDescription::parse(file_name_description));
  return format_time(*parsed, file_name_description, time);
}

CrateResult<std::string> TraitTimeIntoString::to_time_string_short_data(const OffsetDateTime& time) {
  // Never destroyed: workers may still log while the process exits.
  static const auto* parsed = new ParsedDescription(TimeFormatDescription::parse(short_data_description));
  return format_time(*parsed, short_data_description, time);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
