#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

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


using namespace boost::asio::experimental::awaitable_operators;
using Strand = asio::strand<asio::any_io_executor>;

// Where a race's branch made its first step: on a strand running on this thread, and which (a
// strand of the runtime's context, which is never destroyed).
struct BranchPlace {
  bool on_running_strand = false;
  std::optional<Strand> strand;
};

// Notes its place, then waits for its value; a cancelled wait is reported on `cancelled`.
asio::awaitable<CrateResult<int>> placed_branch(std::shared_ptr<BranchPlace> place, std::shared_ptr<OneshotReceiver<int>> receiver,
                                                UnboundedSender<int> cancelled, int number) {
  auto executor = co_await asio::this_coro::executor;
  if (const auto* strand = executor.target<Strand>()) {
    place->on_running_strand = strand->running_in_this_thread();
    place->strand = *strand;
  }
  auto receive = receiver->recv();
  auto received = co_await std::move(receive);
  if (!received) {
    if (received.error() == RecvError::cancelled) (void)cancelled.send(number);
    co_return -1;
  }
  co_return *received;
}

// One race's branches: their places, the senders that end their waits, and their receivers.
struct Branches {
  std::vector<std::shared_ptr<BranchPlace>> places;
  std::vector<OneshotSender<int>> senders;
  std::vector<std::shared_ptr<OneshotReceiver<int>>> receivers;

  explicit Branches(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto [sender, receiver] = oneshot_channel<int>();
      places.push_back(std::make_shared<BranchPlace>());
      senders.push_back(std::move(sender));
      receivers.push_back(std::make_shared<OneshotReceiver<int>>(std::move(receiver)));
    }
  }
  asio::awaitable<CrateResult<int>> branch(std::size_t index, const UnboundedSender<int>& cancelled) {
    return placed_branch(places[index], receivers[index], cancelled, static_cast<int>(index));
  }
};

// The race of two or three branches on a strand of its own, as the index of the winner.
asio::awaitable<CrateResult<std::size_t>> race_of(Branches& branches, UnboundedSender<int> cancelled) {
  if (branches.places.size() == 2) {
    auto race = on_own_strand(branches.branch(0, cancelled) || branches.branch(1, cancelled));
    auto won = co_await std::move(race);
    co_return won.index();
  }
  auto race = on_own_strand(branches.branch(0, cancelled) || branches.branch(1, cancelled) || branches.branch(2, cancelled));
  auto won = co_await std::move(race);
  co_return won.index();
}

// The same race from a task that runs on `strand` already.
asio::awaitable<CrateResult<std::size_t>> race_on(Strand strand, Branches& branches, UnboundedSender<int> cancelled) {
  auto spawned = asio::co_spawn(strand, race_of(branches, std::move(cancelled)), asio::use_awaitable);
  co_return co_await std::move(spawned);
}

// A wait host that hands every parked waiter over to the test, which wakes it from its own
// thread, as a stop request wakes the tasks that wait for it.
class HandedWaiters final : public AsyncWaitHost {
 public:
  void park(AsyncWaiterPtr waiter) { (void)m_parked.sender.send(std::move(waiter)); }
  void forget(const AsyncWaiter*) override {}
  // Blocks until the next waiter is parked.
  AsyncWaiterPtr next_parked() { return m_parked.receiver.blocking_recv().value_or(nullptr); }

 private:
  UnboundedPair<AsyncWaiterPtr> m_parked = unbounded_channel<AsyncWaiterPtr>();
};

// The steps of one race's branches: how many have begun, and how many began while another was
// still in its step.
struct Steps {
  std::shared_ptr<HandedWaiters> host = std::make_shared<HandedWaiters>();
  std::mutex mutex;
  std::condition_variable begun;
  int entered = 0;
  int inside = 0;
  int overlaps = 0;
};

