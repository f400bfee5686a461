#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nimbo_test/temporary_data_root.hpp"
#include "pp/pp_c.hpp"
#include "support/host_run.hpp"

namespace {

using ::testing::ElementsAre;
using namespace vezudu_test;

class KitContractTest : public HostRootTest {
 protected:
  static std::string module() { return "--module=" + std::string(std::getenv("NIMBO_BIN_DIR")) + "/libpp-kit-sample-module.so"; }
};

std::vector<std::int64_t> messages(const HostRun& run, int instance) {
  std::vector<std::int64_t> found;
  for (const auto& event : run.named("message", instance)) found.push_back(event["value"].get<std::int64_t>());
  return found;
}

TEST_F(KitContractTest, FlushCallbacksAlwaysComeAndCancelledOnesNever) {
  HostRun run({module(), "--instance=a=1,b=2,c=", "--instance=late", "--instance=refuse", "--view=0:4x4@0",
               "--destroy=1@20", "--run-ms=500", "--image-stride-pad=16"},
              root);
  ASSERT_EQ(run.finish(), 0) << run.errors();
  ASSERT_EQ(run.named("initialize").size(), 1U);
  EXPECT_EQ(run.named("initialize")[0]["result"], PP_OK);
  // Arguments arrive in order; the second flush, started before the first completed, fails at
  // once and still gets its callback, later.
  ASSERT_EQ(run.named("create", 1).size(), 1U);
  EXPECT_EQ(run.named("create", 1)[0]["args"].dump(), R"([["a","1"],["b","2"],["c",""]])");
  EXPECT_THAT(messages(run, 1), ElementsAre(3, PP_OK, PP_ERROR_INPROGRESS));
  const auto flushes = run.named("flush", 1);
  ASSERT_EQ(flushes.size(), 2U);
  EXPECT_EQ(flushes[1]["result"], PP_ERROR_INPROGRESS);
  EXPECT_EQ(run.named("image", 1).at(0)["stride"], 4 * 4 + 16);
  // Destroyed before its timer: the factory's callback is cancelled.
  EXPECT_THAT(messages(run, 2), ElementsAre(1));
  for (const auto& message : run.named("message")) EXPECT_NE(message["value"], 777) << message.dump();
  EXPECT_EQ(run.named("destroy", 2).size(), 1U);
  // Refused by Init: the host records it, and no destroy comes for it.
  ASSERT_EQ(run.named("created", 3).size(), 1U);
  EXPECT_EQ(run.named("created", 3)[0]["result"], false);
  EXPECT_TRUE(run.named("destroy", 3).empty());
}

}  // namespace
