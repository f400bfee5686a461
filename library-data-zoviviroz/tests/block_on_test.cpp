/*
 * Checks the blocking bridge, through which plain code, and code already on a runtime worker,
 * waits for a coroutine. The coroutines in the anonymous namespace act as probes: they note the
 * thread they run on, nest further bridge calls, throw, or hold their thread until released. The
 * tests drive them with block_on, block_on_future or drive_on_this_thread and watch progress
 * through atomics, promises and channels. Waits that could hang on a regression mostly carry a
 * time limit, so that they end as a failure. The final-wait scenario goes through run_probe, and
 * its return value tells which check failed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/unbounded_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "support/process_probe.hpp"
#include "support/run_time_support.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_run_time;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using testing::HasSubstr;
using testing::MatchesRegex;

// Initialised with the other namespace-scope statics, so the temporary root is chosen before a
// test body runs. The log search and the probe's CRISP_DATA_ROOT both use this value.
const std::string& data_root = nimbo_test::use_temporary_data_root();

// The 10 ms sleep makes the future really suspend, so its caller depends on a later resumption.
asio::awaitable<CrateResult<int>> value_after_sleep(int value) {
  co_await CrossedAsyncSleep::from_micro_sec(10'000);
  co_return value;
}

// The threads the future's own steps ran on: at the start, after a sleep, after joining a task
// spawned meanwhile (which itself runs on a worker).
asio::awaitable<CrateResult<std::vector<std::thread::id>>> steps_threads() {
  std::vector<std::thread::id> threads{std::this_thread::get_id()};
  co_await CrossedAsyncSleep::from_micro_sec(20'000);
  threads.push_back(std::this_thread::get_id());
  auto spawned = ref_base_run_time_10()->spawn_unrecorded(value_after_sleep(1));
  // A failed spawn or join becomes the future's own error, which the calling test prints.
  if (!spawned) co_return std::unexpected(spawned.error());
  auto join = spawned->join_result();
  auto joined = co_await std::move(join);
  if (!joined) co_return std::unexpected(joined.error());
  threads.push_back(std::this_thread::get_id());
  co_return threads;
}

// Each level blocks in a further block_on while it is itself being driven, then adds one:
// nested(3) gives 7 + 1 + 1 + 1 = 10. An inner error is passed outwards unchanged.
asio::awaitable<CrateResult<int>> nested(int depth) {
  if (depth == 0) co_return 7;
  co_await CrossedAsyncSleep::from_micro_sec(1'000);
  auto inner = block_on(nested(depth - 1));
  if (!inner) co_return std::unexpected(inner.error());
  co_return *inner + 1;
}

asio::awaitable<CrateResult<int>> throwing() {
  throw std::runtime_error("bridge boom");
  // Never reached, but a co_return is what makes this function a coroutine. Without it the
  // exception would leave the plain call to throwing(), before block_on had a future to drive.
  co_return 0;
}

// The body starts only when the future is driven, so a flag still false proves that a rejected
// call never touched it.
asio::awaitable<CrateVoid> mark_polled(std::shared_ptr<std::atomic<bool>> polled) {
  polled->store(true);
  co_return CrateVoid{};
}

// A task that sleeps inside a bridge call on its worker, then reports through the channel.
asio::awaitable<CrateVoid> bridge_inside_task(UnboundedSender<int> done, int index) {
  auto inner = block_on(value_after_sleep(index));
  // A failed bridge call sends nothing; the test sees it as a value that does not come within its
  // 20 seconds.
  if (inner) (void)done.send(*inner);
  co_return CrateVoid{};
}

// Blocks the thread that drives it until `release` is fulfilled.
asio::awaitable<CrateResult<int>> held_until(std::shared_ptr<std::atomic<int>> entered, std::shared_future<void> release) {
  entered->fetch_add(1);
  // This is a plain blocking wait, not a suspension: the driving thread can run no other handler
  // until the release. The count above is raised first, so it shows the calls already holding a
  // thread.
  release.wait();
  co_return 0;
}

// A task whose bridge call blocks its thread until `release`.
asio::awaitable<CrateVoid> blocking_bridge_call(RunTime* runtime, std::shared_ptr<std::atomic<int>> entered,
                                                std::shared_future<void> release, UnboundedSender<int> done) {
  (void)drive_on_this_thread(*runtime, held_until(std::move(entered), std::move(release)));
  (void)done.send(1);
  co_return CrateVoid{};
}

// The scheduling state of a thread of this process: 'R' running, 'S' asleep, ...
char thread_state(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
  // The thread name stands in parentheses and may itself contain some, so the last one is searched
  // for. In "42 (a) b) S 1" it is at index 8, and the state follows two places on, at index 10.
  const auto name_end = text.rfind(')');
  // An unreadable or cut-off text, for example of a thread that has ended, gives '?', which never
  // equals a real state.
  return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
}

}  // namespace

// A stand-in's last handler may leave a continuation behind (an operation that completed at
// once, a defer): it is queued for the stand-in's thread without waking anyone, and the stand-in
// ends; the workers, asleep in the context, must still be woken for it.
TEST(BlockOn, AContinuationLeftByAStandInThatEndsStillRuns) {
  std::atomic<std::uint64_t> counter{0};
  RunTimeBuildOptions options;
  options.worker_count = 1;
  auto built = RunTime::build("tail", counter, options);
  ASSERT_TRUE(built.has_value());
  RunTime& runtime = **built;

  // The only worker is held until the stand-in runs the handler below, then goes back to sleep.
  std::atomic<pid_t> worker{0};
  std::atomic<bool> worker_back{false};
  std::promise<void> let_worker_go;
  asio::post(runtime.executor(), [&, held = let_worker_go.get_future()] {
    worker = ::gettid();
    held.wait();
    worker_back = true;
  });
  ASSERT_TRUE(nimbo_test::eventually([&] { return worker.load() != 0; }));
  auto stand_in = runtime.stand_in();
  ASSERT_NE(stand_in, nullptr);

  std::promise<void> end_stand_in;
  std::promise<void> stand_in_ended;
  std::promise<void> continued;
  asio::post(runtime.executor(), [&, ended = stand_in_ended.get_future()] {
    let_worker_go.set_value();
    (void)nimbo_test::eventually([&] { return worker_back.load() && thread_state(worker) == 'S'; });
    end_stand_in.set_value();
    ended.wait();
    asio::defer(runtime.executor(), [&] { continued.set_value(); });
  });
  end_stand_in.get_future().wait();
  // This has to return while the handler above is still waiting, since the promise that frees the
  // handler is fulfilled on the next line.
  stand_in.reset();
  stand_in_ended.set_value();

  EXPECT_EQ(continued.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Released by hand because the promises and atomics that the handlers capture by reference were
  // declared after it, and would otherwise be destroyed first.
  built->reset();
}

TEST(BlockOn, StandInThreadsStopAtTheirLimitAndTheRestWaitOnTheirWorkers) {
  constexpr std::size_t workers = 2;
  constexpr std::size_t limit = 3;
  constexpr int tasks = 8;
  std::atomic<std::uint64_t> counter{0};
  auto started = std::make_shared<std::atomic<int>>(0);
  RunTimeBuildOptions options;
  options.worker_count = workers;
  options.stand_in_limit = limit;
  // Counts the threads the runtime starts. The closure shares ownership of the counter, so it
  // stays valid however long the options or the runtime keep the hook.
  options.start_thread = [started](std::function<void()> body) {
    started->fetch_add(1);
    return std::thread(std::move(body));
  };
  auto runtime = RunTime::build("caps", counter, options);
  ASSERT_TRUE(runtime.has_value());
  auto entered = std::make_shared<std::atomic<int>>(0);
  std::promise<void> release;
  // A shared_future can be copied, so each task waits on its own copy of the one release.
  const std::shared_future<void> released = release.get_future().share();
  auto [sender, receiver] = unbounded_channel<int>();
  for (int task = 0; task < tasks; ++task) (void)(*runtime)->spawn(blocking_bridge_call(runtime->get(), entered, released, sender));

  // The two workers and three stand-ins hold a call each; the calls past the limit say so.
  const std::string warning = "stand-in limit of 3 threads reached: the bridge call blocks its worker without a stand-in";
  const auto warnings = [&] {
    const std::string log = nimbo_test::log_text_below(data_root);
    std::size_t count = 0;
    // Searching on from at + 1 steps past the match just found, so each occurrence is counted
    // once.
    for (auto at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++count;
    return count;
  };
  // The braces compile because both operands are constants and their sum, 5, fits an int. A failed
  // expectation does not leave the test, so the release below still frees the blocked threads.
  EXPECT_TRUE(nimbo_test::eventually([&] { return warnings() >= 2 && entered->load() == int{workers + limit}; }))
      << "warnings " << warnings() << ", calls entered " << entered->load();
  EXPECT_EQ(started->load(), int{workers + limit});

  release.set_value();
  for (int task = 0; task < tasks; ++task) {
    auto done = receiver.blocking_recv_for(std::chrono::seconds(20));
    // The outer optional is empty on a timeout; the inner result tells a received value from a
    // closed channel.
    ASSERT_TRUE(done.has_value() && done->has_value()) << "task " << task;
  }
  // Each of the eight futures was entered once, including those that had to wait for a thread.
  EXPECT_EQ(entered->load(), tasks);
  runtime->reset();
}

TEST(BlockOn, TheFuturesOwnWorkRunsOnTheCallingThread) {
  for (bool own_thread : {false, true}) {
    std::vector<std::thread::id> threads;
    std::thread::id caller;
    auto run = [&] {
      caller = std::this_thread::get_id();
      auto result = block_on(steps_threads());
      // ASSERT leaves only this lambda. The threads vector then stays empty, and the size check
      // below stops the test.
      ASSERT_TRUE(result.has_value()) << result.error();
      threads = *result;
    };
    if (own_thread) {
      // The join comes before threads and caller are read, so the two threads never use them at
      // the same time.
      std::thread(run).join();
    } else {
      run();
    }
    ASSERT_EQ(threads.size(), 3u);
    for (const auto& thread : threads) EXPECT_EQ(thread, caller);
  }
}

TEST(BlockOn, NestedCallsReturnTheirOwnResults) {
  auto result = block_on(nested(3));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, 10);
  // The depth must be back at zero once the outermost call returns, or this thread would still
  // count as being inside the bridge.
  EXPECT_EQ(bridge_depth_of_this_thread(), 0u);
}

TEST(BlockOn, MoreBridgeCallsOnWorkersThanWorkersNeverStarveTheRuntime) {
  constexpr int tasks = 35;
  auto [sender, receiver] = unbounded_channel<int>();
  for (int index = 0; index < tasks; ++index) {
    ASSERT_TRUE(ref_base_run_time_10()->spawn_unrecorded(bridge_inside_task(sender, index)).has_value());
  }
  // A set exposes duplicates: 35 receives give size 35 only if each index arrived exactly once.
  std::set<int> finished;
  for (int index = 0; index < tasks; ++index) {
    auto received = receiver.blocking_recv_for(std::chrono::seconds(20));
    ASSERT_TRUE(received.has_value()) << "starved after " << finished.size() << " bridge calls";
    ASSERT_TRUE(received->has_value());
    finished.insert(**received);
  }
  EXPECT_EQ(finished.size(), static_cast<std::size_t>(tasks));
}

TEST(BlockOn, ExceptionOfTheFutureBecomesAnError) {
  auto result = block_on(throwing());
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().to_string(),
              MatchesRegex("zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_run_time/blocking_bridge\\.cpp:[0-9]+: "
                           "block_on error: the future ended abnormally: bridge boom"));
}

TEST(BlockOn, FinalWaitInsideTheBridgeFailsInsteadOfDeadlocking) {
  auto record = BaseRunTime10::build();
  // The record is a parameter, not a capture: a coroutine copies its parameters into its own
  // frame, while captures stay in the lambda object.
  auto result = block_on([](std::shared_ptr<BaseRunTime10> record) -> asio::awaitable<CrateVoid> {
    co_return record->wait_on_future();
  }(record));
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().to_string(), HasSubstr("wait_on_future error: called on the runtime or inside the blocking bridge"));
  auto polled = std::make_shared<std::atomic<bool>>(false);
  // The refused wait must not have taken the runtime, so an ordinary call on the same record still
  // works.
  EXPECT_TRUE(record->block_on_future(mark_polled(polled)).has_value());
  EXPECT_TRUE(polled->load());
}

// A bridge call still driving its future holds the final wait back, and may nest meanwhile; calls
// after the take fail at once with the "run time already taken: " error, their futures unpolled.
NIMBO_PROBE_SCENARIO(final_wait_waits_for_bridge_call) {
  auto record = BaseRunTime10::build();
  auto [sender, receiver] = oneshot_channel<int>();
  std::atomic<bool> entered{false};
  std::atomic<bool> bridge_done{false};
  std::thread bridge([&, receiver = std::move(receiver)]() mutable {
    auto result = record->block_on_future([](OneshotReceiver<int>& receiver, std::atomic<bool>& entered,
                                             BaseRunTime10& record) -> asio::awaitable<CrateVoid> {
      entered.store(true);
      auto receive = receiver.recv();
      (void)co_await std::move(receive);
      // The final wait waits for the write lock by now; a nested call still takes the read side.
      auto inner = record.block_on_future(value_after_sleep(5));
      if (!inner || *inner != 5) co_return std::unexpected(CrateError::from_str("nested call failed"));
      co_return CrateVoid{};
    }(receiver, entered, *record));
    // True only if the nested call returned 5 as well, since its failure becomes the error of the
    // outer future.
    bridge_done.store(result.has_value());
  });
  if (!nimbo_test::eventually([&] { return entered.load(); })) return 1;
  std::atomic<bool> waited{false};
  CrateVoid wait_result;
  std::thread waiter([&] {
    wait_result = record->wait_on_future();
    waited.store(true);
  });
  // Gives the waiter time to reach the final wait; if that did not hold back, waited would be set
  // by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (waited.load()) return 2;
  (void)std::move(sender).send(1);
  bridge.join();
  if (!bridge_done.load()) return 3;
  if (!nimbo_test::eventually([&] { return waited.load(); })) return 4;
  // wait_result is a plain variable, so it is read only after its writer has been joined.
  waiter.join();
  if (!wait_result) return 5;
  auto polled = std::make_shared<std::atomic<bool>>(false);
  auto after = record->block_on_future(mark_polled(polled));
  if (after || polled->load()) return 6;
  const std::string text = after.error().to_string();
  if (!std::regex_match(text, std::regex("zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_run_time/"
                                         "const_run_time_native\\.cpp:[0-9]+: run time already taken: .+-[A-Za-z0-9]{4}"))) {
    return 7;
  }
  auto second_wait = record->wait_on_future();
  // The text must be identical, down to the source line and the four-character ending.
  if (second_wait || second_wait.error().to_string() != text) return 8;
  return 0;
}

TEST(BlockOn, RunningBridgeCallDelaysTheFinalWaitAndLaterCallsFindTheTakenError) {
  // The scenario's return value comes back as exit_code: 0 is success, and 1 to 8 name the failed
  // check.
  const auto probe = nimbo_test::run_probe("final_wait_waits_for_bridge_call", {.args = {}, .env = {{"CRISP_DATA_ROOT", data_root}}});
  EXPECT_EQ(probe.exit_code, 0) << probe.output;
}
