/*
 * Decodes, checks, repairs and trims UTF-8 held in plain byte strings. The functions that read
 * text sequence by sequence go through decode_at, which reports either a scalar or how many bytes
 * of a bad sequence to step over, so they agree on where a sequence ends. No state is kept between
 * calls. Views returned by trimming point into the caller's bytes and live no longer than those
 * do.
 */
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait {
namespace {

// One step of decoding at `at`: a scalar, or the length of the maximal ill-formed subpart.
struct Decoded {
  char32_t scalar = 0;
  // At least 1 in each result, valid or not, so a loop that advances by it ends.
  std::size_t length = 0;
  bool valid = false;
  // Set when the bytes ran out inside a sequence that was well formed so far; more input could
  // complete it.
  bool incomplete = false;
};

// Needs at < bytes.size(), because the lead byte is read without a check. The bytes E2 82 41 give
// an invalid step of length 2: 82 fits after E2, 41 does not, and 41 is left to be decoded as "A".
Decoded decode_at(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true, false};

  std::size_t continuation = 0;
  // Bounds for the first continuation byte. The narrowed cases below refuse overlong forms (E0,
  // F0), surrogates (ED) and values above 0x10FFFF (F4).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t scalar = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    scalar = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    scalar = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or anything above F4 cannot start a sequence, so it is
    // skipped alone.
    return {0, 1, false, false};
  }

  for (std::size_t k = 1; k <= continuation; ++k) {
    if (at + k >= bytes.size()) return {0, k, false, true};
    const unsigned char next = byte(at + k);
    // Only the first continuation byte has the narrowed range.
    const unsigned char from = k == 1 ? low : 0x80;
    const unsigned char to = k == 1 ? high : 0xBF;
    if (next < from || next > to) return {0, k, false, false};
    scalar = (scalar << 6) | (next & 0x3F);
  }
  return {scalar, continuation + 1, true, false};
}

}  // namespace

std::string Utf8Error::description() const {
  if (!error_len) return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
  return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> utf8_check(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded step = decode_at(bytes, at);
    if (!step.valid) {
      Utf8Error error{at, step.length};
      // Both kinds of failure carry a length from decode_at; clearing it here is what marks
      // truncated input for description().
      if (step.incomplete) error.error_len.reset();
      return error;
    }
    at += step.length;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded step = decode_at(bytes, at);
    if (step.valid) {
      out.append(bytes.substr(at, step.length));
    } else {
      utf8_append(out, U'\uFFFD');
    }
    at += step.length;
  }
  return out;
}

std::string escaped_outside_text(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded step = decode_at(bytes, at);
    // A backslash already in the text passes unchanged, so the result is for reading and cannot be
    // turned back reliably. An escape byte 1B becomes the four characters \x1b.
    if (step.valid && step.scalar >= 0x20 && step.scalar != 0x7F) {
      out.append(bytes.substr(at, step.length));
    } else {
      for (std::size_t i = at; i < at + step.length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out += {'\\', 'x', digits[byte >> 4], digits[byte & 0x0F]};
      }
    }
    at += step.length;
  }
  return out;
}

// Needs at < text.size(). Ill-formed bytes give U+FFFD and still move `at` forward.
char32_t utf8_next(std::string_view text, std::size_t& at) {
  const Decoded step = decode_at(text, at);
  at += step.length;
  return step.valid ? step.scalar : U'\uFFFD';
}

// Expects a scalar value; neither surrogates nor values above 0x10FFFF are checked for. U+00E9
// takes the two-byte branch: C0 | 3 is C3, and 80 | 29 is A9.
void utf8_append(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

bool is_unicode_white_space(char32_t scalar) {
  return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x20 || scalar == 0x85 || scalar == 0xA0 || scalar == 0x1680 ||
         (scalar >= 0x2000 && scalar <= 0x200A) || scalar == 0x2028 || scalar == 0x2029 || scalar == 0x202F ||
         scalar == 0x205F || scalar == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const Decoded step = decode_at(text, 0);
    if (!step.valid || !is_unicode_white_space(step.scalar)) break;
    text.remove_prefix(step.length);
  }
  while (!text.empty()) {
    // Walks back over at most three continuation bytes to find where the last sequence may begin.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Decoded step = decode_at(text, start);
    // The length test refuses a stray tail: for 20 80 the walk lands on the space, whose length 1
    // does not reach the end, so nothing is cut.
    if (!step.valid || start + step.length != text.size() || !is_unicode_white_space(step.scalar)) break;
    text.remove_suffix(step.length);
  }
  return text;
}

std::string quoted_at_most(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The text is longer than the limit here, so text[end] is a valid index. With limit 4 and "abc"
  // followed by E2 82 AC, text[4] is a continuation byte, so end drops to 3 and "abc" is kept.
  std::size_t end = limit;
  // Back to the start of a sequence (at most three continuation bytes).
  for (int step = 0; step < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++step) --end;
  return std::string(text.substr(0, end)) + "... (cut, " + std::to_string(text.size()) + " bytes in all)";
}

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
