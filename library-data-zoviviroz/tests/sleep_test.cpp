#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/future_adapters.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/task_optimization.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "support/run_time_support.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_run_time;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
namespace sleep_detail = crossed_shared_zoviviroz::crossed_system_smooth::sleep_detail;
using namespace std::chrono_literals;
using testing::MatchesRegex;

const std::string& data_root = nimbo_test::use_temporary_data_root();

asio::awaitable<CrateVoid> awaited(asio::awaitable<void> sleep) {
  co_await std::move(sleep);
  co_return CrateVoid{};
}

asio::awaitable<CrateResult<int>> ready(int value) { co_return value; }

asio::awaitable<CrateResult<int>> after(std::chrono::milliseconds delay, int value) {
  co_await CrossedAsyncSleep::from_duration(delay);
  co_return value;
}

asio::awaitable<CrateResult<int>> failing() { co_return std::unexpected(CrateError::from_str("own failure")); }

// Waits on a channel that never delivers; records how the wait ended.
asio::awaitable<CrateResult<int>> waiting_forever(std::shared_ptr<OneshotReceiver<int>> receiver,
                                                  std::shared_ptr<std::atomic<bool>> cancelled) {
  auto receive = receiver->recv();
  auto received = co_await std::move(receive);
  cancelled->store(!received && received.error() == RecvError::cancelled);
  co_return 0;
}

asio::awaitable<CrateResult<std::thread::id>> thread_after_sleep() {
  co_await CrossedAsyncSleep::from_micro_sec(5'000);
  co_return std::this_thread::get_id();
}

asio::awaitable<CrateResult<int>> time_out_of(asio::awaitable<CrateResult<int>> future, std::chrono::milliseconds limit) {
  return CrossedAsyncSleep::time_out(std::move(future), limit);
}

const std::string time_out_text = "zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep\\.cpp:[0-9]+: "
                                  "CrossedAsyncSleep time out for ";

asio::awaitable<CrateResult<int>> flag_at_end(std::shared_ptr<std::atomic<bool>> flag, int value) {
  co_await CrossedAsyncSleep::from_micro_sec(30'000);
  flag->store(true);
  co_return value;
}

}  // namespace

TEST(CrossedAsyncSleep, DurationsBecomeWholeMicrosecondsAndSaturate) {
  struct Case {
    std::chrono::nanoseconds duration;
    std::uint64_t micro_sec;
    std::uint64_t seconds;
  };
  const std::vector<Case> cases = {
      {1'500'000'000ns, 1'500'000, 1}, {999ns, 0, 0}, {1'000ns, 1, 0}, {500ms, 500'000, 0}, {-5s, 0, 0}, {0ns, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sleep_detail::whole_micro_sec(c.duration), c.micro_sec) << c.duration.count();
    EXPECT_EQ(sleep_detail::whole_seconds(c.duration), c.seconds) << c.duration.count();
  }
  EXPECT_EQ(sleep_detail::whole_micro_sec(std::chrono::hours::max()), UINT64_MAX);
  EXPECT_EQ(sleep_detail::whole_micro_sec(std::chrono::duration<double>(1e30)), UINT64_MAX);
}

TEST(CrossedAsyncSleep, MicroSecondSleepIsDueThatLongAfterTheCall) {
  const auto before = asio::steady_timer::clock_type::now();
  auto timer = sleep_detail::timer_due_in(1'500'000);
  const auto after = asio::steady_timer::clock_type::now();
  ASSERT_NE(timer, nullptr);
  EXPECT_GE(timer->expiry(), before + 1'500'000us);
  EXPECT_LE(timer->expiry(), after + 1'500'000us);
  EXPECT_EQ(sleep_detail::timer_due_in(UINT64_MAX)->expiry(), asio::steady_timer::clock_type::time_point::max());
}

TEST(CrossedAsyncSleep, MicroSecondDeadlineCountsFromTheCallDurationFromTheFirstAwait) {
  // Made off the runtime: the sleep reaches the runtime through its record. Once both deadlines
  // have passed since the calls, only the fixed one ends before a limit shorter than the sleeps.
  auto fixed = CrossedAsyncSleep::from_micro_sec(300'000);
  auto lazy = CrossedAsyncSleep::from_duration(300ms);
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(block_on(CrossedAsyncSleep::time_out(awaited(std::move(fixed)), 100ms)).has_value());
  EXPECT_FALSE(block_on(CrossedAsyncSleep::time_out(awaited(std::move(lazy)), 100ms)).has_value());
}

TEST(CrossedAsyncSleep, HugeDurationsNeverWrapIntoNow) {
  std::vector<asio::awaitable<void>> sleeps;
  sleeps.push_back(CrossedAsyncSleep::from_micro_sec(UINT64_MAX));
  sleeps.push_back(CrossedAsyncSleep::from_duration(std::chrono::hours::max()));
  sleeps.push_back(CrossedAsyncSleep::from_duration(std::chrono::nanoseconds::max()));
  for (auto& sleep : sleeps) {
    auto limited = block_on(CrossedAsyncSleep::time_out(awaited(std::move(sleep)), 100ms));
    ASSERT_FALSE(limited.has_value());
    EXPECT_THAT(limited.error().to_string(), MatchesRegex(time_out_text + "0 sec\\(s\\)"));
  }
}

TEST(TimeOut, TheCallersFutureGoesFirstAndTheLimitCountsWholeSeconds) {
  struct Case {
    std::string name;
    std::function<asio::awaitable<CrateResult<int>>()> future;
    std::chrono::milliseconds limit;
    std::string expected;  // a value, or the error text's pattern
  };
  const std::vector<Case> cases = {
      {"ready at once beats a zero limit", [] { return ready(5); }, 0ms, "5"},
      {"finishes within the limit", [] { return after(10ms, 6); }, 1000ms, "6"},
      {"half a second reports 0", [] { return after(5000ms, 7); }, 500ms, time_out_text + "0 sec\\(s\\)"},
      {"one and a half seconds report 1", [] { return after(5000ms, 8); }, 1500ms, time_out_text + "1 sec\\(s\\)"},
      {"the future's error passes unchanged", [] { return failing(); }, 1000ms, "own failure"},
  };
  for (const auto& c : cases) {
    auto result = block_on(time_out_of(c.future(), c.limit));
    const std::string got = result ? std::to_string(*result) : result.error().to_string();
    EXPECT_THAT(got, MatchesRegex(c.expected)) << c.name;
  }
}

TEST(TimeOut, TheLateFutureIsCancelledAtItsSuspensionPoint) {
  for (const bool nested : {false, true}) {
    auto [sender, receiver] = oneshot_channel<int>();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto waiting = waiting_forever(std::make_shared<OneshotReceiver<int>>(std::move(receiver)), cancelled);
    // Nested: the outer limit ends first and the inner time_out, itself cancelled, lets go too.
    auto limited = nested ? time_out_of(time_out_of(std::move(waiting), 60'000ms), 50ms) : time_out_of(std::move(waiting), 50ms);
    auto result = block_on(std::move(limited));
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().to_string(), MatchesRegex(time_out_text + "0 sec\\(s\\)"));
    EXPECT_TRUE(nimbo_test::eventually([&] { return cancelled->load(); })) << nested;
  }
}

TEST(TimeOut, TheFutureRunsOnTheCallingThreadInsideTheBridge) {
  auto result = block_on(CrossedAsyncSleep::time_out(thread_after_sleep(), 5s));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::this_thread::get_id());
}

TEST(SpawnAndWait, TheTaskStartsAtTheCallAndItsResultComesBack) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto waiting = TaskOptimization::spawn_and_wait(flag_at_end(done, 42));
  EXPECT_TRUE(nimbo_test::eventually([&] { return done->load(); }));
  auto result = block_on(std::move(waiting));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
  auto failed = block_on(TaskOptimization::spawn_and_wait(failing()));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "own failure");
}

TEST(SpawnAndWait, DroppedWaiterLetsTheWorkFinishAndTheTaskReportsTheSendError) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  { auto dropped = TaskOptimization::spawn_and_wait(flag_at_end(done, 1)); }
  EXPECT_TRUE(nimbo_test::eventually([&] { return done->load(); }));
  EXPECT_TRUE(nimbo_test::eventually([] {
    return nimbo_test::log_text_below(data_root).find("task_optimization.cpp") != std::string::npos &&
           nimbo_test::log_text_below(data_root).find("spawn and wait send error") != std::string::npos;
  }));
}

