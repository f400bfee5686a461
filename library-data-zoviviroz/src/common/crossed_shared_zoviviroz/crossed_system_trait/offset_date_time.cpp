/*
 * Converts between Unix seconds and calendar fields at a UTC offset, and formats or parses such
 * times by a bracketed description. The fields hold local time: from_unix_timestamp adds the
 * offset and unix_timestamp takes it off again, and changes of offset and shifts by seconds are
 * round trips through both. A description is first parsed into a list of items, which format and
 * parse_text then walk in order. Failures come back as message texts, and both ways of reading a
 * time end in the range checks of from_fields or from_unix_timestamp.
 */
#include "crossed_shared_zoviviroz/crossed_system_trait/offset_date_time.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

namespace crossed_shared_zoviviroz::crossed_system_trait {
namespace {

constexpr std::int64_t seconds_per_day = 86400;
// The widest offset is 25:59:59, or 93,599 seconds, on either side of UTC.
constexpr std::int32_t max_offset_seconds = 26 * 3600 - 1;

// C++ division rounds toward zero, so an inexact quotient of mixed signs is lowered by one: -1 /
// 86400 gives 0, which becomes -1, the day before the epoch.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// Days since 1970-01-01, negative before it. A day past the month's end is not refused but runs on
// into the next month, so April 31 counts as May 1; callers must bring a real date.
std::int64_t days_from_civil(std::int32_t year, unsigned month, unsigned day) {
  const std::chrono::sys_days days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  return days.time_since_epoch().count();
}

// The upper limit is the last second of December 31, hence that day's midnight plus a day less one
// second. Both limits are worked out at offset 0.
std::string unix_range_error() {
  return fmt::format("the 'unix_timestamp' component is out of range: must be in the range {}..={}",
                     days_from_civil(OffsetDateTime::min_year, 1, 1) * seconds_per_day,
                     days_from_civil(OffsetDateTime::max_year, 12, 31) * seconds_per_day + seconds_per_day - 1);
}

}  // namespace

std::expected<OffsetDateTime, std::string> OffsetDateTime::from_unix_timestamp(std::int64_t unix_seconds,
                                                                               std::uint32_t nanosecond,
                                                                               std::int32_t offset_seconds) {
  if (nanosecond >= 1'000'000'000U) return std::unexpected("the 'nanosecond' component is out of range");
  if (std::abs(offset_seconds) > max_offset_seconds) return std::unexpected("the 'offset' component is out of range");
  // Far beyond the years, and safe from overflow when the offset is added.
  constexpr std::int64_t bound = std::int64_t{1} << 40;
  if (unix_seconds < -bound || unix_seconds > bound) return std::unexpected(unix_range_error());

  // The offset goes in before the split, so the day and the time of day are local. Rounding the
  // day down keeps the second of the day within 0..86399: -1 at offset 0 gives day -1 and second
  // 86399, which is 1969-12-31 23:59:59.
  const std::int64_t local = unix_seconds + offset_seconds;
  const std::int64_t days = floor_div(local, seconds_per_day);
  const std::int64_t second_of_day = local - days * seconds_per_day;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  const int year = static_cast<int>(date.year());
  // The local year is judged, so a moment near the limits can pass at one offset and be refused at
  // another.
  if (year < min_year || year > max_year) return std::unexpected(unix_range_error());

  OffsetDateTime time;
  time.year = year;
  time.month = static_cast<std::uint8_t>(static_cast<unsigned>(date.month()));
  time.day = static_cast<std::uint8_t>(static_cast<unsigned>(date.day()));
  // Second 3725 of the day splits into hour 1, minute 62 % 60 = 2 and second 5.
  time.hour = static_cast<std::uint8_t>(second_of_day / 3600);
  time.minute = static_cast<std::uint8_t>(second_of_day / 60 % 60);
  time.second = static_cast<std::uint8_t>(second_of_day % 60);
  time.nanosecond = nanosecond;
  time.offset_seconds = offset_seconds;
  return time;
}

// The checks run in argument order and the first bad component decides the message.
std::expected<OffsetDateTime, std::string> OffsetDateTime::from_fields(std::int32_t year, std::uint32_t month,
                                                                       std::uint32_t day, std::uint32_t hour,
                                                                       std::uint32_t minute, std::uint32_t second,
                                                                       std::uint32_t nanosecond,
                                                                       std::int32_t offset_seconds) {
  if (year < min_year || year > max_year) return std::unexpected("the 'year' component is out of range");
  if (month < 1 || month > 12) return std::unexpected("the 'month' component is out of range");
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // Takes month length and leap years into account: 2024-02-29 passes and 2023-02-29 does not. The
  // month is checked before this, or month 13 would be reported as a bad day.
  if (!date.ok()) return std::unexpected("the 'day' component is out of range");
  if (hour > 23) return std::unexpected("the 'hour' component is out of range");
  if (minute > 59) return std::unexpected("the 'minute' component is out of range");
  // Second 60 is refused, so a leap second cannot be represented.
  if (second > 59) return std::unexpected("the 'second' component is out of range");
  if (nanosecond >= 1'000'000'000U) return std::unexpected("the 'nanosecond' component is out of range");
  if (std::abs(offset_seconds) > max_offset_seconds) return std::unexpected("the 'offset' component is out of range");
  return OffsetDateTime{year,
                        static_cast<std::uint8_t>(month),
                        static_cast<std::uint8_t>(day),
                        static_cast<std::uint8_t>(hour),
                        static_cast<std::uint8_t>(minute),
                        static_cast<std::uint8_t>(second),
                        nanosecond,
                        offset_seconds};
}

// The offset is stored unchecked here and in max_at, so callers must pass one that from_fields
// would accept. The limits are local times, so the moment they denote depends on the offset.
OffsetDateTime OffsetDateTime::min_at(std::int32_t offset_seconds) {
  return OffsetDateTime{min_year, 1, 1, 0, 0, 0, 0, offset_seconds};
}

OffsetDateTime OffsetDateTime::max_at(std::int32_t offset_seconds) {
  return OffsetDateTime{max_year, 12, 31, 23, 59, 59, 999'999'999, offset_seconds};
}

// Local fields less the offset: 1970-01-01 08:00:00 at +08:00 gives 28800 - 28800 = 0. The
// nanosecond is left out, so callers that convert back pass it on themselves. The fields are not
// checked.
std::int64_t OffsetDateTime::unix_timestamp() const {
  return days_from_civil(year, month, day) * seconds_per_day + hour * 3600 + minute * 60 + second - offset_seconds;
}

// The moment stays the same and the fields move: 20:00 at +00:00 becomes 04:00 of the next day at
// +08:00. It fails when the new local year leaves the range.
std::expected<OffsetDateTime, std::string> OffsetDateTime::to_offset(std::int32_t new_offset_seconds) const {
  return from_unix_timestamp(unix_timestamp(), nanosecond, new_offset_seconds);
}

std::expected<OffsetDateTime, std::string> OffsetDateTime::checked_add_seconds(std::int64_t seconds) const {
  std::int64_t shifted = 0;
  // A sum that does not fit 64 bits is far outside the years too, so it gets the same error as the
  // range check in from_unix_timestamp.
  if (__builtin_add_overflow(unix_timestamp(), seconds, &shifted)) return std::unexpected(unix_range_error());
  return from_unix_timestamp(shifted, nanosecond, offset_seconds);
}

OffsetDateTime OffsetDateTime::saturating_add_seconds(std::int64_t seconds) const {
  auto shifted = checked_add_seconds(seconds);
  if (shifted) return *shifted;
  // The sign of the shift tells which end was passed. The limit takes this time's offset, but its
  // fields, nanosecond included, replace the old ones.
  return seconds < 0 ? min_at(offset_seconds) : max_at(offset_seconds);
}

// Signs are written apart from the numbers so that zero padding covers digits alone: year -5 gives
// -0005, not -005. The offset is split from its absolute value in the same way, so -19800 gives
// -05:30:00.
std::string OffsetDateTime::debug_string() const {
  const std::int32_t offset = std::abs(offset_seconds);
  return fmt::format("{}{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:09} {}{:02}:{:02}:{:02}", year < 0 ? "-" : "",
                     std::abs(year), month, day, hour, minute, second, nanosecond, offset_seconds < 0 ? '-' : '+',
                     offset / 3600, offset / 60 % 60, offset % 60);
}

// Builds the items from left to right. "[hour]:[minute]" becomes an hour, a literal ":" and a
// minute; an empty description gives an empty list. The first fault ends the parse with its byte
// index.
std::expected<TimeFormatDescription, std::string> TimeFormatDescription::parse(std::string_view description) {
  static constexpr std::pair<std::string_view, Component> names[] = {{"year", Component::year},
                                                                     {"month", Component::month},
                                                                     {"day", Component::day},
                                                                     {"hour", Component::hour},
                                                                     {"minute", Component::minute},
                                                                     {"second", Component::second},
                                                                     {"subsecond", Component::subsecond},
                                                                     {"offset_hour", Component::offset_hour},
                                                                     {"offset_minute", Component::offset_minute}};

  TimeFormatDescription parsed;
  std::size_t at = 0;
  while (at < description.size()) {
    // A doubled opening bracket stands for one literal bracket: two bytes are passed and one is
    // stored. A closing bracket outside a component is plain text.
    if (description[at] != '[' || description.substr(at, 2) == "[[") {
      const std::size_t length = description[at] == '[' ? 2 : 1;
      // Neighbouring plain characters share one literal item. This relies on a default Item being
      // a literal.
      if (parsed.m_items.empty() || parsed.m_items.back().component != Component::literal)
        parsed.m_items.emplace_back();
      parsed.m_items.back().literal.push_back(description[at]);
      at += length;
      continue;
    }
    const std::size_t close = description.find(']', at);
    if (close == std::string_view::npos)
      return std::unexpected(fmt::format("unclosed opening bracket at byte index {}", at));

    std::string_view body = description.substr(at + 1, close - at - 1);
    // Without a space, find gives npos and the minimum turns that into the whole body. The name
    // must follow the bracket directly: "[ year]" has an empty name and is refused.
    const std::size_t name_end = std::min(body.find(' '), body.size());
    const std::string_view name = body.substr(0, name_end);
    Item item;
    bool known = false;
    for (const auto& [candidate, component] : names) {
      if (candidate == name) {
        item.component = component;
        known = true;
      }
    }
    if (!known) return std::unexpected(fmt::format("invalid component name `{}` at byte index {}", name, at + 1));
    // Without a digits modifier all nine digits are used, which is the full nanosecond.
    if (item.component == Component::subsecond) item.digits = 9;

    std::string_view modifiers = body.substr(name_end);
    while (!modifiers.empty()) {
      // Runs of spaces count as one separator, and trailing spaces leave nothing, which ends the
      // loop.
      modifiers.remove_prefix(std::min(modifiers.find_first_not_of(' '), modifiers.size()));
      if (modifiers.empty()) break;
      const std::size_t end = std::min(modifiers.find(' '), modifiers.size());
      const std::string_view modifier = modifiers.substr(0, end);
      modifiers.remove_prefix(end);
      // The size test must come before modifier[7] is read. It also limits the count to one digit,
      // so "digits:3" passes while "digits:0" and "digits:10" are refused.
      const bool digits_modifier = item.component == Component::subsecond && modifier.size() == 8 &&
                                   modifier.starts_with("digits:") && modifier[7] >= '1' && modifier[7] <= '9';
      if (digits_modifier) {
        item.digits = static_cast<std::uint8_t>(modifier[7] - '0');
      } else if (item.component == Component::offset_hour && modifier == "sign:mandatory") {
        item.sign_mandatory = true;
      } else if (item.component == Component::offset_hour && modifier == "sign:automatic") {
        item.sign_mandatory = false;
      } else {
        // A known modifier on the wrong component ends here too, such as "digits:3" on an hour.
        // The index is that of the component's name, not of the modifier.
        return std::unexpected(fmt::format("invalid modifier `{}` at byte index {}", modifier, at + 1));
      }
    }
    parsed.m_items.push_back(std::move(item));
    at = close + 1;
  }
  return parsed;
}

std::expected<std::string, std::string> TimeFormatDescription::format(const OffsetDateTime& time) const {
  // Checked before any text is made, so the two-digit widths below hold and no partial text is
  // returned.
  auto valid = OffsetDateTime::from_fields(time.year, time.month, time.day, time.hour, time.minute, time.second,
                                           time.nanosecond, time.offset_seconds);
  if (!valid) return std::unexpected("the value cannot be formatted: " + valid.error());

  // Only offset_hour writes the sign, so both offset parts work on the absolute value: -1800 gives
  // "-00" and "30". Seconds of the offset have no component and are not written.
  const std::int32_t offset = std::abs(time.offset_seconds);
  std::string out;
  for (const Item& item : m_items) {
    switch (item.component) {
      case Component::literal:
        out += item.literal;
        break;
      case Component::year:
        out += fmt::format("{}{:04}", time.year < 0 ? "-" : "", std::abs(time.year));
        break;
      case Component::month:
        out += fmt::format("{:02}", time.month);
        break;
      case Component::day:
        out += fmt::format("{:02}", time.day);
        break;
      case Component::hour:
        out += fmt::format("{:02}", time.hour);
        break;
      case Component::minute:
        out += fmt::format("{:02}", time.minute);
        break;
      case Component::second:
        out += fmt::format("{:02}", time.second);
        break;
      case Component::subsecond: {
        std::uint32_t divisor = 1;
        // Digits are cut, not rounded: with 3 digits the divisor becomes 1,000,000, so 123,999,999
        // prints as 123. The width keeps leading zeros, so 5,000,000 prints as 005.
        for (int i = item.digits; i < 9; ++i) divisor *= 10;
        out += fmt::format("{:0{}}", time.nanosecond / divisor, item.digits);
        break;
      }
      case Component::offset_hour:
        if (time.offset_seconds < 0) {
          out += '-';
        } else if (item.sign_mandatory) {
          out += '+';
        }
        out += fmt::format("{:02}", offset / 3600);
        break;
      case Component::offset_minute:
        out += fmt::format("{:02}", offset / 60 % 60);
        break;
    }
  }
  return out;
}

// Walks the items with `at` as the shared read position, moved on by the helpers and the literals.
// Components have fixed widths, so they need no separators between them. Minute, second, subsecond
// and offset minute stay 0 when the description lacks them, and a repeated component keeps its
// last value.
std::expected<OffsetDateTime, std::string> TimeFormatDescription::parse_text(std::string_view text) const {
  std::int32_t year = 0;
  std::uint32_t month = 0, day = 0, hour = 0, minute = 0, second = 0, nanosecond = 0;
  std::int32_t offset_hours = 0, offset_minutes = 0;
  bool has_year = false, has_month = false, has_day = false, has_hour = false, has_offset = false;
  bool offset_negative = false;

  std::size_t at = 0;
  const auto digits = [&](std::size_t count) -> std::optional<std::uint32_t> {
    // The position never passes the end of the text, so this subtraction cannot wrap. At most nine
    // digits are asked for, and 999,999,999 fits 32 bits.
    if (text.size() - at < count) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    at += count;
    return value;
  };
  // True means minus. An absent sign counts as plus when it is optional and as a failure when it
  // is mandatory.
  const auto sign = [&](bool mandatory) -> std::optional<bool> {
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) return text[at++] == '-';
    if (mandatory) return std::nullopt;
    return false;
  };
  const auto failed = [](std::string_view component) {
    return std::unexpected(fmt::format("the '{}' component could not be parsed", component));
  };

  for (const Item& item : m_items) {
    switch (item.component) {
      case Component::literal:
        if (!text.substr(at).starts_with(item.literal)) return std::unexpected("a character literal was not valid");
        at += item.literal.size();
        break;
      case Component::year: {
        // An optional sign always yields a value, so it is read below without a check.
        const auto negative = sign(false);
        const auto value = digits(4);
        if (!value) return failed("year");
        year = *negative ? -static_cast<std::int32_t>(*value) : static_cast<std::int32_t>(*value);
        has_year = true;
        break;
      }
      case Component::month: {
        const auto value = digits(2);
        if (!value) return failed("month");
        month = *value;
        has_month = true;
        break;
      }
      case Component::day: {
        const auto value = digits(2);
        if (!value) return failed("day");
        day = *value;
        has_day = true;
        break;
      }
      case Component::hour: {
        const auto value = digits(2);
        if (!value) return failed("hour");
        hour = *value;
        has_hour = true;
        break;
      }
      case Component::minute: {
        const auto value = digits(2);
        if (!value) return failed("minute");
        minute = *value;
        break;
      }
      case Component::second: {
        const auto value = digits(2);
        if (!value) return failed("second");
        second = *value;
        break;
      }
      case Component::subsecond: {
        const auto value = digits(item.digits);
        if (!value) return failed("subsecond");
        nanosecond = *value;
        // Scales the fraction up to nanoseconds: "125" read as 3 digits becomes 125,000,000.
        for (int i = item.digits; i < 9; ++i) nanosecond *= 10;
        break;
      }
      case Component::offset_hour: {
        const auto negative = sign(item.sign_mandatory);
        // A missing mandatory sign skips the digits, so one check covers both failures and the
        // sign is surely present after it.
        const auto value = negative ? digits(2) : std::nullopt;
        if (!value) return failed("offset hour");
        offset_negative = *negative;
        offset_hours = static_cast<std::int32_t>(*value);
        has_offset = true;
        break;
      }
      case Component::offset_minute: {
        const auto value = digits(2);
        if (!value) return failed("offset minute");
        offset_minutes = static_cast<std::int32_t>(*value);
        break;
      }
    }
  }
  // The items must use up the whole text, or extra characters would be silently dropped.
  if (at != text.size()) return std::unexpected("unexpected trailing characters; the end of input was expected");
  // These flags depend on the description, not the text: a component it names has been read by
  // now, or the function has already returned.
  if (!has_year || !has_month || !has_day || !has_hour || !has_offset) {
    return std::unexpected("insufficient information to construct OffsetDateTime");
  }
  // Checked here because from_fields sees only the sum, where 1 hour and 75 minutes would pass as
  // 02:15.
  if (offset_minutes > 59) return std::unexpected("the 'offset minute' component is out of range");
  // The sign covers hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800. The total
  // is then checked by from_fields.
  const std::int32_t offset = (offset_hours * 3600 + offset_minutes * 60) * (offset_negative ? -1 : 1);
  return OffsetDateTime::from_fields(year, month, day, hour, minute, second, nanosecond, offset);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
