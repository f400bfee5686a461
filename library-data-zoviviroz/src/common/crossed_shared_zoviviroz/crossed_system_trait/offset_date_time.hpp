#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace crossed_shared_zoviviroz::crossed_system_trait {

// A point in time: the wall-clock reading at a fixed UTC offset, years -9999 to 9999.
// Errors of this layer are plain descriptions; the callers locate them.
struct OffsetDateTime {
  static constexpr std::int32_t min_year = -9999;
  static constexpr std::int32_t max_year = 9999;

  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;

  // The instant `unix_seconds` (+ `nanosecond`) after the epoch, read at the offset.
  static std::expected<OffsetDateTime, std::string> from_unix_timestamp(std::int64_t unix_seconds,
                                                                        std::uint32_t nanosecond = 0,
                                                                        std::int32_t offset_seconds = 0);
  // From calendar fields; fails for an invalid date or time, a year or an offset out of range.
  static std::expected<OffsetDateTime, std::string> from_fields(std::int32_t year, std::uint32_t month,
                                                                std::uint32_t day, std::uint32_t hour,
                                                                std::uint32_t minute, std::uint32_t second,
                                                                std::uint32_t nanosecond, std::int32_t offset_seconds);
  // The earliest and latest representable instants, read at the offset.
  static OffsetDateTime min_at(std::int32_t offset_seconds);
  static OffsetDateTime max_at(std::int32_t offset_seconds);

  [[nodiscard]] std::int64_t unix_timestamp() const;
  // The same instant read at another offset.
  [[nodiscard]] std::expected<OffsetDateTime, std::string> to_offset(std::int32_t offset_seconds) const;
  // The instant `seconds` later (earlier when negative).
  [[nodiscard]] std::expected<OffsetDateTime, std::string> checked_add_seconds(std::int64_t seconds) const;
  // As checked_add_seconds, held at the first or last representable instant.
  [[nodiscard]] OffsetDateTime saturating_add_seconds(std::int64_t seconds) const;
  // "2023-09-05 23:02:45.339253789 +08:00:00"
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// A parsed format description such as "[year]-[month]-[day]T[hour]:[minute]:[second]".
// Components: year, month, day, hour, minute, second, subsecond (digits:1-9),
// offset_hour (sign:automatic|mandatory), offset_minute; "[[" is a literal "[".
class TimeFormatDescription {
 public:
  static std::expected<TimeFormatDescription, std::string> parse(std::string_view description);

  [[nodiscard]] std::expected<std::string, std::string> format(const OffsetDateTime& time) const;
  // Strict: every component exactly as formatted, nothing after the last one.
  [[nodiscard]] std::expected<OffsetDateTime, std::string> parse_text(std::string_view text) const;

 private:
  enum class Component : std::uint8_t {
    literal,
    year,
    month,
    day,
    hour,
    minute,
    second,
    subsecond,
    offset_hour,
    offset_minute
  };
  struct Item {
    Component component = Component::literal;
    std::string literal;
    std::uint8_t digits = 0;
    bool sign_mandatory = false;
  };
  std::vector<Item> m_items;
};

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
