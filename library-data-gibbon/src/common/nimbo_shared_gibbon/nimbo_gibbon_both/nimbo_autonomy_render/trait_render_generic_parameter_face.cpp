/*
 * Reads a JSON object of names and intensities that may come in two shapes, with numbers or with
 * numbers written as strings. The number shape is tried first and the string shape only after it
 * fails, each over the whole text. The result is all or nothing: one unfit member or unreadable
 * number gives an error and no map.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter_face.hpp"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>
#include <source_location>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_face {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;

namespace {

// The whole text as one JSON object whose members are all of one kind; the common reader's error
// form otherwise.
template <typename Member>
CrateResult<std::unordered_map<std::string, Member>> from_json_string(const std::string& text,
                                                                      std::source_location where = std::source_location::current()) {
  // The parser's own exceptions and the ones thrown below end in the same handler, so callers see
  // an error value and no exception.
  try {
    const auto json = nlohmann::json::parse(text);
    if (!json.is_object()) throw std::invalid_argument(fmt::format("expected an object, found {}", json.type_name()));
    std::unordered_map<std::string, Member> members;
    for (const auto& [name, value] : json.items()) {
      // Integers count as numbers, so 1 is read as 1.0. A mixed object such as {"a": 1, "b": "2"}
      // fits neither kind and fails both reads.
      const bool fits = std::is_same_v<Member, double> ? value.is_number() : value.is_string();
      if (!fits) throw std::invalid_argument(fmt::format("member \"{}\" is a {}", name, value.type_name()));
      members.emplace(name, value.template get<Member>());
    }
    return members;
  } catch (const std::exception& error) {
    return std::unexpected(CrateError::located(fmt::format("from_json_string error: {}, {}", error.what(), text), where));
  }
}

// One decimal float literal and nothing else: optional sign ("+" too), inf/infinity/nan in any
// case; no white space.
std::optional<std::string> parse_f64(std::string_view text, double& value) {
  std::string_view digits = text;
  // std::from_chars takes no leading plus sign, so one is removed here; a second one, as in "++1",
  // is refused below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::string("ParseFloatError { kind: Empty }");
  // std::from_chars would accept the "nan(...)" form, hence the check for a parenthesis.
  if (digits.front() == '+' || digits.find('(') != std::string_view::npos) return std::string("ParseFloatError { kind: Invalid }");
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  // On a range error std::from_chars leaves value untouched, so strtod supplies it: "1e999"
  // becomes infinity and "1e-999" zero. The copy gives strtod the terminating null it needs.
  if (error == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
    value = std::strtod(std::string(digits).c_str(), nullptr);  // rounds to infinity or zero
    return std::nullopt;
  }
  // The end must be reached too: "1.5x" stops at the x and is refused.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::string("ParseFloatError { kind: Invalid }");
  return std::nullopt;
}

}  // namespace

CrateResult<BeautyValueMap> read_beauty_value_map(const std::string& text) {
  auto numbers = from_json_string<double>(text);
  // An empty object passes this first read and gives an empty map.
  if (numbers) return BeautyValueMap(numbers->begin(), numbers->end());
  auto strings = from_json_string<std::string>(text);
  if (!strings) {
    // Both reads failed: the error of the number read is kept and that of the string read attached
    // to it.
    return std::unexpected(std::move(numbers.error()).err(CrateError::located(strings.error().to_string())));
  }
  BeautyValueMap map;
  for (const auto& [name, number_text] : *strings) {
    double value = 0.0;
    if (auto failed = parse_f64(number_text, value)) {
      return std::unexpected(CrateError::located(fmt::format("f64 parse from str error: {}, {}", *failed, number_text)));
    }
    map.emplace(name, value);
  }
  return map;
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_face