TEST(FutureAdapters, SharedClosureMakesIndependentFuturesOnEveryThread) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto closure = into_std_future_closure<int, CrateResult<int>>([calls](int value) {
    ++*calls;
    return after(5ms, value * 2);
  });
  EXPECT_EQ(calls->load(), 0);
  {
    auto dropped = closure(1);
  }
  auto kept = closure(1);
  EXPECT_EQ(calls->load(), 2);
  EXPECT_EQ(block_on(std::move(kept)).value_or(0), 2);
  std::vector<std::thread> threads;
  std::atomic<int> sum{0};
  for (int index = 1; index <= 4; ++index) {
    threads.emplace_back([closure, index, &sum] {
      auto result = block_on(closure(index));
      if (result) sum += *result;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sum.load(), 20);
}

TEST(FutureAdapters, ClosureOfAnotherAwaitableTypeAndMappedFutures) {
  auto widened = into_std_future_closure<int, CrateResult<long>>([](int value) { return after(1ms, value); });
  EXPECT_EQ(block_on(widened(3)).value_or(0), 3);
  auto mapped = map_future(after(1ms, 4), [](CrateResult<int> value) -> CrateResult<std::string> {
    if (!value) return std::unexpected(value.error());
    return std::to_string(*value * 10);
  });
  EXPECT_EQ(block_on(std::move(mapped)).value_or(""), "40");
}
