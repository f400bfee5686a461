/*
 * Checks time formatting, parsing, format descriptions and the clock functions. The expected texts
 * and errors are written out in tables or regular expressions, and texts_of() produces the four
 * layouts of one instant for comparison. Parsing is checked both against fixed instants and
 * against the formatter's own output. Tests that read the real clock allow two seconds between
 * calls or match just the shape of the text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <regex>
#include <set>
#include <string>

#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_time_from_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_time_into_string.hpp"

namespace {

using crossed_shared_zoviviroz::crossed_system_smooth::CrossedTimeString;
using crossed_shared_zoviviroz::crossed_system_trait::OffsetDateTime;
using crossed_shared_zoviviroz::crossed_system_trait::TimeFormatDescription;
using crossed_shared_zoviviroz::crossed_system_trait::TraitTimeFromString;
using crossed_shared_zoviviroz::crossed_system_trait::TraitTimeIntoString;

// 8 * 3600 seconds, the +0800 in the expected texts.
constexpr std::int32_t east_eight = 28800;

// Takes an instant in Unix seconds; the offset changes the displayed fields, not the instant.
// value() throws if the arguments are rejected, which fails the test.
OffsetDateTime at(std::int64_t seconds, std::uint32_t nanosecond, std::int32_t offset) {
  return OffsetDateTime::from_unix_timestamp(seconds, nanosecond, offset).value();
}

struct Texts {
  std::string with_point, trim_point, file_name, short_data;
};

Texts texts_of(const OffsetDateTime& time) {
  return {TraitTimeIntoString::to_time_string_with_point(time).value(),
          TraitTimeIntoString::to_time_string_trim_point(time).value(),
          TraitTimeIntoString::to_time_string_file_name(time).value(),
          TraitTimeIntoString::to_time_string_short_data(time).value()};
}

TEST(TimeTexts, OfAFixedInstant) {
  struct Case {
    OffsetDateTime time;
    Texts texts;
  };
  // The first instant is 15:02:45 UTC: eight hours more gives 23:02:45, and three and a half hours
  // less gives 11:32:45. Nanoseconds are cut to microseconds, not rounded: 339253789 becomes
  // .339253, and 999999999 stays .999999 instead of carrying into the next second. Second -1 is
  // the last second of 1969. The year limits and a negative leap year cover the sign and the
  // padding to four digits.
  const Case cases[] = {
      {at(1693926165, 339253789, east_eight),
       {"2023-09-05T23:02:45.339253+0800", "2023-09-05T23:02:45+0800", "2023-09-05 23-02-45", "2023-09-05"}},
      {at(1693926165, 339253789, 0),
       {"2023-09-05T15:02:45.339253+0000", "2023-09-05T15:02:45+0000", "2023-09-05 15-02-45", "2023-09-05"}},
      // 16:30 UTC is already the next day at +08:00.
      {at(1693931400, 0, east_eight),
       {"2023-09-06T00:30:00.000000+0800", "2023-09-06T00:30:00+0800", "2023-09-06 00-30-00", "2023-09-06"}},
      {at(1693926165, 999999999, -(3 * 3600 + 30 * 60)),
       {"2023-09-05T11:32:45.999999-0330", "2023-09-05T11:32:45-0330", "2023-09-05 11-32-45", "2023-09-05"}},
      {at(-1, 0, 0),
       {"1969-12-31T23:59:59.000000+0000", "1969-12-31T23:59:59+0000", "1969-12-31 23-59-59", "1969-12-31"}},
      {OffsetDateTime::min_at(0),
       {"-9999-01-01T00:00:00.000000+0000", "-9999-01-01T00:00:00+0000", "-9999-01-01 00-00-00", "-9999-01-01"}},
      {OffsetDateTime::max_at(east_eight),
       {"9999-12-31T23:59:59.999999+0800", "9999-12-31T23:59:59+0800", "9999-12-31 23-59-59", "9999-12-31"}},
      {OffsetDateTime::from_fields(-4, 2, 29, 1, 2, 3, 4000, -1800).value(),
       {"-0004-02-29T01:02:03.000004-0030", "-0004-02-29T01:02:03-0030", "-0004-02-29 01-02-03", "-0004-02-29"}},
  };
  for (const auto& c : cases) {
    const Texts texts = texts_of(c.time);
    EXPECT_EQ(texts.with_point, c.texts.with_point);
    EXPECT_EQ(texts.trim_point, c.texts.trim_point);
    EXPECT_EQ(texts.file_name, c.texts.file_name);
    EXPECT_EQ(texts.short_data, c.texts.short_data);
  }
}

TEST(TimeTexts, ValuesOutsideTheYearsAreFormattingErrors) {
  OffsetDateTime broken = at(0, 0, 0);
  // Writing the field directly goes past the checks of the factory functions, so the formatter
  // itself has to refuse the year.
  broken.year = 12000;
  const auto text = TraitTimeIntoString::to_time_string_with_point(broken);
  ASSERT_FALSE(text.has_value());
  // The source line number is left open as \d+, so edits to the implementation do not break the
  // test. The message ends with the offending value, printed with all nine fraction digits.
  const std::regex form(
      R"(zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_trait/trait_time_into_string\.cpp:\d+: )"
      R"(TraitTimeIntoString error: .*year.*: 12000-01-01 00:00:00\.000000000 \+00:00:00)");
  EXPECT_TRUE(std::regex_match(text.error().to_string(), form)) << text.error().to_string();
}

TEST(TimeFromString, AcceptedTexts) {
  struct Case {
    std::string text;
    OffsetDateTime time;
  };
  // Three forms are accepted: date and time with a six-digit fraction, the same without a
  // fraction, and a plain integer of Unix seconds with an optional sign. The fraction 339253
  // becomes 339253000 nanoseconds. An integer carries no offset and gives UTC.
  const Case cases[] = {
      {"2023-09-05T23:02:45.339253+0800", at(1693926165, 339253000, east_eight)},
      {"2023-09-05T23:02:45+0800", at(1693926165, 0, east_eight)},
      {"2023-09-05T11:32:45-0330", at(1693926165, 0, -(3 * 3600 + 30 * 60))},
      {"1693926165", at(1693926165, 0, 0)},
      {"+1693926165", at(1693926165, 0, 0)},
      {"-1", at(-1, 0, 0)},
      {"-9999-01-01T00:00:00+0000", OffsetDateTime::min_at(0)},
  };
  for (const auto& c : cases) {
    const auto time = TraitTimeFromString::from_time_string(c.text);
    // Stops at the first rejected text, since the comparison below needs a value.
    ASSERT_TRUE(time.has_value()) << c.text << ": " << time.error();
    EXPECT_EQ(*time, c.time) << c.text << " gave " << time->debug_string();
  }
}

TEST(TimeFromString, RejectedTextsReportTheIntegerError) {
  struct Case {
    std::string text, detail;
  };
  // When no time layout fits, the reported detail is that of the integer attempt, so even the
  // impossible date 30 February ends as an invalid digit. Near misses include a three-digit
  // fraction, a colon in the offset, a trailing space and the file name layout. The twenty-digit
  // numbers are beyond 64 bits, whose largest signed value has nineteen digits, and the sign
  // decides between too large and too small.
  const Case cases[] = {
      {"2023-09-05T23:02:45.339+0800", "invalid digit found in string"},
      {"2023-09-05T23:02:45+08:00", "invalid digit found in string"},
      {"2023-09-05T23:02:45+0800 ", "invalid digit found in string"},
      {"2023-09-05 23-02-45", "invalid digit found in string"},
      {"2023-09-05", "invalid digit found in string"},
      {"2023-02-30T00:00:00+0800", "invalid digit found in string"},
      {"", "cannot parse integer from empty string"},
      {"-", "invalid digit found in string"},
      {"99999999999999999999", "number too large to fit in target type"},
      {"-99999999999999999999", "number too small to fit in target type"},
  };
  for (const auto& c : cases) {
    const auto time = TraitTimeFromString::from_time_string(c.text);
    ASSERT_FALSE(time.has_value()) << c.text;
    EXPECT_EQ(time.error().err_len(), 1U);
    // The message is checked at both ends: the source path in front, then the detail and the
    // rejected text at the back. The line number between them stays open.
    const std::string expected_tail = ": " + c.detail + ": " + c.text;
    const std::string text = time.error().to_string();
    EXPECT_TRUE(
        text.starts_with("zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_trait/"
                         "trait_time_from_string.cpp:"))
        << text;
    EXPECT_TRUE(text.ends_with(expected_tail)) << text;
  }
}

TEST(TimeFromString, SecondsOutsideTheYears) {
  // The largest signed 64-bit number parses as an integer, so this failure comes from the range
  // check on the timestamp. The limits in the message are the first second of year -9999 and the
  // last second of year 9999 in UTC.
  const auto time = TraitTimeFromString::from_time_string("9223372036854775807");
  ASSERT_FALSE(time.has_value());
  const std::regex form(
      R"(zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_trait/trait_time_from_string\.cpp:\d+: )"
      R"(.*unix_timestamp.*-377705116800\.\.=253402300799, 9223372036854775807)");
  EXPECT_TRUE(std::regex_match(time.error().to_string(), form)) << time.error();
}

TEST(TimeFromString, RoundTripsItsOwnTexts) {
  // The third value is the start of year 1 in UTC. The last is reduced by the offset, so that the
  // local time at +08:00 is exactly 9999-12-31T23:59:59 and not in year 10000.
  for (const std::int64_t seconds : {0LL, 1693926165LL, -62135596800LL, 253402300799LL - east_eight}) {
    // Whole microseconds, because the text keeps six digits and anything finer would be lost on
    // the way back.
    const OffsetDateTime time = at(seconds, 123456000, east_eight);
    const auto back =
        TraitTimeFromString::from_time_string(TraitTimeIntoString::to_time_string_with_point(time).value());
    ASSERT_TRUE(back.has_value()) << seconds;
    EXPECT_EQ(*back, time);
  }
}

TEST(FormatDescription, Errors) {
  // Index 8 is the first letter of the unknown name: "[year]-" takes 0 to 6 and the bracket is at
  // 7. An unclosed bracket is reported at the bracket itself.
  EXPECT_EQ(TimeFormatDescription::parse("[year]-[mnth]").error(), "invalid component name `mnth` at byte index 8");
  EXPECT_EQ(TimeFormatDescription::parse("[year").error(), "unclosed opening bracket at byte index 0");
  // The index is that of the component name after the bracket, not that of the modifier, which
  // begins at 6.
  EXPECT_EQ(TimeFormatDescription::parse("[hour sign:mandatory]").error(),
            "invalid modifier `sign:mandatory` at byte index 1");
  // A doubled bracket stands for one literal bracket, so "[[" prints "[" and "[year]" follows as a
  // component.
  const auto literal = TimeFormatDescription::parse("[[[year]").value();
  EXPECT_EQ(literal.format(at(0, 0, 0)).value(), "[1970");
  // All fields can be read from the text, but without an offset they do not fix an instant, so
  // parsing still fails.
  const auto no_offset = TimeFormatDescription::parse("[year]-[month]-[day] [hour]:[minute]:[second]").value();
  EXPECT_EQ(no_offset.parse_text("2023-09-05 23:02:45").error(),
            "insufficient information to construct OffsetDateTime");
}

TEST(TimeClock, LocalIsNeverAsked) {
  // This call has no fallback and reports an error, while current_time_local_or_utc() in the next
  // test gives a time at +08:00.
  const auto local = CrossedTimeString::current_time_local();
  ASSERT_FALSE(local.has_value());
  const std::regex form(
      R"(zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string\.cpp:\d+: not supported)");
  EXPECT_TRUE(std::regex_match(local.error().to_string(), form)) << local.error();
}

TEST(TimeClock, NowAtEastEightAndUtc) {
  // Read before the other two clocks; the tolerance of two seconds covers the time between the
  // calls and the cut to whole seconds.
  const auto system_now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const OffsetDateTime local = CrossedTimeString::current_time_local_or_utc();
  const OffsetDateTime utc = CrossedTimeString::current_time_utc();
  EXPECT_EQ(local.offset_seconds, east_eight);
  EXPECT_EQ(utc.offset_seconds, 0);
  EXPECT_LE(std::abs(local.unix_timestamp() - system_now), 2);
  EXPECT_LE(std::abs(utc.unix_timestamp() - system_now), 2);
  EXPECT_EQ(local.to_offset(0).value().hour, utc.hour);
}

TEST(TimeStamps, IdsAndShifts) {
  // A timestamp is 10 + 1 + 8 + 7 + 5 = 31 characters long. The dash takes index 31 and the suffix
  // starts at 32, which makes 36 in total.
  const std::regex local_id(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+0800-[A-Za-z0-9]{4})");
  const std::regex utc_id(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+0000-[A-Za-z0-9]{4})");
  // The argument shifts the time by seconds and leaves the offset alone, so an hour back still
  // ends in +0800.
  for (const auto& id : {CrossedTimeString::time_stamp_with_random_string(),
                         CrossedTimeString::time_stamp_offset_with_random_string(-3600)}) {
    EXPECT_TRUE(std::regex_match(id, local_id)) << id;
    EXPECT_EQ(id.size(), 36U);
    const std::string suffix = id.substr(32);
    // A set drops duplicates, so size 4 means that the suffix repeats no character.
    EXPECT_EQ(std::set(suffix.begin(), suffix.end()).size(), 4U) << id;
  }
  for (const auto& id : {CrossedTimeString::time_stamp_utc_with_random_string(),
                         CrossedTimeString::time_stamp_utc_offset_with_random_string(86400)}) {
    EXPECT_TRUE(std::regex_match(id, utc_id)) << id;
  }

  // The shifted text is parsed back and compared as an instant, so its +0800 offset does not enter
  // the difference from UTC.
  const auto tomorrow = TraitTimeFromString::from_time_string(CrossedTimeString::time_stamp_offset(86400)).value();
  EXPECT_NEAR(static_cast<double>(tomorrow.unix_timestamp() - CrossedTimeString::current_time_utc().unix_timestamp()),
              86400.0, 2.0);
  // Shifts that would overflow end at the limits of the year range instead of wrapping: the latest
  // moment at +08:00 here, the earliest in UTC below.
  EXPECT_EQ(CrossedTimeString::time_stamp_offset(std::numeric_limits<std::int64_t>::max()),
            "9999-12-31T23:59:59.999999+0800");
  EXPECT_EQ(CrossedTimeString::time_stamp_utc_offset(std::numeric_limits<std::int64_t>::min()),
            "-9999-01-01T00:00:00.000000+0000");
}

}  // namespace
