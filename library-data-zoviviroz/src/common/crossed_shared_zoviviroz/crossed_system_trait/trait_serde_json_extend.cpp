/*
 * Turns a JSON value into indented or compact text and returns exceptions as located errors. The
 * header's templates convert other types first and then call these overloads, or conversion_error
 * when the conversion throws.
 */
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_serde_json_extend.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait {

using crossed_error_system::CrateError;
using crossed_error_system::CrateResult;

CrateResult<std::string> TraitSerdeJsonExtend::pretty_string(const nlohmann::ordered_json& value) {
  try {
    // The replace handler writes U+FFFD for invalid UTF-8, where the default strict handler would
    // throw.
    return value.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& error) {
    return std::unexpected(CrateError::located(std::string("pretty_string serializer error: ") + error.what()));
  }
}

CrateResult<std::string> TraitSerdeJsonExtend::json_string(const nlohmann::ordered_json& value) {
  try {
    // An indent of -1 puts the whole value on one line without added blanks.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& error) {
    return std::unexpected(CrateError::located(std::string("json_string nlohmann_json error: ") + error.what()));
  }
}

CrateError TraitSerdeJsonExtend::conversion_error(std::string_view operation, const std::exception& error) {
  return CrateError::located(std::string(operation) + " to_json error: " + error.what());
}

}  // namespace crossed_shared_zoviviroz::crossed_system_trait
