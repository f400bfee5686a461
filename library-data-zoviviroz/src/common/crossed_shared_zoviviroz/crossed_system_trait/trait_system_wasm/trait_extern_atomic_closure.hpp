#pragma once

#include <atomic>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace crossed_shared_zoviviroz::crossed_system_trait::trait_system_wasm::trait_extern_atomic_closure {

// "<location of the check>: pointer is null: <cell name>"
crossed_error_system::CrateError closure_null_error(std::string_view cell_name);

// A host-callback cell: one atomic pointer to a function object of the host, empty until the host
// writes through closure_pointer. The cell only loads it; the host keeps the function alive for
// the cell's life.
template <typename Function>
class TraitExternAtomicClosure {
 public:
  TraitExternAtomicClosure() = default;
  TraitExternAtomicClosure(const TraitExternAtomicClosure&) = delete;
  TraitExternAtomicClosure& operator=(const TraitExternAtomicClosure&) = delete;

  // The address of the cell's pointer, the same for the cell's whole life.
  std::atomic<const Function*>* closure_pointer() { return &m_pointer; }

  // The host function, or "pointer is null: <name>" while the cell is empty.
  crossed_error_system::CrateResult<const Function*> load_closure(std::string_view cell_name) const {
    const Function* function = m_pointer.load(std::memory_order_acquire);
    if (function == nullptr) return std::unexpected(closure_null_error(cell_name));
    return function;
  }

 private:
  std::atomic<const Function*> m_pointer{nullptr};
};

}  // namespace crossed_shared_zoviviroz::crossed_system_trait::trait_system_wasm::trait_extern_atomic_closure
