/*
 * Percent-encodes bytes and decodes them again, byte by byte. Encoding and percent_decode accept
 * any input and report no errors. Only from_url_safe_string can fail, because it demands UTF-8 of
 * the decoded bytes.
 */
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_url_safe.hpp"

#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace nimbo_shared_zoviviroz::nimbo_trait_string {
namespace {

bool is_kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string TraitConvertUrlSafe::to_url_safe_string(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    // A plain char may be negative, and shifting it would then index outside the digit table.
    const auto byte = static_cast<unsigned char>(c);
    if (is_kept(byte)) {
      text.push_back(c);
    } else {
      text.push_back('%');
      // High half first: the byte 0x2F gives "2" and "F", so "/" becomes "%2F".
      text.push_back(upper_hex_digits[byte >> 4]);
      text.push_back(upper_hex_digits[byte & 0x0F]);
    }
  }
  return text;
}

std::string TraitConvertUrlSafe::percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Both digits must lie inside the text: in "%4", at + 2 equals the size, so the "%" is copied
    // as it is.
    const bool escaped = text[at] == '%' && at + 2 < text.size();
    const int high = escaped ? hex_digit_value(text[at + 1]) : -1;
    const int low = escaped ? hex_digit_value(text[at + 2]) : -1;
    if (high >= 0 && low >= 0) {
      bytes.push_back(static_cast<char>(high * 16 + low));
      // The loop's own increment passes the second digit. Output is not decoded again: "%2541"
      // gives "%41".
      at += 2;
    } else {
      bytes.push_back(text[at]);
    }
  }
  return bytes;
}

crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::string> TraitConvertUrlSafe::from_url_safe_string(
    std::string_view text) {
  std::string decoded = percent_decode(text);
  if (const auto failure = crossed_shared_zoviviroz::crossed_system_trait::utf8_check(decoded)) {
    return crossed_shared_zoviviroz::crossed_error_system::located_error(
        "from_url_safe_string error: " + failure->description() + ", " +
        crossed_shared_zoviviroz::crossed_system_trait::quoted_at_most(text));
  }
  return decoded;
}

}  // namespace nimbo_shared_zoviviroz::nimbo_trait_string
