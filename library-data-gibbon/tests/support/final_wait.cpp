// Every test program of this library ends with the process's final wait: it collects every task
// the code under test started, so that none outlives the process's globals at exit.
#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"

namespace {

class FinalWaitEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    const auto waited = crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative::wait_on_future();
    EXPECT_TRUE(waited.has_value()) << waited.error();
  }
};

const auto* const final_wait = ::testing::AddGlobalTestEnvironment(new FinalWaitEnvironment());

}  // namespace
