#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait {

// JSON texts of any value that converts to nlohmann::ordered_json, so that members keep their
// field order: give a type `void to_json(nlohmann::ordered_json&, const T&)`.
struct TraitSerdeJsonExtend {
  // Four blanks of indentation, no line break at the end, non-ASCII kept as UTF-8.
  static crossed_error_system::CrateResult<std::string> pretty_string(const nlohmann::ordered_json& value);
  static crossed_error_system::CrateResult<std::string> json_string(const nlohmann::ordered_json& value);

  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, nlohmann::ordered_json>) static crossed_error_system::CrateResult<
      std::string> pretty_string(const T& value) {
    auto json = to_ordered_json(value, "pretty_string");
    if (!json) return std::unexpected(std::move(json.error()));
    return pretty_string(*json);
  }

  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, nlohmann::ordered_json>) static crossed_error_system::CrateResult<
      std::string> json_string(const T& value) {
    auto json = to_ordered_json(value, "json_string");
    if (!json) return std::unexpected(std::move(json.error()));
    return json_string(*json);
  }

 private:
  template <typename T>
  static crossed_error_system::CrateResult<nlohmann::ordered_json> to_ordered_json(const T& value,
                                                                                   std::string_view operation) {
    try {
      return nlohmann::ordered_json(value);
    } catch (const std::exception& error) {
      return std::unexpected(conversion_error(operation, error));
    }
  }
  static crossed_error_system::CrateError conversion_error(std::string_view operation, const std::exception& error);
};

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
