/*
 * Fixes the texts in which a date-time is written, as format descriptions paired with one function
 * each. The with-point and trim-point descriptions are also what TraitTimeFromString parses with,
 * so editing either one changes writing and reading together. The file-name and short forms carry
 * no offset, so the instant cannot be recovered from them alone.
 */
#pragma once

#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/offset_date_time.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait {

// The four time texts of a date-time value.
struct TraitTimeIntoString {
  static constexpr std::string_view with_point_description =
      "[year]-[month]-[day]T[hour]:[minute]:[second].[subsecond digits:6][offset_hour sign:mandatory][offset_minute]";
  static constexpr std::string_view trim_point_description =
      "[year]-[month]-[day]T[hour]:[minute]:[second][offset_hour sign:mandatory][offset_minute]";
  // Hyphens stand where the other forms have colons, which some file systems refuse in names.
  static constexpr std::string_view file_name_description = "[year]-[month]-[day] [hour]-[minute]-[second]";
  static constexpr std::string_view short_data_description = "[year]-[month]-[day]";

  // 2023-09-05T23:02:45.339253+0800
  static crossed_error_system::CrateResult<std::string> to_time_string_with_point(const OffsetDateTime& time);
  // 2023-09-05T23:02:45+0800
  static crossed_error_system::CrateResult<std::string> to_time_string_trim_point(const OffsetDateTime& time);
  // 2023-09-05 23-02-45
  static crossed_error_system::CrateResult<std::string> to_time_string_file_name(const OffsetDateTime& time);
  // 2023-09-05
  static crossed_error_system::CrateResult<std::string> to_time_string_short_data(const OffsetDateTime& time);
};

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