// Parks until woken, then steps. The first branch to step stays in its step until the other one
// begins its own, or for at most `patience`: on one strand the other cannot begin meanwhile, so
// there the patience runs out; beside it on another worker the other begins at once.
asio::awaitable<CrateResult<int>> counted_step(std::shared_ptr<Steps> steps, std::chrono::milliseconds patience) {
  auto wait = park_until_woken(std::weak_ptr<AsyncWaitHost>(steps->host), [host = steps->host](AsyncWaiterPtr waiter) {
    host->park(std::move(waiter));
  });
  const WaitStatus status = co_await std::move(wait);
  std::unique_lock guard(steps->mutex);
  if (steps->inside != 0) ++steps->overlaps;
  ++steps->inside;
  const bool first = steps->entered++ == 0;
  steps->begun.notify_all();
  if (first) steps->begun.wait_for(guard, patience, [&] { return steps->entered == 2; });
  --steps->inside;
  co_return status == WaitStatus::ready ? 1 : 0;
}

asio::awaitable<CrateResult<std::size_t>> counted_race(asio::awaitable<CrateResult<int>> first, asio::awaitable<CrateResult<int>> second) {
  auto race = on_own_strand(std::move(first) || std::move(second));
  auto won = co_await std::move(race);
  co_return won.index();
}

// Notes its place, then parks on the host until woken.
asio::awaitable<CrateResult<int>> parked_branch(std::shared_ptr<HandedWaiters> host, std::shared_ptr<BranchPlace> place) {
  auto executor = co_await asio::this_coro::executor;
  if (const auto* strand = executor.target<Strand>()) place->strand = *strand;
  auto wait = park_until_woken(std::weak_ptr<AsyncWaitHost>(host), [host](AsyncWaiterPtr waiter) { host->park(std::move(waiter)); });
  const WaitStatus status = co_await std::move(wait);
  co_return status == WaitStatus::ready ? 1 : 0;
}

// A race of two parked branches, then, whatever cancel came meanwhile, the race of `second`.
asio::awaitable<CrateResult<std::size_t>> two_races(std::shared_ptr<HandedWaiters> host, std::shared_ptr<BranchPlace> place,
                                                    std::shared_ptr<Branches> second, UnboundedSender<int> cancelled) {
  auto first = on_own_strand(parked_branch(host, place) || parked_branch(host, place));
  co_await std::move(first);
  co_await asio::this_coro::reset_cancellation_state();
  auto next = race_of(*second, std::move(cancelled));
  co_return co_await std::move(next);
}

// The completion of a task spawned by the test, with a cancellation slot the test emits on from its
// own thread: with no executor of its own, co_spawn hands the cancel on where it is emitted.
struct EndOfTask {
  using cancellation_slot_type = asio::cancellation_slot;
  // Kept by the task's completion: the task's cancellation state lives in it.
  std::shared_ptr<asio::cancellation_signal> outside;
  UnboundedSender<std::optional<std::size_t>> sender;

  cancellation_slot_type get_cancellation_slot() const noexcept { return outside->slot(); }
  void operator()(const std::exception_ptr& escaped, const CrateResult<std::size_t>& won) const {
    (void)sender.send(escaped || !won ? std::nullopt : std::optional<std::size_t>(*won));
  }
};

