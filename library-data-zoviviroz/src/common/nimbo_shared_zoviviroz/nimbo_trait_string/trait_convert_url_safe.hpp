#pragma once

#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_zoviviroz::nimbo_trait_string {

inline constexpr std::string_view upper_hex_digits = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-encoding that keeps ASCII letters, digits, "-", ".", "_" and "~".
struct TraitConvertUrlSafe {
  static std::string to_url_safe_string(std::string_view bytes);
  // "%" and two hexadecimal digits (either case) become their byte; everything else, a "%"
  // without two digits and "+" included, stays as it is.
  static std::string percent_decode(std::string_view text);
  // percent_decode, then a check that the result is UTF-8.
  static crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::string> from_url_safe_string(
      std::string_view text);
};

}  // namespace nimbo_shared_zoviviroz::nimbo_trait_string
