/*
 * Checks how the run time is shut down by the final wait, base_wait_on_10. Each test names a
 * scenario, and expect_scenario runs it through a probe with a data directory of its own, because
 * taking the run time cannot be undone for the scenarios that follow. A scenario returns 0 on
 * success or the number of the check that failed, which comes back as the exit code. The
 * coroutines at the top are the tasks the scenarios spawn; they report through shared atomic flags
 * and through the log, which is read back from that directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <future>
#include <optional>
#include <thread>
#include <regex>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_10.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/task_optimization.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "support/process_probe.hpp"
#include "support/run_time_support.hpp"
#include "support/temp_directory.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_run_time;
using crossed_shared_zoviviroz::crossed_system_log::BaseLog;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;

// Used with regex_match, so the whole error text must fit: source position, message, a time with a
// numeric offset, and four letters or digits. The source line stays open so that edits there do
// not break the test.
const std::regex taken_pattern(
    "zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native\\.cpp:[0-9]+: "
    "run time already taken: [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+[+-][0-9]{4}-[A-Za-z0-9]{4}");

// expect_scenario sets this variable for the probe; getenv returns null where it is unset, so call
// this only from a scenario.
std::string log_text() { return nimbo_test::log_text_below(std::getenv("CRISP_DATA_ROOT")); }

// The flag is a shared_ptr taken by value: the coroutine frame holds its own reference, so a task
// that is dropped or outlives its spawner never touches a dead flag.
asio::awaitable<CrateVoid> set_after(std::chrono::milliseconds delay, std::shared_ptr<std::atomic<bool>> flag) {
  co_await CrossedAsyncSleep::from_duration(delay);
  flag->store(true);
  co_return CrateVoid{};
}

// Spawns a further business task while the final wait's business phase runs, and logs at its end.
asio::awaitable<CrateVoid> spawning_parent(std::shared_ptr<std::atomic<bool>> parent, std::shared_ptr<std::atomic<bool>> child) {
  // The pause lets the scenario reach base_wait_on_10 first. The child then starts at about 100 ms
  // and ends at about 300 ms, so its flag shows that the wait also covers tasks added while it is
  // running.
  co_await CrossedAsyncSleep::from_micro_sec(100'000);
  auto spawned = ConstRunTimeNative::spawn_future_result(set_after(std::chrono::milliseconds(200), child));
  // On a failed spawn the parent flag stays false, which check 6 of phases_in_order reports.
  if (!spawned) co_return spawned;
  parent->store(true);
  log_error_text("business parent ended");
  co_return CrateVoid{};
}

// Fails at about 150 ms, with the wait already under way. Nobody takes the result, so the error
// can only be seen in the log, where check 9 looks for it.
asio::awaitable<CrateVoid> failing_late() {
  co_await CrossedAsyncSleep::from_micro_sec(150'000);
  co_return std::unexpected(CrateError::from_str("business failure 77"));
}

// A basic task that, once the business phase is over, starts a business task nobody awaits.
asio::awaitable<CrateVoid> basic_spawning_late(std::shared_ptr<std::atomic<bool>> late) {
  // An awaitable is move-only and awaiting consumes it, so a named one has to be moved into
  // co_await.
  auto stop = ProcessStop::wait();
  co_await std::move(stop);
  // The log queue closes exactly when the business phase is over.
  while (!BaseLog::log_msg_queue_dropped())
    co_await CrossedAsyncSleep::from_micro_sec(10'000);
  // Five seconds is far beyond what is left of the wait, so the late flag can only turn true if
  // this task is wrongly awaited.
  co_return ConstRunTimeNative::spawn_future_result(set_after(std::chrono::seconds(5), late));
}

// Serves until the stop request, as endless tasks must.
asio::awaitable<CrateVoid> serving_until_stop(std::shared_ptr<std::atomic<bool>> ended) {
  while (!ProcessStop::is_requested()) co_await CrossedAsyncSleep::from_micro_sec(20'000);
  // Reached only after a stop request was seen, so a true flag proves that the final wait issues
  // one.
  ended->store(true);
  co_return CrateVoid{};
}

// Ignores the stop request and has no way out of its loop, so only the limit can end a wait for
// it.
asio::awaitable<CrateVoid> endless() {
  while (true) co_await CrossedAsyncSleep::from_micro_sec(20'000);
}

// Gives a plain sleep a result type, as drive_without_run_time accepts only awaitables of a
// CrateResult.
asio::awaitable<CrateVoid> awaited(asio::awaitable<void> sleep) {
  co_await std::move(sleep);
  co_return CrateVoid{};
}

// An asio awaitable does not start until it is awaited or spawned, so the flag stays false when
// the task is refused before its first step.
asio::awaitable<CrateResult<int>> mark_and_return(std::shared_ptr<std::atomic<bool>> ran) {
  ran->store(true);
  co_return 1;
}

// Drives the future on a context of this thread (the runtime is gone).
template <typename T>
CrateResult<T> drive_without_run_time(asio::awaitable<CrateResult<T>> future) {
  asio::io_context context(1);
  std::optional<CrateResult<T>> result;
  asio::co_spawn(context, std::move(future), [&result](std::exception_ptr, CrateResult<T> value) { result.emplace(std::move(value)); });
  context.run();
  // run() returns once the coroutine has completed, and by then the handler has filled the
  // optional, so it may be dereferenced.
  return std::move(*result);
}

NIMBO_PROBE_SCENARIO(nothing_recorded_then_taken) {
  NIMBO_CHECK_OR_RETURN(base_wait_on_10().has_value(), 1);
  auto polled = std::make_shared<std::atomic<bool>>(false);
  auto spawned = ConstRunTimeNative::spawn_future_result(set_after(std::chrono::milliseconds(0), polled));
  NIMBO_CHECK_OR_RETURN(!spawned.has_value(), 2);
  // The first error text is the yardstick for the later ones. Since it holds a time and a
  // four-character ending, equal texts show that one stored error is handed out again, not a new
  // one made per call.
  const std::string taken = spawned.error().to_string();
  NIMBO_CHECK_OR_RETURN(std::regex_match(taken, taken_pattern), 3);
  auto second = base_wait_on_10();
  NIMBO_CHECK_OR_RETURN(!second && second.error().to_string() == taken, 4);
  auto blocked = ConstRunTimeNative::block_on_future(set_after(std::chrono::milliseconds(0), polled));
  NIMBO_CHECK_OR_RETURN(!blocked && blocked.error().to_string() == taken, 5);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  // spawn_and_wait is itself a coroutine, so with the run time taken it needs a local context to
  // drive it.
  auto waited = drive_without_run_time(TaskOptimization::spawn_and_wait(mark_and_return(ran)));
  NIMBO_CHECK_OR_RETURN(!waited && waited.error().to_string() == taken, 6);
  NIMBO_CHECK_OR_RETURN(!polled->load() && !ran->load(), 7);
  // Without a runtime a sleep ends at once rather than never.
  NIMBO_CHECK_OR_RETURN(drive_without_run_time(awaited(CrossedAsyncSleep::from_micro_sec(3'600'000'000))).has_value(), 9);
  // Each failed spawn was logged; the spawn-and-wait failure also on the console.
  NIMBO_CHECK_OR_RETURN(log_text().find("run time already taken: ") != std::string::npos, 8);
  return 0;
}

// Expected course: the parent ends at about 100 ms, the failing task at 150 ms, the child at 300
// ms. The serving task leaves after the stop request, and the basic task goes on until the log
// queue has closed.
NIMBO_PROBE_SCENARIO(phases_in_order) {
  auto parent = std::make_shared<std::atomic<bool>>(false);
  auto child = std::make_shared<std::atomic<bool>>(false);
  auto late = std::make_shared<std::atomic<bool>>(false);
  auto served = std::make_shared<std::atomic<bool>>(false);
  NIMBO_CHECK_OR_RETURN(ConstRunTimeNative::spawn_future_result(spawning_parent(parent, child)).has_value(), 1);
  NIMBO_CHECK_OR_RETURN(ConstRunTimeNative::spawn_future_result(failing_late()).has_value(), 2);
  NIMBO_CHECK_OR_RETURN(ConstRunTimeNative::spawn_future_result(serving_until_stop(served)).has_value(), 3);
  NIMBO_CHECK_OR_RETURN(ref_base_run_time_10()->spawn_10_priority(ConstTaskInfo::task_send_basic(), basic_spawning_late(late)).has_value(), 4);
  NIMBO_CHECK_OR_RETURN(base_wait_on_10().has_value(), 5);
  NIMBO_CHECK_OR_RETURN(parent->load() && child->load() && served->load(), 6);
  // Started after the business phase: not awaited, dropped with the runtime.
  NIMBO_CHECK_OR_RETURN(!late->load(), 7);
  const std::string log = log_text();
  // Records made by business tasks reached the file: the queue closed only after them.
  NIMBO_CHECK_OR_RETURN(log.find("business parent ended") != std::string::npos, 8);
  // Ties the failure to its level: the text must directly follow a record head whose last field is
  // the ERROR rank.
  NIMBO_CHECK_OR_RETURN(std::regex_search(log, std::regex("\"rank\": \"ERROR\"\n\\}\nbusiness failure 77")), 9);
  return 0;
}

NIMBO_PROBE_SCENARIO(endless_task_bounded) {
  // The limit has to be in place before the wait begins.
  ConstTaskCenter::set_final_wait_limit(std::chrono::milliseconds(300));
  const auto info = ConstTaskInfo::task_send_business();
  NIMBO_CHECK_OR_RETURN(ref_base_run_time_10()->spawn_10_priority(info, endless()).has_value(), 1);
  const auto start = std::chrono::steady_clock::now();
  NIMBO_CHECK_OR_RETURN(base_wait_on_10().has_value(), 2);
  // Only the lower bound is checked, so a slow machine cannot fail the scenario.
  NIMBO_CHECK_OR_RETURN(std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(300), 3);
  const std::string log = log_text();
  // The message counts whole seconds, so 300 ms reads as 0. The task id comes from the info kept
  // above, which is why it is not built inside the spawn call.
  NIMBO_CHECK_OR_RETURN(log.find("final wait gave up after 0 sec(s) on priority 1, tasks still running: " + info.m_task_id) !=
                      std::string::npos,
                  4);
  return 0;
}

// Blocks the thread that drives it (a bridge call) until `release` is fulfilled.
asio::awaitable<CrateVoid> bridge_call_held(std::promise<void>* entered, std::shared_future<void> release) {
  // Signals that the call is running before wait() blocks the thread itself; a co_await would give
  // the thread back instead.
  entered->set_value();
  release.wait();
  co_return CrateVoid{};
}

NIMBO_PROBE_SCENARIO(bridge_call_outlives_the_limit) {
  ConstTaskCenter::set_final_wait_limit(std::chrono::milliseconds(300));
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread caller([&] { (void)block_on(bridge_call_held(&entered, released)); });
  // Without this the final wait could start before the bridge call holds the run time, and would
  // then succeed.
  entered.get_future().wait();
  auto waited = base_wait_on_10();
  // Release and join come before the checks, since a failing check returns early and destroying a
  // joinable std::thread terminates the process.
  release.set_value();
  caller.join();
  // Unlike an endless task, which is given up with a successful result, a held run time makes the
  // wait itself fail.
  NIMBO_CHECK_OR_RETURN(!waited.has_value(), 1);
  NIMBO_CHECK_OR_RETURN(log_text().find("final wait gave up after 0 sec(s) on the run time: a bridge call still holds it") !=
                            std::string::npos,
                        2);
  return 0;
}

NIMBO_PROBE_SCENARIO(wait_on_a_worker_fails) {
  auto result = block_on([]() -> asio::awaitable<CrateVoid> {
    // The inner task calls the final wait from the run time's own thread, and its error travels
    // through the join result to the outer block_on.
    auto joined = ref_base_run_time_10()->spawn_unrecorded([]() -> asio::awaitable<CrateVoid> { co_return base_wait_on_10(); }());
    if (!joined) co_return std::unexpected(joined.error());
    auto join = joined->join_result();
    co_return co_await std::move(join);
  }());
  NIMBO_CHECK_OR_RETURN(!result.has_value(), 1);
  NIMBO_CHECK_OR_RETURN(result.error().to_string().find("wait_on_future error: called on the runtime") != std::string::npos, 2);
  // The refused call must leave the run time in place, so the same wait from the main thread still
  // succeeds.
  NIMBO_CHECK_OR_RETURN(base_wait_on_10().has_value(), 3);
  return 0;
}

asio::awaitable<CrateVoid> succeed() { co_return CrateVoid{}; }

// A poisoned manager stops the collection: no hand-over, the waiting thread hears the channel
// close, and the runtime stays for the bridge.
NIMBO_PROBE_SCENARIO(poisoned_manager_keeps_run_time) {
  ArcConstTaskCenter::current().manager->mark_failed();
  auto waited = base_wait_on_10();
  NIMBO_CHECK_OR_RETURN(!waited.has_value(), 1);
  const std::string text = waited.error().to_string();
  NIMBO_CHECK_OR_RETURN(std::regex_match(text, std::regex("zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_run_time/"
                                                          "const_run_time_native\\.cpp:[0-9]+: base_run_time receive error: channel closed")),
                        2);
  NIMBO_CHECK_OR_RETURN(log_text().find(text) != std::string::npos, 3);
  NIMBO_CHECK_OR_RETURN(ConstRunTimeNative::block_on_future(succeed()).has_value(), 4);
  // Blocking on a future still works above, while spawning fails with an error that names the
  // poisoned manager.
  auto spawned = ConstRunTimeNative::spawn_future_result(succeed());
  NIMBO_CHECK_OR_RETURN(!spawned.has_value(), 5);
  NIMBO_CHECK_OR_RETURN(spawned.error().to_string().find(
                            "crossed_shared_zoviviroz::crossed_system_run_time::ConstTaskCenterManager: ") != std::string::npos,
                        6);
  return 0;
}

void expect_scenario(const std::string& scenario) {
  // A fresh directory for each scenario keeps log lines of one from satisfying the searches of
  // another.
  const nimbo_test::TempDirectory root;
  const auto probe = nimbo_test::run_probe(scenario, {.args = {}, .env = {{"CRISP_DATA_ROOT", root.path()}}});
  EXPECT_EQ(probe.exit_code, 0) << probe.output;
}

}  // namespace

TEST(FinalWait, WithNothingRecordedHandsOverAndEveryLaterUseFindsTheTakenError) { expect_scenario("nothing_recorded_then_taken"); }

TEST(FinalWait, AwaitsBusinessTasksThenClosesTheLogQueueThenAwaitsBasicTasks) { expect_scenario("phases_in_order"); }

TEST(FinalWait, GivesUpOnAnEndlessTaskAfterItsLimitAndNamesIt) { expect_scenario("endless_task_bounded"); }

TEST(FinalWait, GivesUpOnABridgeCallThatHoldsTheRunTimePastTheLimit) { expect_scenario("bridge_call_outlives_the_limit"); }

TEST(FinalWait, PoisonedTaskCentresEndItWithoutTakingTheRuntime) { expect_scenario("poisoned_manager_keeps_run_time"); }

TEST(FinalWait, RefusesToRunOnAWorker) { expect_scenario("wait_on_a_worker_fails"); }
