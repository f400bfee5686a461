#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_union.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {

GlobalRefUnion GlobalRefUnion::make_default() { return GlobalRefUnion{GlobalRefSync(), GlobalRefAsync()}; }

std::shared_ptr<std::atomic<GlobalRefUnion*>> GlobalRefUnion::ref_union() {
  // This deliverable's cell; its union and every adopted one live until the process ends. The cell
  // is never destroyed either: runtime threads may still reach it while static destructors run.
  static const auto* once_cell_global_ref = new std::shared_ptr<std::atomic<GlobalRefUnion*>>(
      std::make_shared<std::atomic<GlobalRefUnion*>>(new GlobalRefUnion(make_default())));
  return *once_cell_global_ref;
}

GlobalRefUnion* GlobalRefUnion::load_pointer() { return ref_union()->load(std::memory_order_acquire); }

void GlobalRefUnion::replaced_pointer(GlobalRefUnion* env_reference) {
  if (env_reference == nullptr) return;
  ref_union()->exchange(env_reference, std::memory_order_acq_rel);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_const
