/*
 * Writes an error's text into a Failed message by reflection, so one function serves different
 * Failed types; the first declared field must be a singular string.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_failed_from_crate_error.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_failed_from_crate_error {

void fill_failed_text(google::protobuf::Message& failed, const CrateError& error) {
  const auto* field = failed.GetDescriptor()->field(0);
  failed.GetReflection()->SetString(&failed, field, error.to_string());
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_failed_from_crate_error
