/*
 * Shortens full type names and normalises paths and file names. Type names go through last_type,
 * which strips blanks, calls itself on bracket contents and on comma or arrow pieces, and cuts
 * what is left at its last "::". The path functions start from s_1_std_path, and
 * s_3_and_create_dir builds on s_2_spread; s_2_valid_file_name works alone, scalar by scalar.
 * Failures to resolve or create a path go to the console, not to the caller.
 */
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/file_operator_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/system_error_text.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait {
namespace {

using crossed_error_system::CrateError;
using crossed_system_log::BaseLogBuilder;

struct Separator {
  std::string_view separator;
  std::string_view placeholder;
};
// A placeholder must hold no separator, round or angle bracket or "::", or last_type would cut the
// already shortened rest again.
constexpr std::array<Separator, 2> separator_table{{{",", "[Comma]"}, {"->", "[Rocket]"}}};

// Works in one pass and does not look at inserted text again, so "////" with "//" to "/" gives
// "//". The text in from must not be empty, as start would then not advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

// Returns at least one piece, since the text after the last separator is added even when empty:
// "a::" gives "a" and "". Callers may thus use front() and back() unchecked.
std::vector<std::string> split_all(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (auto at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    pieces.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

// The last piece of a split, one trailing empty piece dropped.
std::string last_piece(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces = split_all(text, separator);
  // "a/b/" splits into "a", "b" and "", so the result is "b"; an empty text leaves no piece at
  // all.
  if (pieces.back().empty()) pieces.pop_back();
  return pieces.empty() ? std::string() : pieces.back();
}

std::string last_type(std::string_view text);

// Replaces the text between the first `open` and the last `close` by its short type name.
void shorten_bracket(std::string& s, char open, char close) {
  const auto first = s.find(open);
  const auto last = s.rfind(close);
  // A piece cut at a comma may hold one half of a bracket pair, such as "D>"; it stays as it is.
  if (first == std::string::npos || last == std::string::npos || last <= first) return;
  s = s.substr(0, first + 1) + last_type(std::string_view(s).substr(first + 1, last - first - 1)) + s.substr(last);
}

// Cutting at the last separator again and again, with the tail's short name standing after a
// placeholder, comes to this: each piece after the first is shortened together with the already
// shortened rest behind it, from the last piece to the first. The rest's separators then stand
// as placeholders, as they do when the cut reaches them.
void shorten_separated(std::string& s, const Separator& row) {
  if (s.find(row.separator) == std::string::npos) return;
  const std::vector<std::string> pieces = split_all(s, row.separator);
  std::string rest = last_type(pieces.back());
  // The separator was found above, so there are at least two pieces and size() - 2 cannot wrap.
  // The first piece is not shortened here; the cut at "::" that ends last_type does that.
  for (std::size_t i = pieces.size() - 2; i >= 1; --i) {
    replace_all(rest, row.separator, row.placeholder);
    rest = last_type(pieces[i] + std::string(row.placeholder) + rest);
  }
  replace_all(rest, row.separator, row.placeholder);
  s = pieces.front() + std::string(row.placeholder) + rest;
}

std::string last_type(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != ' ') s.push_back(c);
  }
  // Brackets come first, because the cut at the end would otherwise hit a "::" inside the
  // arguments: "std::map<a::B, c::D>" becomes "std::map<B,D>" and then "map<B,D>".
  shorten_bracket(s, '(', ')');
  shorten_bracket(s, '<', '>');
  for (const Separator& row : separator_table) {
    shorten_separated(s, row);
    replace_all(s, row.placeholder, row.separator);
  }
  return last_piece(s, "::");
}

bool is_letter_or_digit(char32_t scalar) {
  const auto code = static_cast<UChar32>(scalar);
  if (u_isUAlphabetic(code)) return true;
  // The alphabetic property leaves out digits, so the number categories are added; they also admit
  // characters such as "²".
  const auto category = u_charType(code);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace

std::string TraitBaseString::s_0_last_type(std::string_view text) { return last_type(text); }

std::string TraitBaseString::s_1_std_path(std::string_view text) {
  std::string path(text);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.find("//") != std::string::npos) replace_all(path, "//", "/");
  return path;
}

std::string TraitBaseString::s_2_last_name(std::string_view text) { return last_piece(s_1_std_path(text), "/"); }

// "/a/b" gives "/a", "/a" gives an empty text, and a path without "/" comes back whole.
std::string TraitBaseString::s_2_drop_name(std::string_view text) {
  std::string path = s_1_std_path(text);
  const auto last = path.rfind('/');
  if (last != std::string::npos) path.resize(last);
  return path;
}

// Example: " my  file (1).txt" collapses to "my file (1).txt", maps to "my-file--1-.txt" and ends
// as "my-file-1-.txt".
std::string TraitBaseString::s_2_valid_file_name(std::string_view text) {
  // White-space runs become one blank, none at the ends.
  std::string collapsed;
  bool blank_pending = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t scalar = utf8_next(text, at);
    if (is_unicode_white_space(scalar)) {
      // A blank is only noted here and written before the next visible scalar, which drops the
      // runs at both ends.
      blank_pending = !collapsed.empty();
      continue;
    }
    if (blank_pending) collapsed.push_back(' ');
    blank_pending = false;
    // U+FFFD is encoded anew instead of copying the bytes it was read from; the next pass turns it
    // into "-".
    if (scalar == U'\uFFFD') {
      utf8_append(collapsed, scalar);
    } else {
      collapsed.append(text.substr(start, at - start));
    }
  }

  std::string mapped;
  mapped.reserve(collapsed.size());
  for (std::size_t at = 0; at < collapsed.size();) {
    const std::size_t start = at;
    const char32_t scalar = utf8_next(collapsed, at);
    if (scalar == U'.' || scalar == U'_' || is_letter_or_digit(scalar)) {
      mapped.append(collapsed, start, at - start);
    } else {
      mapped.push_back('-');
    }
  }
  while (mapped.find("--") != std::string::npos) replace_all(mapped, "--", "-");

  // Trimming single bytes cannot split a character, since the bytes of a multi-byte UTF-8 sequence
  // are 0x80 or above. A name made only of replaced symbols and dots ends up empty.
  std::string_view trimmed = mapped;
  while (!trimmed.empty() && trim_func(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
  while (!trimmed.empty() && trim_func(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
  return std::string(trimmed);
}

std::string TraitBaseString::s_2_spread(std::string_view text) {
  std::string path = s_1_std_path(text);
  // realpath serves only as a check: its malloc'ed result is freed unused, and the returned path
  // keeps its symbolic links and ".." parts.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    const CrateError error =
        CrateError::located(crossed_system_file::system_error_text(errno) + ": " + std::string(text));
    BaseLogBuilder::log_message_to_console(error.to_string());
  }
  return path;
}

std::string TraitBaseString::s_3_and_create_dir(std::string_view text) {
  std::string path = s_2_spread(s_1_std_path(text));
  // A failed creation is only printed; the path is returned all the same, so the result does not
  // tell the caller whether the directory exists.
  if (auto created = crossed_system_file::FileOperatorNative::create_directory_ignoring_exist(path); !created) {
    BaseLogBuilder::log_message_to_console(created.error().to_string());
  }
  return path;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
