#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_zoviviroz::nimbo_system_compress {

// Bytes as text: two upper-case hexadecimal digits per byte.
struct StringByteShip {
  static crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::string> from_byte_to_string_url_safe(
      std::span<const std::uint8_t> bytes);
  static crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::string> from_byte_to_string_url_safe(
      std::string_view bytes);
  // Percent-decoded first; then exactly pairs of hexadecimal digits of either case.
  static crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::vector<std::uint8_t>>
  from_string_url_safe_to_byte(std::string_view text);
};

}  // namespace nimbo_shared_zoviviroz::nimbo_system_compress
