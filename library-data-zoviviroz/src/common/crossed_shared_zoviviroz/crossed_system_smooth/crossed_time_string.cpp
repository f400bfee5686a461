/*
 * Reads the system clock, turns it into date fields at a fixed offset and renders them as text,
 * with a random suffix for the id forms. Time texts go through with_point_text, which gives back a
 * string even when formatting fails, so callers have no error to handle. Shifts by seconds
 * saturate instead of failing. Random characters are drawn from one table built on first use, by a
 * generator made anew for each fill.
 */
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"

#include <chrono>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_time_into_string.hpp"

namespace crossed_shared_zoviviroz::crossed_system_smooth {
namespace {

using crossed_system_trait::TraitTimeIntoString;

OffsetDateTime now_at(std::int32_t offset_seconds) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Rounding down, not toward zero, keeps the remainder non-negative for a clock before 1970:
  // -0.25 s becomes -1 s and 750,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
  auto now =
      OffsetDateTime::from_unix_timestamp(seconds.count(), static_cast<std::uint32_t>(nanoseconds), offset_seconds);
  // A clock value that the conversion refuses becomes the latest representable time, so this
  // function has no failure path.
  return now ? *now : OffsetDateTime::max_at(offset_seconds);
}

std::string with_point_text(const OffsetDateTime& time) {
  auto text = TraitTimeIntoString::to_time_string_with_point(time);
  // On failure the error's own text stands in for the time, also inside the ids.
  return text ? std::move(*text) : text.error().to_string();
}

}  // namespace

crossed_error_system::CrateResult<OffsetDateTime> CrossedTimeString::current_time_local() {
  return crossed_error_system::located_error("not supported");
}

OffsetDateTime CrossedTimeString::current_time_local_or_utc() {
  (void)current_time_local();
  return now_at(system_offset_seconds);
}

OffsetDateTime CrossedTimeString::current_time_utc() { return now_at(0); }

std::string CrossedTimeString::time_stamp_offset(std::int64_t seconds) {
  return with_point_text(current_time_local_or_utc().saturating_add_seconds(seconds));
}

std::string CrossedTimeString::time_stamp_utc_offset(std::int64_t seconds) {
  return with_point_text(current_time_utc().saturating_add_seconds(seconds));
}

std::string CrossedTimeString::time_stamp_id(const OffsetDateTime& time) {
  return with_point_text(time) + "-" + random_string();
}

std::string CrossedTimeString::time_stamp_with_random_string() { return time_stamp_id(current_time_local_or_utc()); }

std::string CrossedTimeString::time_stamp_offset_with_random_string(std::int64_t seconds) {
  return time_stamp_id(current_time_local_or_utc().saturating_add_seconds(seconds));
}

std::string CrossedTimeString::time_stamp_utc_with_random_string() { return time_stamp_id(current_time_utc()); }

std::string CrossedTimeString::time_stamp_utc_offset_with_random_string(std::int64_t seconds) {
  return time_stamp_id(current_time_utc().saturating_add_seconds(seconds));
}

const std::array<char, CrossedTimeString::pool_size>& CrossedTimeString::ref_cell_letter_vec() {
  static const std::array<char, pool_size> ONCE_CELL_LATTER_VEC = [] {
    std::array<char, pool_size> pool{};
    std::size_t at = 0;
    for (char i = 0; i < 26; ++i) {
      pool[at++] = static_cast<char>('a' + i);
      pool[at++] = static_cast<char>('A' + i);
      // Digits stop after i = 9, so the table gets 26 + 26 + 10 = 62 characters, which fills
      // pool_size exactly.
      if (i < 10) pool[at++] = static_cast<char>('0' + i);
    }
    return pool;
  }();
  return ONCE_CELL_LATTER_VEC;
}

void CrossedTimeString::random_u8_mut_slice(std::span<char> buffer) {
  crossed_system_math::CrateRandom generator;
  random_u8_mut_slice_with(generator, buffer);
}

void CrossedTimeString::random_u8_mut_slice(std::span<std::uint8_t> buffer) {
  // A char pointer may alias any bytes, so the caller's buffer is filled in place without a copy.
  random_u8_mut_slice(std::span<char>(reinterpret_cast<char*>(buffer.data()), buffer.size()));
}

std::string CrossedTimeString::random_string_with_size(std::size_t size) {
  std::string text(size, '\0');
  random_u8_mut_slice(std::span<char>(text));
  return text;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_smooth
