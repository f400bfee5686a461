/*
 * Checks that within_limit ends a coroutine on its own result, on the deadline or on a stop
 * request. The cases run body() under block_on, then look at the result and at a promise that
 * EndSignal fulfils when the body's frame goes, so a body left suspended is noticed too. The last
 * test starts from a deadline already past and expects an error in place of the body's value.
 */
#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_shared_byte_dance/crash_report/report_limit.hpp"
#include "nimbo_test/temporary_data_root.hpp"

namespace {

using namespace std::chrono_literals;
using nimbo_shared_byte_dance::crash_report::ReportLimit;
using nimbo_shared_byte_dance::crash_report::within_limit;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;

const nimbo_test::TemporaryDataRoot data_root("report-limit-test", false);

// Signals when the coroutine frame that holds it goes, that is when the body has ended.
struct EndSignal {
  // A promise takes one value: a second set_value would throw out of the destructor and end the
  // process, so each body needs its own promise.
  std::shared_ptr<std::promise<void>> ended;
  ~EndSignal() {
    if (ended) ended->set_value();
  }
};

boost::asio::awaitable<CrateResult<int>> body(std::chrono::milliseconds wait, std::shared_ptr<std::promise<void>> ended) {
  EndSignal signal{std::move(ended)};
  co_await CrossedAsyncSleep::from_duration(wait);
  co_return 7;
}

TEST(ReportLimitTest, BodyEndsAtTheDeadlineOrOnStopAndWinsBeforeThem) {
  struct Case {
    std::string name;
    std::chrono::milliseconds body_wait;
    std::chrono::milliseconds deadline;
    bool stop_at_once;
    std::string expected;  // "" for the body's value
  };
  for (const auto& [name, wait, deadline, stop_at_once, expected] : std::vector<Case>{
           {"body first", 0ms, 60'000ms, false, ""},
           {"deadline", 600'000ms, 100ms, false, "CrossedAsyncSleep time out for 0 sec(s)"},
           {"stop", 600'000ms, 600'000ms, true, "report stopped"},
       }) {
    SCOPED_TRACE(name);
    // The test keeps a reference of its own, so the promise cannot break when the body drops its
    // copy; the future gets ready through set_value alone.
    auto ended = std::make_shared<std::promise<void>>();
    auto body_ended = ended->get_future();
    std::stop_source stop;
    std::thread stopper;
    if (stop_at_once) stopper = std::thread([&] { stop.request_stop(); });
    const auto started = std::chrono::steady_clock::now();
    const auto result = block_on(within_limit(body(wait, ended), ReportLimit::from_now(deadline, stop.get_token())));
    // Joined before the assertions, because ASSERT returns from the test and destroying a joinable
    // thread terminates the process.
    if (stopper.joinable()) stopper.join();
    // 30 s lies below the 60 s deadline of the first case and the 600 s waits of the others, so
    // sitting out any of them fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    if (expected.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, 7);
    } else {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().to_string().find(expected), std::string::npos) << result.error();
    }
    EXPECT_EQ(body_ended.wait_for(30s), std::future_status::ready);
  }
}

TEST(ReportLimitTest, ReachedLimitDoesNotStartTheBody) {
  auto ended = std::make_shared<std::promise<void>>();
  // With a wait of 0 ms the body would give 7 at once, so an error here shows that the limit is
  // looked at first.
  const auto result = block_on(within_limit(body(0ms, ended), ReportLimit::from_now(-1s)));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().to_string().find("report deadline reached"), std::string::npos);
}

}  // namespace
