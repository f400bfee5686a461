/*
 * Builds the error that load_closure returns when its acquire load finds a null pointer; not being
 * a template, it serves cells of every Function type.
 */
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_system_wasm/trait_extern_atomic_closure.hpp"

#include <string>

namespace crossed_shared_zoviviroz::crossed_system_trait::trait_system_wasm::trait_extern_atomic_closure {

crossed_error_system::CrateError closure_null_error(std::string_view cell_name) {
  return crossed_error_system::CrateError::located("pointer is null: " + std::string(cell_name));
}

}  // namespace crossed_shared_zoviviroz::crossed_system_trait::trait_system_wasm::trait_extern_atomic_closure
