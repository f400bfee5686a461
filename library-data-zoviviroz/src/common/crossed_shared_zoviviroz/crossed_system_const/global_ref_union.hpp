#pragma once

#include <atomic>
#include <memory>

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_async.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {

// The env reference: one handle to each registry. Each deliverable starts with a union of its
// own; a plugin adopts its host's with replaced_pointer. No union is ever freed.
struct GlobalRefUnion {
  GlobalRefSync sync;
  GlobalRefAsync async;

  static GlobalRefUnion make_default();

  // The deliverable's atomic pointer to the current union (made on first use).
  static std::shared_ptr<std::atomic<GlobalRefUnion*>> ref_union();
  // The current env reference.
  static GlobalRefUnion* load_pointer();
  // Installs another deliverable's env reference; the previous union stays alive and untouched.
  static void replaced_pointer(GlobalRefUnion* env_reference);
};

}  // namespace crossed_shared_zoviviroz::crossed_system_const
