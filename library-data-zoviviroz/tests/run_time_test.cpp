/*
 * Exercises a runtime of worker threads and optional single-thread lanes, the handles of the tasks
 * it runs, and the center that keeps live task records by priority. Coroutine helpers at the top
 * succeed, fail, throw, set a flag or wait on a channel, and the tests spawn them and read what
 * became of them through join handles, channels, flags, thread names and the log. Tests that need
 * numbering from zero, or a runtime they can end, build their own; others use the one from
 * ref_base_run_time_10. The task centers outlive single tests, so each priority from 9 on belongs
 * to one test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_10.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_center.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_thread_name.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_test/descriptors_exhausted.hpp"
#include "support/process_probe.hpp"
#include "support/run_time_support.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_run_time;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using crossed_shared_zoviviroz::crossed_system_trait::TraitItemLockStd;
using testing::HasSubstr;
using testing::MatchesRegex;

// Bound during static initialization, so the temporary root is chosen before gtest runs a test.
// The log searches below read under it.
const std::string& data_root = nimbo_test::use_temporary_data_root();

// Start of the source path that error texts carry. It is pasted unescaped into regular
// expressions, which works because it holds no character with a special meaning there.
constexpr const char* run_time_dir = "zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_run_time/";

asio::awaitable<CrateVoid> succeed() { co_return CrateVoid{}; }

// The text is taken by value because the body runs only when the awaitable is awaited or spawned,
// by which time a caller's string may be gone.
asio::awaitable<CrateVoid> fail_with(std::string text) { co_return std::unexpected(CrateError::from_str(text)); }

// The coroutine shares ownership of the flag, so a task that runs late still writes to a live
// object after its test has returned.
asio::awaitable<CrateVoid> set_flag(std::shared_ptr<std::atomic<bool>> flag) {
  flag->store(true);
  co_return CrateVoid{};
}

// The co_return is never reached, but it makes this a coroutine: the exception is thrown when the
// task runs, not when throw_boom() is called.
asio::awaitable<CrateResult<int>> throw_boom() {
  throw std::runtime_error("boom");
  co_return 0;
}

// The frame owns a share of the receiver for as long as the wait lasts. A wait that ends without a
// value becomes the error "closed".
asio::awaitable<CrateVoid> wait_for(std::shared_ptr<OneshotReceiver<int>> receiver) {
  auto receive = receiver->recv();
  auto received = co_await std::move(receive);
  if (!received) co_return std::unexpected(CrateError::from_str("closed"));
  co_return CrateVoid{};
}

// Whether the id is in the live records of the priority.
bool is_live(std::uint64_t priority, const std::string& id) {
  // A lookup that fails counts as not live, the same as an id that is absent.
  auto ids = ConstTaskCenter::live_task_ids(priority);
  return ids && std::find(ids->begin(), ids->end(), id) != ids->end();
}

// Builds a runtime whose third thread start throws: starts 1 and 2 return real threads, so the
// failure comes with threads already running. The result is still a record to call methods on, and
// it is those calls that report the error. The count sits behind a shared_ptr because copies of a
// std::function must all advance the same one.
std::shared_ptr<BaseRunTime10> failing_build() {
  RunTimeBuildOptions options;
  auto started = std::make_shared<int>(0);
  options.start_thread = [started](std::function<void()> body) {
    if (++*started == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  return BaseRunTime10::build(std::move(options));
}

}  // namespace

TEST(RunTime, ConcurrentFirstCallersShareOneRuntime) {
  constexpr int callers = 8;
  // The barrier lets go only when all eight threads have arrived, so that their first calls
  // overlap instead of finding a runtime already made by an earlier thread.
  std::barrier start(callers);
  // Sized up front so that each thread writes only its own element. No lock is needed, since the
  // joins come before the first read.
  std::vector<ArcRunTime> seen(callers);
  std::vector<std::thread> threads;
  for (int index = 0; index < callers; ++index) {
    threads.emplace_back([&, index] {
      start.arrive_and_wait();
      seen[index] = ref_base_run_time_10();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& record : seen) EXPECT_EQ(record, seen.front());
  EXPECT_TRUE(ConstRunTimeNative::executor().has_value());
}

namespace {

// Each worker of the record reports its full name: ten tasks that hold their worker until all
// ten have arrived.
std::set<std::string> full_worker_names(BaseRunTime10& record) {
  struct Rendezvous {
    std::mutex mutex;
    std::condition_variable arrived;
    std::set<std::string> names;
    std::size_t count = 0;
  };
  // Shared with the tasks because this function can return first, after a refused spawn or a
  // timeout, while tasks still use the mutex and the condition variable.
  auto rendezvous = std::make_shared<Rendezvous>();
  for (int task = 0; task < 10; ++task) {
    // The rendezvous is a parameter and not a capture: the lambda object dies at the end of this
    // statement, while parameters are moved into the coroutine frame and live as long as the task.
    auto handle = record.spawn_unrecorded([](std::shared_ptr<Rendezvous> meeting) -> asio::awaitable<CrateVoid> {
      std::unique_lock guard(meeting->mutex);
      meeting->names.insert(current_run_time_thread_name());
      ++meeting->count;
      meeting->arrived.notify_all();
      // Blocks the worker thread itself instead of suspending the coroutine, so one worker cannot
      // take two of the tasks. With nine workers the tenth task would have to wait for a timeout
      // and would add no new name to the set. The time limit keeps a short-handed runtime from
      // hanging the test.
      meeting->arrived.wait_for(guard, std::chrono::seconds(10), [&] { return meeting->count >= 10; });
      co_return CrateVoid{};
    }(rendezvous));
    // An empty set makes the callers' checks for ten names fail.
    if (!handle) return {};
  }
  // The names are copied out while this lock is still held, so a late task cannot change the set
  // during the copy.
  std::unique_lock guard(rendezvous->mutex);
  rendezvous->arrived.wait_for(guard, std::chrono::seconds(10), [&] { return rendezvous->count >= 10; });
  return rendezvous->names;
}

// Ten consecutive numbers from `first`: prefix "Ab1z" and 10 give "run-Ab1z-time-10" to
// "run-Ab1z-time-19".
std::set<std::string> expected_names(const std::string& prefix, int first) {
  std::set<std::string> names;
  for (int number = first; number < first + 10; ++number) names.insert("run-" + prefix + "-time-" + std::to_string(number));
  return names;
}

// Reads the names as the system lists them, which may be cut short. A multiset keeps threads apart
// whose cut names are equal.
std::multiset<std::string> system_names_with(const std::string& prefix) {
  std::multiset<std::string> names;
  for (const auto& name : nimbo_test::thread_names()) {
    if (name.starts_with("run-" + prefix + "-")) names.insert(name);
  }
  return names;
}

// Needs a process in which no runtime has taken numbers yet, because it expects 0 to 9 for the
// first runtime and 10 to 19 for the second. Each failing check returns its own exit code, which
// tells the parent test where it stopped.
NIMBO_PROBE_SCENARIO(names_in_fresh_process) {
  const auto first = full_worker_names(*ref_base_run_time_10());
  // The record is held to the end of the scenario because its threads must still be listed when
  // their system names are read.
  const auto second_record = BaseRunTime10::build();
  const auto second = full_worker_names(*second_record);
  // Comes before the prefixes are cut out, since begin() of an empty set must not be dereferenced.
  if (first.size() != 10 || second.size() != 10) return 1;
  // Skips "run-" and takes the next four characters: "run-Ab1z-time-0" gives "Ab1z".
  const std::string first_prefix = first.begin()->substr(4, 4);
  const std::string second_prefix = second.begin()->substr(4, 4);
  if (first != expected_names(first_prefix, 0) || second != expected_names(second_prefix, 10)) return 2;
  if (first_prefix == second_prefix) return 3;
  // The system keeps 15 characters: the numbers from 10 on lose their last digit there.
  const std::multiset<std::string> first_system(first.begin(), first.end());
  // "run-Ab1z-time-0" has exactly 15 characters, so the first runtime's one-digit names are kept
  // whole.
  if (system_names_with(first_prefix) != first_system) return 4;
  // "run-Ab1z-time-10" has 16 characters. Each number from 10 to 19 is cut to the same text ending
  // in 1, hence ten equal entries.
  const std::vector<std::string> cut(10, "run-" + second_prefix + "-time-1");
  if (system_names_with(second_prefix) != std::multiset<std::string>(cut.begin(), cut.end())) return 5;
  return 0;
}

}  // namespace

TEST(RunTime, WorkersShareOnePrefixAndTakeTheDeliverablesConsecutiveNumbers) {
  const auto probe = nimbo_test::run_probe("names_in_fresh_process");
  EXPECT_EQ(probe.exit_code, 0) << probe.output;
}

TEST(RunTime, HandlerThatThrowsDoesNotTakeAWorkerAway) {
  auto record = BaseRunTime10::build();
  auto executor = record->executor();
  ASSERT_TRUE(executor.has_value());
  // Twelve throwing handlers outnumber the ten workers, so none would be left if each throw cost
  // one. The rendezvous afterwards needs all ten to be serving still.
  for (int handler = 0; handler < 12; ++handler) asio::post(*executor, [] { throw std::runtime_error("handler failure"); });
  EXPECT_EQ(full_worker_names(*record).size(), 10u);
}

TEST(RunTime, TasksKnowTheirFullThreadNameAndOtherThreadsHaveNone) {
  EXPECT_EQ(current_run_time_thread_name(), "");
  // Carries the name from the worker to this thread. The blocking receive below also waits until
  // the task has run.
  auto [sender, receiver] = oneshot_channel<std::string>();
  auto handle = ref_base_run_time_10()->spawn_unrecorded(
      [](OneshotSender<std::string> sender) -> asio::awaitable<CrateVoid> {
        (void)std::move(sender).send(current_run_time_thread_name());
        co_return CrateVoid{};
      }(std::move(sender)));
  ASSERT_TRUE(handle.has_value());
  const auto name = receiver.blocking_recv();
  ASSERT_TRUE(name.has_value());
  // The number is left open because it depends on how many threads earlier runtimes in this
  // process have numbered.
  EXPECT_THAT(*name, MatchesRegex("run-[A-Za-z0-9]{4}-time-[0-9]+"));
}

namespace {

struct LaneVisit {
  std::thread::id thread;
  std::string name;
  RunTime* owner = nullptr;
};

// What a handler posted to the executor finds about the thread it runs on.
LaneVisit visit(const RunTime::Executor& executor) {
  // Waits for the posted handler, so it must not be called from the only thread of the lane it
  // visits: that thread would wait for itself. Its return also means that the lane has got past
  // the handlers queued before it.
  std::promise<LaneVisit> seen;
  auto found = seen.get_future();
  asio::post(executor, [&seen] { seen.set_value({std::this_thread::get_id(), current_run_time_thread_name(), RunTime::of_this_thread()}); });
  return found.get();
}

// A runtime with `lanes` lanes beside `workers` workers; its threads start through `starter`.
CrateResult<std::unique_ptr<RunTime>> lane_run_time(const std::string& prefix, std::atomic<std::uint64_t>& counter, std::size_t lanes,
                                                    std::size_t workers = 1, RunTimeBuildOptions::ThreadStarter starter = {}) {
  RunTimeBuildOptions options;
  options.worker_count = workers;
  options.lane_count = lanes;
  // Without a starter the option keeps its default way of starting threads; an empty function is
  // not stored over it.
  if (starter) options.start_thread = std::move(starter);
  return RunTime::build(prefix, counter, std::move(options));
}

}  // namespace

TEST(RunTimeLane, LanesTakeTurnsEachServedByOneNamedThreadOfItsRuntime) {
  // A counter of its own makes the numbers start at 0, whatever other tests have built.
  std::atomic<std::uint64_t> counter{0};
  auto runtime = lane_run_time("lane", counter, 3, 2);
  ASSERT_TRUE(runtime.has_value());
  std::vector<RunTime::Executor> lanes;
  // Seven turns over three lanes give 0, 1, 2, 0, 1, 2, 0, so the order is seen to wrap twice.
  for (int turn = 0; turn < 7; ++turn) {
    auto lane = (*runtime)->lane_executor();
    ASSERT_TRUE(lane.has_value()) << lane.error().to_string();
    lanes.push_back(*lane);
  }
  std::set<std::thread::id> threads;
  std::set<std::string> names;
  for (std::size_t turn = 0; turn < lanes.size(); ++turn) {
    EXPECT_EQ(lanes[turn] == lanes[turn % 3], true) << turn;
    // A lane has an io context apart from the workers' one, so work posted to a lane is not picked
    // up by a worker.
    EXPECT_NE(&lanes[turn].context(), &(*runtime)->context());
    const auto seen = visit(lanes[turn]);
    EXPECT_EQ(seen.owner, runtime->get());
    EXPECT_EQ(seen.thread, visit(lanes[turn]).thread) << "a lane has one thread";
    threads.insert(seen.thread);
    names.insert(seen.name);
  }
  EXPECT_EQ(threads.size(), 3u);
  // The workers took 0 and 1.
  EXPECT_EQ(names, (std::set<std::string>{"run-lane-lane-2", "run-lane-lane-3", "run-lane-lane-4"}));
  EXPECT_FALSE(threads.contains(visit((*runtime)->executor()).thread));
}

TEST(RunTimeLane, ARuntimeWithoutLanesHasNoneAndAFailedStartIsTriedAgainOnTheNextCall) {
  std::atomic<std::uint64_t> counter{0};
  auto bare = lane_run_time("bare", counter, 0);
  ASSERT_TRUE(bare.has_value());
  auto refused = (*bare)->lane_executor();
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().to_string(), HasSubstr("Runtime lane error: the runtime has no lanes"));

  auto starts = std::make_shared<std::atomic<int>>(0);
  // Start 1 is the worker, start 2 the first lane, and start 3, the second lane, throws. The build
  // itself succeeds, because lanes are started only by the first call for a lane executor.
  auto runtime = lane_run_time("fail", counter, 3, 1, [starts](std::function<void()> body) {
    if (++*starts == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  ASSERT_TRUE(runtime.has_value());
  auto lane = (*runtime)->lane_executor();
  ASSERT_FALSE(lane.has_value());
  EXPECT_THAT(lane.error().to_string(), HasSubstr("Runtime lane error: "));
  EXPECT_EQ(visit((*runtime)->executor()).owner, runtime->get()) << "the workers go on";
  // The lane started before the failure was ended with it; the next call starts all three.
  lane = (*runtime)->lane_executor();
  ASSERT_TRUE(lane.has_value()) << lane.error().to_string();
  // One worker, two attempts in the failed call and three in the next make six.
  EXPECT_EQ(starts->load(), 6);
  std::set<std::thread::id> lanes{visit(*lane).thread};
  // Two more turns after the one above reach the other two lanes, so three different threads must
  // show up.
  for (int turn = 0; turn < 2; ++turn) lanes.insert(visit(*(*runtime)->lane_executor()).thread);
  EXPECT_EQ(lanes.size(), 3u);
  // Each lane named its thread before it served.
  EXPECT_EQ(system_names_with("fail").size(), 4u);
}

TEST(RunTimeLane, LanesThatFindNoDescriptorsLeftStartOnALaterCall) {
  std::atomic<std::uint64_t> counter{0};
  auto runtime = lane_run_time("fds", counter, 2);
  ASSERT_TRUE(runtime.has_value());
  // Kept outside the block so that the error is looked at after the exhaustion has ended, when
  // opening descriptors works again.
  std::optional<CrateResult<RunTime::Executor>> refused;
  int free_after_refusal = 0;
  {
    nimbo_test::DescriptorsExhausted exhausted;
    ASSERT_TRUE(exhausted.ready());
    // Room for the first lane's context only.
    exhausted.release(4);
    refused = (*runtime)->lane_executor();
    free_after_refusal = exhausted.take_rest();
  }
  ASSERT_FALSE(refused->has_value());
  EXPECT_THAT(refused->error().to_string(), HasSubstr("Runtime lane error: "));
  EXPECT_EQ(free_after_refusal, 4) << "the failed start gave back every descriptor it took";
  auto lane = (*runtime)->lane_executor();
  ASSERT_TRUE(lane.has_value()) << lane.error().to_string();
  EXPECT_EQ(visit(*lane).owner, runtime->get());
}

TEST(RunTimeLane, TheRuntimesEndJoinsItsLanesAndDropsTheTasksParkedThere) {
  std::atomic<std::uint64_t> counter{0};
  auto runtime = lane_run_time("ends", counter, 2);
  ASSERT_TRUE(runtime.has_value());
  auto lane = (*runtime)->lane_executor();
  ASSERT_TRUE(lane.has_value());
  auto [sender, receiver] = oneshot_channel<int>();
  auto gate = std::make_shared<OneshotReceiver<int>>(std::move(receiver));
  // The only strong reference is moved into the coroutine below, so this one expires exactly when
  // the task's frame is destroyed.
  std::weak_ptr<OneshotReceiver<int>> kept = gate;
  std::promise<void> parked;
  auto completed = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(
      asio::make_strand(*lane),
      [](std::shared_ptr<OneshotReceiver<int>> gate, std::promise<void>& parked) -> asio::awaitable<CrateVoid> {
        auto receive = gate->recv();
        // Told from the lane before the wait parks; the post below runs after it has.
        parked.set_value();
        (void)co_await std::move(receive);
        co_return CrateVoid{};
      }(std::move(gate), parked),
      [completed](std::exception_ptr, CrateVoid) { completed->store(true); });
  parked.get_future().wait();
  (void)visit(*lane);
  // The arrow reaches through the result to the unique_ptr, so this destroys the runtime and not
  // the result that holds it.
  runtime->reset();
  EXPECT_TRUE(kept.expired()) << "the parked task was destroyed";
  // The parked frame is destroyed, not resumed, so the completion handler is never called.
  EXPECT_FALSE(completed->load());
  // A joined thread may stay listed by the system for a moment while it is reaped.
  EXPECT_TRUE(nimbo_test::eventually([] { return system_names_with("ends").empty(); }));
}

TEST(Spawn, TaskStartsOnlyOnceItsRecordExistsAndTheRecordGoesWhenItEnds) {
  const auto info = ConstTaskInfo::task_send_business();
  auto [sender, receiver] = oneshot_channel<bool>();
  auto spawned = ref_base_run_time_10()->spawn_10_priority(
      info, [](std::string id, OneshotSender<bool> sender) -> asio::awaitable<CrateVoid> {
        (void)std::move(sender).send(is_live(ConstTaskInfo::business_priority, id));
        co_return CrateVoid{};
      }(info.m_task_id, std::move(sender)));
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  const auto recorded_before_start = receiver.blocking_recv();
  ASSERT_TRUE(recorded_before_start.has_value());
  EXPECT_TRUE(*recorded_before_start);
  // The record goes after the body has ended, on a worker, so its absence has to be polled for.
  EXPECT_TRUE(nimbo_test::eventually([&] { return !is_live(ConstTaskInfo::business_priority, info.m_task_id); }));
}

TEST(Spawn, ErrorOfAnEndedTaskIsLoggedWhenItsRecordGoes) {
  const auto info = ConstTaskInfo::task_send_business();
  // The spawn reports only whether the task was recorded and started; the task's own error shows
  // up in the log.
  ASSERT_TRUE(ref_base_run_time_10()->spawn_10_priority(info, fail_with("ended task failure 4711")).has_value());
  EXPECT_TRUE(nimbo_test::eventually([&] { return !is_live(ConstTaskInfo::business_priority, info.m_task_id); }));
  EXPECT_TRUE(nimbo_test::eventually([] { return nimbo_test::log_text_below(data_root).find("ended task failure 4711") != std::string::npos; }));
}

TEST(Spawn, WrapperLogsTheErrorAndTheSpawnItselfSucceeds) {
  ASSERT_TRUE(base_spawn_result_10_inner(fail_with("wrapped failure 815")).has_value());
  // The log is shared by the tests of this process, so the failure text has a number found in no
  // other test.
  EXPECT_TRUE(nimbo_test::eventually([] {
    const std::string log = nimbo_test::log_text_below(data_root);
    return log.find("const_run_time_10.cpp") != std::string::npos && log.find("wrapped failure 815") != std::string::npos;
  }));
}

TEST(Spawn, LiveIdIsNeverReplacedTheTaskRunsUnderAFreshOne) {
  const auto info = ConstTaskInfo::task_send_business();
  // This state is never completed, so the record stands for a task that is still running and keeps
  // the id taken.
  auto standing = std::make_shared<JoinState<void>>(1);
  ASSERT_TRUE(ConstTaskCenter::insert_task(info, TaskRecord{standing}).has_value());
  auto ran = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(ref_base_run_time_10()->spawn_10_priority(info, set_flag(ran)).has_value());
  EXPECT_TRUE(nimbo_test::eventually([&] { return ran->load(); }));
  // The second task has run, yet the first record is still there: the task neither replaced it nor
  // removed it at its end.
  EXPECT_TRUE(is_live(ConstTaskInfo::business_priority, info.m_task_id));
  // No task will remove the standing record, so the test does, leaving the center as it found it.
  EXPECT_TRUE(ConstTaskCenter::finish_task(info).has_value());
}

TEST(Spawn, ExceptionEndsTheTaskAbnormally) {
  auto handle = ref_base_run_time_10()->spawn_unrecorded(throw_boom());
  ASSERT_TRUE(handle.has_value());
  // Read before the join because the expected error text quotes this number.
  const auto task = handle->task_number();
  auto joined = handle->blocking_join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().kind, JoinError::Kind::panicked);
  EXPECT_THAT(join_result_error(joined.error()).to_string(),
              MatchesRegex(std::string(run_time_dir) + "join_handle\\.cpp:[0-9]+: join_handle result error: JoinError::Panic\\(task " +
                           std::to_string(task) + ", \"boom\"\\)"));
}

TEST(Spawn, TasksDroppedByTheRuntimeOrNeverStartedAreCancelled) {
  std::atomic<std::uint64_t> counter{0};
  auto runtime = RunTime::build("test", counter);
  ASSERT_TRUE(runtime.has_value());
  // The sender is held until the test ends, so the waiting task is ended by the runtime's
  // destruction and not by a closed channel.
  auto [sender, receiver] = oneshot_channel<int>();
  auto waiting = (*runtime)->spawn(wait_for(std::make_shared<OneshotReceiver<int>>(std::move(receiver))));
  // Prepared but never started: the handle is taken from it first, then the task is destroyed,
  // which must finish the handle as cancelled.
  auto unstarted = std::make_optional((*runtime)->prepare_task(succeed()));
  auto never_started = unstarted->handle();
  unstarted.reset();
  // Let the waiting task park on its channel first.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  runtime->reset();
  for (auto* handle : {&waiting, &never_started}) {
    // Polled with a limit before joining, since blocking_join on a handle that never finishes
    // would hang the test.
    ASSERT_TRUE(nimbo_test::eventually([&] { return handle->is_finished(); }));
    auto joined = handle->blocking_join();
    ASSERT_FALSE(joined.has_value());
    EXPECT_TRUE(joined.error().is_cancelled());
    EXPECT_THAT(join_result_error(joined.error()).to_string(), HasSubstr("join_handle result error: JoinError::Cancelled(task "));
  }
}

TEST(Spawn, DroppedJoinHandleDetachesTheTask) {
  auto [sender, receiver] = oneshot_channel<int>();
  auto gate = std::make_shared<OneshotReceiver<int>>(std::move(receiver));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    // The handle is destroyed at the end of this block, before the value is sent, so the task
    // cannot have got past its wait by then.
    auto handle = ref_base_run_time_10()->spawn_unrecorded(
        [](std::shared_ptr<OneshotReceiver<int>> gate, std::shared_ptr<std::atomic<bool>> ran) -> asio::awaitable<CrateVoid> {
          auto receive = gate->recv();
          (void)co_await std::move(receive);
          ran->store(true);
          co_return CrateVoid{};
        }(gate, ran));
    ASSERT_TRUE(handle.has_value());
  }
  ASSERT_TRUE(std::move(sender).send(1).has_value());
  // The test keeps its own share of the receiver, so the send would succeed even without the task.
  // Only the flag shows that the task lived on.
  EXPECT_TRUE(nimbo_test::eventually([&] { return ran->load(); }));
}

TEST(RuntimeRecord, FailedBuildFailsEveryUseWithTheStoredErrorAndLogsEachSpawn) {
  auto record = failing_build();
  auto polled = std::make_shared<std::atomic<bool>>(false);
  auto spawned = record->spawn_future_result(set_flag(polled));
  ASSERT_FALSE(spawned.has_value());
  const std::string text = spawned.error().to_string();
  EXPECT_THAT(text, MatchesRegex(std::string(run_time_dir) + "run_time\\.cpp:[0-9]+: Runtime build error: .+"));
  auto again = record->spawn_future_result(set_flag(polled));
  ASSERT_FALSE(again.has_value());
  // The texts are compared whole, source position included, so every use must hand out the error
  // stored by the build.
  EXPECT_EQ(again.error().to_string(), text);
  auto blocked = record->block_on_future(set_flag(polled));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().to_string(), text);
  auto waited = record->wait_on_future();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().to_string(), text);
  // None of the three futures handed over above took its first step.
  EXPECT_FALSE(polled->load());
  EXPECT_TRUE(nimbo_test::eventually([&] {
    const std::string log = nimbo_test::log_text_below(data_root);
    // The second search starts behind the first match, so the text must be in the log at least
    // twice, once for each spawn.
    const auto first = log.find(text);
    return first != std::string::npos && log.find(text, first + text.size()) != std::string::npos;
  }));
}

TEST(RuntimeRecord, PoisonedSlotFailsSpawnsAndBridgeCallsWithoutRunningThem) {
  auto record = BaseRunTime10::build();
  try {
    // The guard has to be alive when the exception is thrown: its destruction during unwinding is
    // what marks the slot as failed.
    auto guard = TraitItemLockStd::write_lock_result(record->slot());
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(record->slot().is_failed());
  auto polled = std::make_shared<std::atomic<bool>>(false);
  // The text names the type kept behind the lock, which tells a failed slot from a failed task
  // center.
  const std::string expected =
      "zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_trait/trait_item_lock_std\\.cpp:[0-9]+: "
      "crossed_shared_zoviviroz::crossed_system_run_time::RunTimeSlot: .+";
  auto spawned = record->spawn_future_result(set_flag(polled));
  ASSERT_FALSE(spawned.has_value());
  EXPECT_THAT(spawned.error().to_string(), MatchesRegex(expected));
  auto blocked = record->block_on_future(set_flag(polled));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_THAT(blocked.error().to_string(), MatchesRegex(expected));
  EXPECT_FALSE(polled->load());
}

TEST(TaskInfo, FreshIdsAreTimeStampsWithSuffixAndDebugTextQuotesThem) {
  const auto business = ConstTaskInfo::task_send_business();
  const auto basic = ConstTaskInfo::task_send_basic();
  EXPECT_EQ(business.m_priority, 1u);
  EXPECT_EQ(basic.m_priority, 2u);
  // In the fixed id below, "2024-01-02T03:04:05.000006+0800" is the time to the microsecond with
  // its offset, "Ab1z" the suffix and "+send" the ending.
  EXPECT_THAT(business.m_task_id, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{6}[+-][0-9]{4}-[A-Za-z0-9]{4}\\+send"));
  EXPECT_NE(business.m_task_id, basic.m_task_id);
  const ConstTaskInfo fixed{1, "2024-01-02T03:04:05.000006+0800-Ab1z+send"};
  EXPECT_EQ(fixed.debug_text(), "ConstTaskInfo { m_priority: 1, m_task_id: \"2024-01-02T03:04:05.000006+0800-Ab1z+send\" }");
}

TEST(TaskCenter, SecondInsertOfALiveIdFailsAndKeepsTheFirst) {
  // No other test uses priority 9, which is why the list of live ids can be compared exactly
  // further down.
  const ConstTaskInfo info{9, "duplicate+send"};
  ASSERT_TRUE(ConstTaskCenter::insert_task(info, TaskRecord{std::make_shared<JoinState<void>>(1)}).has_value());
  auto second = ConstTaskCenter::insert_task(info, TaskRecord{std::make_shared<JoinState<void>>(2)});
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().to_string(),
              MatchesRegex(std::string(run_time_dir) +
                           "const_task_center\\.cpp:[0-9]+: task already exists: ConstTaskInfo \\{ m_priority: 9, "
                           "m_task_id: \"duplicate\\+send\" \\}, not replaced\\."));
  auto ids = ConstTaskCenter::live_task_ids(9);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, std::vector<std::string>{"duplicate+send"});
  auto next = ConstTaskCenter::remove_next_join_handle_10(9);
  // The outer value says that the center could be read, the inner one that it had a record to
  // give.
  ASSERT_TRUE(next.has_value() && next->has_value());
  EXPECT_TRUE(ConstTaskCenter::finish_task(info).has_value());
}

TEST(TaskCenter, FinishingAnUnknownTaskNamesItInsideTheEmptyValueError) {
  auto finished = ConstTaskCenter::finish_task(ConstTaskInfo{10, "unknown+send"});
  ASSERT_FALSE(finished.has_value());
  // The wildcards leave the spelling of the standard type names open, as it differs between
  // standard libraries.
  EXPECT_THAT(finished.error().to_string(),
              MatchesRegex("zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_trait/trait_option_result\\.cpp:[0-9]+: "
                           ".*optional.*monostate.* is empty at position: " +
                           std::string(run_time_dir) +
                           "const_task_center\\.cpp:[0-9]+: task info: ConstTaskInfo \\{ m_priority: 10, m_task_id: \"unknown\\+send\" \\}"));
}

TEST(TaskCenter, UnusedPriorityHasNoNextRecord) {
  auto next = ConstTaskCenter::remove_next_join_handle_10(11);
  // Having no record is not an error: the call succeeds and carries an empty optional.
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(next->has_value());
}

TEST(TaskCenter, TakenRecordWaitsForItsTaskThenRemovesTheIdAndYieldsTheOutcome) {
  const ConstTaskInfo info{12, "taken+send"};
  auto state = std::make_shared<JoinState<int>>(3);
  ASSERT_TRUE(ConstTaskCenter::insert_task(info, TaskRecord{state}).has_value());
  auto next = ConstTaskCenter::remove_next_join_handle_10(12);
  ASSERT_TRUE(next.has_value() && next->has_value());
  {
    // The read guard is confined to this block. The future awaited below has to change the same
    // center to remove the id, and could not while this thread held the lock.
    auto center = ConstTaskCenter::once_cell_const_task_center(12);
    ASSERT_TRUE(center.has_value());
    auto guard = TraitItemLockStd::read_lock_result(**center);
    ASSERT_TRUE(guard.has_value());
    // Taking a record moves its id from the map to the set of taken ids, so the id still counts as
    // used until the task has ended.
    EXPECT_FALSE((*guard)->m_join_future_map.contains(info.m_task_id));
    EXPECT_TRUE((*guard)->m_taken_id_set.contains(info.m_task_id));
  }
  std::thread ender([state] {
    // The delay lets the wait below begin first, so that the future is woken by the completion
    // instead of finding it already there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state->complete(std::unexpected(CrateError::from_str("task failed")));
  });
  auto outcome = block_on(std::move(**next));
  ender.join();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(), "task failed");
  // Checked once without polling, because the future removes the id before it yields the outcome.
  EXPECT_FALSE(is_live(12, info.m_task_id));
}

TEST(TaskCenter, FinishFailureOverridesTheTasksOwnResult) {
  const ConstTaskInfo info{14, "finished-early+send"};
  auto state = std::make_shared<JoinState<void>>(4);
  ASSERT_TRUE(ConstTaskCenter::insert_task(info, TaskRecord{state}).has_value());
  auto next = ConstTaskCenter::remove_next_join_handle_10(14);
  ASSERT_TRUE(next.has_value() && next->has_value());
  // Removes the id ahead of the taken future. When the state then completes with success, the
  // future's own removal finds nothing, and that error is returned in place of the success.
  ASSERT_TRUE(ConstTaskCenter::finish_task(info).has_value());
  state->complete({});
  auto outcome = block_on(std::move(**next));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_THAT(outcome.error().to_string(), HasSubstr("task info: ConstTaskInfo { m_priority: 14"));
}

TEST(TaskCenter, PoisonedCenterFailsRecordingAndTheTaskNeverRuns) {
  auto center = ConstTaskCenter::once_cell_const_task_center(13);
  ASSERT_TRUE(center.has_value());
  (*center)->mark_failed();
  const std::string expected =
      "zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_trait/trait_item_lock_std\\.cpp:[0-9]+: "
      "crossed_shared_zoviviroz::crossed_system_run_time::ConstTaskCenter: .+";
  auto inserted = ConstTaskCenter::insert_task(ConstTaskInfo{13, "x+send"}, TaskRecord{std::make_shared<JoinState<void>>(5)});
  ASSERT_FALSE(inserted.has_value());
  EXPECT_THAT(inserted.error().to_string(), MatchesRegex(expected));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto spawned = ref_base_run_time_10()->spawn_10_priority(ConstTaskInfo::task_send_priority(13), set_flag(ran));
  // Recording comes before starting, so the failed insert stops the spawn and its error is
  // returned to the caller.
  ASSERT_FALSE(spawned.has_value());
  EXPECT_THAT(spawned.error().to_string(), MatchesRegex(expected));
  // That something does not happen can only be seen by waiting: a task started by mistake gets 50
  // ms to set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ran->load());
}
