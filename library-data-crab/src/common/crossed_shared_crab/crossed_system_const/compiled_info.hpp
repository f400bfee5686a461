#pragma once

#include <cstdint>
#include <string_view>

namespace crossed_shared_crab::crossed_system_const {

// When this build tree was built: one second and one stamp for every deliverable of the tree.
struct CompiledInfo {
  // The build's Unix second.
  static std::int64_t crate_crab_compiled_time_sec();
  // The same instant as a time-stamped id: "2024-03-18T14:07:09.120455+0800-K3qA".
  static std::string_view crate_crab_compiled_time_stamp();
  // The target text the build was made for ("x86_64-unknown-linux-gnu").
  static std::string_view compiled_target();
};

}  // namespace crossed_shared_crab::crossed_system_const
