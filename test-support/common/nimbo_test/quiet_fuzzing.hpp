#pragma once

#include <google/protobuf/stubs/logging.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"

namespace nimbo_test {

// The readers log what they refuse and protobuf complains of bad UTF-8: a fuzz target keeps a
// logger that writes nothing and drops protobuf's complaints, so its output stays its findings.
inline void quiet_fuzzing() {
  crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder().build_with_level_filter(
      crossed_shared_zoviviroz::crossed_system_log::LevelFilter::Off);
  google::protobuf::SetLogHandler(nullptr);
}

}  // namespace nimbo_test
