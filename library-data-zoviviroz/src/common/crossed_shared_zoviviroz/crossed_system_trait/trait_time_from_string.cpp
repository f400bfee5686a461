/*
 * Turns a time text into an OffsetDateTime by trying three readings in a fixed order: the
 * description with a subsecond part, the one without it, and last a signed decimal count of Unix
 * seconds. The first reading that succeeds wins. Errors from the two descriptions are dropped, so
 * the error a caller gets comes from the integer reading or the timestamp conversion. Both
 * descriptions are the constants that TraitTimeIntoString formats with, so a change there also
 * changes what is accepted here.
 */
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_time_from_string.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_time_into_string.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait {
namespace {

using crossed_error_system::CrateResult;
using crossed_error_system::located_error;

CrateResult<OffsetDateTime> parse_time_str_inner(std::string_view description, std::string_view text) {
  const auto parsed = TimeFormatDescription::parse(description);
  if (!parsed) return located_error("parse error: " + parsed.error() + ", " + std::string(description));
  auto time = parsed->parse_text(text);
  if (!time) {
    return located_error(time.error() + ": " + std::string(text) + ", using: " + std::string(description));
  }
  return *time;
}

// A signed decimal integer: an optional sign, then digits only.
std::expected<std::int64_t, std::string> parse_i64(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  // A lone "+" or "-" leaves no digits and is refused like a stray letter or a space.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected("invalid digit found in string");
  }
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    // Negative numbers are built by subtracting, so the smallest 64-bit value never passes through
    // a positive one that does not fit: "-12" runs 0, -1, -10, -12.
    const bool overflow =
        __builtin_mul_overflow(value, 10, &value) ||
        (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value));
    if (overflow) {
      return std::unexpected(negative ? "number too small to fit in target type"
                                      : "number too large to fit in target type");
    }
  }
  return value;
}

}  // namespace

CrateResult<OffsetDateTime> TraitTimeFromString::from_time_string(std::string_view text) {
  if (auto time = parse_time_str_inner(TraitTimeIntoString::with_point_description, text)) return *time;
  if (auto time = parse_time_str_inner(TraitTimeIntoString::trim_point_description, text)) return *time;

  const auto seconds = parse_i64(text);
  if (!seconds) return located_error(seconds.error() + ": " + std::string(text));
  auto time = OffsetDateTime::from_unix_timestamp(*seconds);
  // Digits that fit 64 bits can still lie outside the dates OffsetDateTime accepts.
  if (!time) return located_error(time.error() + ", " + std::to_string(*seconds));
  return *time;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
