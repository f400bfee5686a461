#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/crate_random.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/saturating_cast.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/offset_date_time.hpp"

namespace crossed_shared_zoviviroz::crossed_system_smooth {

using crossed_system_trait::OffsetDateTime;

// The system's clock and random texts. Time is always read at the fixed offset +08:00.
struct CrossedTimeString {
  static constexpr std::int32_t system_offset_seconds = 28800;
  static constexpr std::size_t pool_size = 62;

  // The machine's own zone is never read: always the error "not supported".
  static crossed_error_system::CrateResult<OffsetDateTime> current_time_local();
  // Now at +08:00.
  static OffsetDateTime current_time_local_or_utc();
  // Now at +00:00.
  static OffsetDateTime current_time_utc();

  // The with-point text of now (+08:00 or UTC) shifted by `seconds`, held within the years.
  static std::string time_stamp_offset(std::int64_t seconds);
  static std::string time_stamp_utc_offset(std::int64_t seconds);

  // Time-stamped ids: the with-point text, "-" and 4 different pool characters.
  static std::string time_stamp_with_random_string();
  static std::string time_stamp_offset_with_random_string(std::int64_t seconds);
  static std::string time_stamp_utc_with_random_string();
  static std::string time_stamp_utc_offset_with_random_string(std::int64_t seconds);
  static std::string time_stamp_id(const OffsetDateTime& time);

  // "aA0bB1...jJ9kKlL...zZ", built once.
  static const std::array<char, pool_size>& ref_cell_letter_vec();

  // Fills every byte with pool characters, none repeated until all 62 are used.
  static void random_u8_mut_slice(std::span<std::uint8_t> buffer);
  static void random_u8_mut_slice(std::span<char> buffer);
  static std::string random_string_with_size(std::size_t size);
  static std::string random_string() { return random_string_with_size(4); }

  // random_u8_mut_slice drawing from the given generator.
  template <crossed_system_math::TraitRandomGenerator G>
  static void random_u8_mut_slice_with(G& generator, std::span<char> buffer) {
    const auto& pool = ref_cell_letter_vec();
    std::vector<char> left;
    left.reserve(pool_size);
    for (char& byte : buffer) {
      if (left.empty()) left.assign(pool.begin(), pool.end());
      const auto index = crossed_system_math::saturating_unsigned<std::size_t>(generator.random_f64() *
                                                                               static_cast<double>(left.size()));
      const auto at = left.begin() + static_cast<std::ptrdiff_t>(std::min(index, left.size() - 1));
      byte = *at;
      left.erase(at);
    }
  }
};

}  // namespace crossed_shared_zoviviroz::crossed_system_smooth
