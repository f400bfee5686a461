/*
 * Runs file waits to completion on the test thread, each wrapped in a time limit. One test lets a
 * second thread produce the awaited file, the other lets the limit expire.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_const/waiting_condition.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "support/temp_directory.hpp"

using crossed_shared_zoviviroz::crossed_system_const::WaitingCondition;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using testing::HasSubstr;

TEST(WaitingCondition, EndsWhenAnotherWriterFinishes) {
  nimbo_test::TempDirectory temp;
  const std::string path = temp / "signal.txt";
  // The file appears after about 150 ms as "partial" and becomes "done" about 150 ms later, so the
  // content wait has to look past the first version.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    nimbo_test::write_text_file(path, "partial");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    nimbo_test::write_text_file(path, "done");
  });
  // The 20 seconds keep a broken wait from hanging the test; normally both waits end far sooner.
  const auto created = block_on(CrossedAsyncSleep::time_out(WaitingCondition::wait_for_file_create(path), std::chrono::seconds(20)));
  const auto same = block_on(
      CrossedAsyncSleep::time_out(WaitingCondition::wait_for_file_content_same(path, "done"), std::chrono::seconds(20)));
  // Joined before the checks, so the final read cannot overlap a write.
  writer.join();
  EXPECT_TRUE(created);
  EXPECT_TRUE(same);
  EXPECT_EQ(nimbo_test::read_text_file(path), "done");
}

TEST(WaitingCondition, WaitsUntilBounded) {
  nimbo_test::TempDirectory temp;
  // Nothing creates this file, so the limit is what ends the wait.
  const auto never = block_on(
      CrossedAsyncSleep::time_out(WaitingCondition::wait_for_file_create(temp / "never.txt"), std::chrono::milliseconds(300)));
  ASSERT_FALSE(never);
  // The message counts whole seconds, so 300 ms appears as 0.
  EXPECT_THAT(never.error().to_string(), HasSubstr("CrossedAsyncSleep time out for 0 sec(s)"));
}
