/*
 * Carries bytes as hexadecimal text and back. Encoding writes two digits per byte and passes the
 * result through the URL-safe conversion; decoding undoes that conversion first and then reads the
 * characters in pairs. Decoding gives all the bytes or an error, never a partial result.
 */
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"

#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_url_safe.hpp"

namespace nimbo_shared_zoviviroz::nimbo_system_compress {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::located_error;

// Gives -1 for a character of more than one byte, so a non-ASCII character is refused like any
// other non-digit.
int hex_digit(std::string_view character) {
  return character.size() == 1 ? nimbo_trait_string::hex_digit_value(character.front()) : -1;
}

// The next character (one scalar value) of valid UTF-8 text.
std::string_view next_character(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  crossed_shared_zoviviroz::crossed_system_trait::utf8_next(text, at);
  return text.substr(start, at - start);
}

}  // namespace

CrateResult<std::string> StringByteShip::from_byte_to_string_url_safe(std::span<const std::uint8_t> bytes) {
  return from_byte_to_string_url_safe(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

CrateResult<std::string> StringByteShip::from_byte_to_string_url_safe(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Made unsigned first: a negative char shifted right would give a negative index into the
    // digit table. 0x4F becomes "4" and "F".
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(nimbo_trait_string::upper_hex_digits[byte >> 4]);
    text.push_back(nimbo_trait_string::upper_hex_digits[byte & 0x0F]);
  }
  return nimbo_trait_string::TraitConvertUrlSafe::to_url_safe_string(text);
}

CrateResult<std::vector<std::uint8_t>> StringByteShip::from_string_url_safe_to_byte(std::string_view text) {
  auto decoded = nimbo_trait_string::TraitConvertUrlSafe::from_url_safe_string(text);
  if (!decoded) return std::unexpected(std::move(decoded.error()));

  std::vector<std::uint8_t> bytes;
  // Exact for accepted input, since each valid pair is two one-byte characters.
  bytes.reserve(decoded->size() / 2);
  const std::string_view hex = *decoded;
  for (std::size_t at = 0; at < hex.size();) {
    const std::size_t start = at;
    // Reading whole characters rather than bytes keeps the texts quoted in the errors below from
    // being cut inside a UTF-8 sequence.
    const std::string_view high = next_character(hex, at);
    // A lone last character is truncated input, refused like a bad pair.
    if (at >= hex.size()) {
      // This comes before the digit check, so a lone last character is reported as an odd count
      // even when it is no digit. "ABC" yields 171 for "AB", then fails on "C".
      return located_error("from_str_radix error: odd number of hexadecimal digits, 16, " + std::string(high));
    }
    const std::string_view low = next_character(hex, at);
    const int high_value = hex_digit(high);
    const int low_value = hex_digit(low);
    if (high_value < 0 || low_value < 0) {
      return located_error("from_str_radix error: invalid digit found in string, 16, " +
                           std::string(hex.substr(start, at - start)));
    }
    // At most 15 * 16 + 15 = 255, so the cast loses nothing.
    bytes.push_back(static_cast<std::uint8_t>(high_value * 16 + low_value));
  }
  return bytes;
}

}  // namespace nimbo_shared_zoviviroz::nimbo_system_compress
