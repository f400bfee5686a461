#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crossed_shared_zoviviroz::crossed_system_trait {

// Where and how a byte sequence stops being UTF-8.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence; empty when the input ends inside a sequence.
  std::optional<std::size_t> error_len;

  // "invalid utf-8 sequence of 1 bytes from index 3" or "incomplete utf-8 byte sequence from index 3".
  [[nodiscard]] std::string description() const;
};

// The first UTF-8 failure of the bytes, or nothing when they are valid.
std::optional<Utf8Error> utf8_check(std::string_view bytes);

// The bytes with every maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The bytes with each byte below 0x20, 0x7f and each byte of ill-formed UTF-8 written as "\xNN"
// (two lower-case hexadecimal digits), valid UTF-8 kept: a name read from a file that is put into
// a line can neither end that line nor forge another.
std::string escaped_outside_text(std::string_view bytes);

// The scalar value starting at `at` of valid UTF-8 text; `at` moves past it.
char32_t utf8_next(std::string_view text, std::size_t& at);

void utf8_append(std::string& out, char32_t scalar);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t scalar);

// Unicode White_Space removed at both ends.
std::string_view trim_unicode_white_space(std::string_view text);

// How much of an outside text an error or a log record quotes.
inline constexpr std::size_t quoted_text_limit = 4096;

// The text whole when it fits the limit; else its first bytes up to the limit (never ending
// inside a UTF-8 sequence) and "... (cut, <n> bytes in all)".
std::string quoted_at_most(std::string_view text, std::size_t limit = quoted_text_limit);

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
