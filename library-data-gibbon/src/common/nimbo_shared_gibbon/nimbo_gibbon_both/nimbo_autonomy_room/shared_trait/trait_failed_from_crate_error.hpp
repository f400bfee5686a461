#pragma once

#include <google/protobuf/message.h>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_failed_from_crate_error {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;

// Sets the Failed message's one text field (debug_message or error_message) to the error's text.
void fill_failed_text(google::protobuf::Message& failed, const CrateError& error);

// The Failed answer of a page or browser-shell command built from an error.
struct TraitFromCrateError {
  template <typename Failed>
  static Failed from_crate_error(CrateError error) {
    Failed failed;
    fill_failed_text(failed, error);
    return failed;
  }
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_failed_from_crate_error
