#pragma once

#include <gtest/gtest.h>

#include "support/shm_test_support.hpp"

namespace shm_test {

// Sets up file logging before the first test, not at load: the data tree's first use prints to
// standard output, which must stay clean while the test list is read.
class TraceLoggingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { log_to_file_at_trace(); }
};

inline void log_to_file_at_trace_before_tests() { ::testing::AddGlobalTestEnvironment(new TraceLoggingEnvironment); }

}  // namespace shm_test