// Tells `waiting` once it waits, then waits until cancelled: whether the cancel came on a strand
// running the wait.
asio::awaitable<bool> until_cancelled(UnboundedSender<int> waiting, int number) {
  auto initiation = [](auto handler, UnboundedSender<int> waiting, int number) {
    using Handler = decltype(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto parked = std::make_shared<std::optional<Handler>>(std::move(handler));
    slot.assign([parked](asio::cancellation_type_t) {
      if (!*parked) return;
      auto executor = asio::get_associated_executor(**parked);
      const auto* strand = executor.template target<Strand>();
      const bool on_strand = strand != nullptr && strand->running_in_this_thread();
      asio::post(executor, [resumed = std::move(**parked), on_strand]() mutable { std::move(resumed)(on_strand); });
      parked->reset();
    });
    (void)waiting.send(number);
  };
  return asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(std::move(initiation), asio::use_awaitable,
                                                                        std::move(waiting), number);
}

// Waits until cancelled; reports its number on `cancelled`, or -1 - number when the cancel did
// not come on the race's strand.
asio::awaitable<CrateResult<int>> cancel_noting_branch(UnboundedSender<int> waiting, UnboundedSender<int> cancelled, int number) {
  auto wait = until_cancelled(std::move(waiting), number);
  const bool on_strand = co_await std::move(wait);
  (void)cancelled.send(on_strand ? number : -1 - number);
  co_return -1;
}

asio::awaitable<CrateResult<std::size_t>> cancel_noting_race(UnboundedSender<int> waiting, UnboundedSender<int> cancelled) {
  auto race = on_own_strand(cancel_noting_branch(waiting, cancelled, 0) || cancel_noting_branch(waiting, cancelled, 1));
  auto won = co_await std::move(race);
  co_return won.index();
}

// Holds a strand until released.
struct StrandHold {
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool released = false;

  void hold(const Strand& strand) {
    asio::post(strand, [this] {
      std::unique_lock guard(mutex);
      holding = true;
      changed.notify_all();
      changed.wait(guard, [this] { return released; });
    });
    std::unique_lock guard(mutex);
    changed.wait(guard, [this] { return holding; });
  }
  void release() {
    const std::lock_guard guard(mutex);
    released = true;
    changed.notify_all();
  }
};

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

TEST(FutureAdapters, ARaceOnItsOwnStrandStartsEveryBranchOnThatOneStrandAndTheFirstToEndWins) {
  struct Case {
    std::size_t branches;
    std::size_t winner;
    bool from_a_strand;
  };
  auto executor = ConstRunTimeNative::executor();
  ASSERT_TRUE(executor.has_value()) << executor.error();
  for (const auto& c : std::vector<Case>{{2, 0, false}, {2, 1, false}, {3, 2, false}, {3, 1, false}, {2, 1, true}, {3, 0, true}}) {
    Branches branches(c.branches);
    auto [cancelled_sender, cancelled] = unbounded_channel<int>();
    // On the workers, where a race's branches would otherwise run on any worker; or from a task
    // on a strand, which the branches share.
    const Strand outer = asio::make_strand(asio::any_io_executor(*executor));
    auto racing = c.from_a_strand ? TaskOptimization::spawn_and_wait(race_on(outer, branches, std::move(cancelled_sender)))
                                  : TaskOptimization::spawn_and_wait(race_of(branches, std::move(cancelled_sender)));
    ASSERT_TRUE(std::move(branches.senders[c.winner]).send(7)) << c.branches;
    auto won = block_on(std::move(racing));
    ASSERT_TRUE(won.has_value()) << won.error();
    EXPECT_EQ(*won, c.winner) << c.branches;
    // Each loser is cancelled at its wait.
    std::vector<int> losers;
    for (std::size_t i = 1; i < c.branches; ++i) losers.push_back(cancelled.blocking_recv().value_or(-1));
    std::sort(losers.begin(), losers.end());
    std::vector<int> expected;
    for (std::size_t i = 0; i < c.branches; ++i) {
      if (i != c.winner) expected.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(losers, expected) << c.branches;
    for (const auto& place : branches.places) {
      EXPECT_TRUE(place->on_running_strand) << c.branches << " branches, winner " << c.winner;
      ASSERT_TRUE(place->strand.has_value());
      EXPECT_TRUE(*place->strand == *branches.places.front()->strand);
      EXPECT_EQ(*place->strand == outer, c.from_a_strand);
    }
  }
}

// The task awaiting the race is cancelled from the test's thread, as a stop request from another
// thread would: the cancel reaches each branch at its wait, on the race's strand.
TEST(FutureAdapters, ARaceOnItsOwnStrandIsCancelledFromOutsideAtItsBranchesWaits) {
  auto executor = ConstRunTimeNative::executor();
  ASSERT_TRUE(executor.has_value()) << executor.error();
  auto [waiting_sender, waiting] = unbounded_channel<int>();
  auto [cancelled_sender, cancelled] = unbounded_channel<int>();
  auto [ended_sender, ended] = unbounded_channel<std::optional<std::size_t>>();
  const EndOfTask end{std::make_shared<asio::cancellation_signal>(), ended_sender};
  asio::co_spawn(*executor, cancel_noting_race(waiting_sender, cancelled_sender), end);
  std::vector<int> waited{waiting.blocking_recv().value_or(-1), waiting.blocking_recv().value_or(-1)};
  std::sort(waited.begin(), waited.end());
  ASSERT_EQ(waited, (std::vector<int>{0, 1}));
  end.outside->emit(asio::cancellation_type::terminal);
  std::vector<int> ended_waits{cancelled.blocking_recv().value_or(-100), cancelled.blocking_recv().value_or(-100)};
  std::sort(ended_waits.begin(), ended_waits.end());
  EXPECT_EQ(ended_waits, (std::vector<int>{0, 1}));
  EXPECT_TRUE(ended.blocking_recv().value_or(std::nullopt).has_value());
}

// Both branches are woken at once from outside the runtime once both are parked, so that both
// resume on the workers: the branch that ends first (and cancels the other) never steps beside
// the other one.
TEST(FutureAdapters, BranchesOfARaceOnItsOwnStrandWokenAtOnceNeverRunTogether) {
  for (int round = 0; round < 3; ++round) {
    auto steps = std::make_shared<Steps>();
    auto racing = TaskOptimization::spawn_and_wait(counted_race(counted_step(steps, 100ms), counted_step(steps, 100ms)));
    const auto first = steps->host->next_parked();
    const auto second = steps->host->next_parked();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->wake(WaitStatus::ready));
    EXPECT_TRUE(second->wake(WaitStatus::ready));
    ASSERT_TRUE(block_on(std::move(racing)).has_value());
    const std::lock_guard guard(steps->mutex);
    EXPECT_EQ(steps->entered, 2) << round;
    EXPECT_EQ(steps->overlaps, 0) << round;
  }
}

// The awaiting task is cancelled from outside while the race's last steps wait on its strand:
// the cancel reaches the strand only after the race has ended and the task has gone on to its
// next race, which the late cancel must leave alone.
TEST(FutureAdapters, ACancelReachingTheStrandAfterItsRaceEndedLeavesTheNextRaceAlone) {
  auto executor = ConstRunTimeNative::executor();
  ASSERT_TRUE(executor.has_value()) << executor.error();
  for (int round = 0; round < 3; ++round) {
    auto host = std::make_shared<HandedWaiters>();
    auto place = std::make_shared<BranchPlace>();
    auto second = std::make_shared<Branches>(2);
    auto [cancelled_sender, cancelled] = unbounded_channel<int>();
    auto [ended_sender, ended] = unbounded_channel<std::optional<std::size_t>>();
    const EndOfTask end{std::make_shared<asio::cancellation_signal>(), ended_sender};
    asio::co_spawn(*executor, two_races(host, place, second, std::move(cancelled_sender)), end);
    const auto first = host->next_parked();
    const auto other = host->next_parked();
    ASSERT_TRUE(first && other && place->strand);
    // Both wakes and then the cancel queue up on the race's strand behind the hold.
    StrandHold hold;
    hold.hold(*place->strand);
    EXPECT_TRUE(first->wake(WaitStatus::ready));
    EXPECT_TRUE(other->wake(WaitStatus::ready));
    end.outside->emit(asio::cancellation_type::terminal);
    auto [passed_sender, passed] = unbounded_channel<bool>();
    asio::post(*place->strand, [sender = passed_sender] { (void)sender.send(true); });
    hold.release();
    ASSERT_TRUE(passed.blocking_recv().has_value());
    ASSERT_TRUE(std::move(second->senders[0]).send(7)) << round;
    const auto won = ended.blocking_recv().value_or(std::nullopt);
    EXPECT_EQ(won, std::optional<std::size_t>(0)) << round;
    if (won) {
      EXPECT_EQ(cancelled.blocking_recv().value_or(-1), 1) << round;
    }
  }
}
