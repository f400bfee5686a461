/*
 * Tests how a parked task resumes through wake_after_waker when the call comes from a runtime
 * task, from inside block_on on a worker, or from a thread outside the runtime. A test makes a
 * Scene and parks a task with start_parked, which returns once the OneWaiter host holds the task's
 * waiter. Someone then takes that waiter and wakes it. The resumed task records its status, order
 * and thread in a Resumed, which the test reads by joining.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_waiter.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "support/run_time_support.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_run_time;
using namespace boost::asio::experimental::awaitable_operators;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;

const std::string& data_root = nimbo_test::use_temporary_data_root();

// Holds the one task parked on it until a test takes its waiter.
class OneWaiter final : public AsyncWaitHost {
 public:
  void keep(AsyncWaiterPtr waiter) {
    std::lock_guard guard(m_mutex);
    m_waiter = std::move(waiter);
  }
  AsyncWaiterPtr take() {
    std::lock_guard guard(m_mutex);
    // Moved out of the host, so the taker holds the waiter from here on and has to do the waking.
    return std::move(m_waiter);
  }
  bool holds_one() {
    std::lock_guard guard(m_mutex);
    return m_waiter != nullptr;
  }
  void forget(const AsyncWaiter* waiter) override {
    std::lock_guard guard(m_mutex);
    // Compares first, so that a wait which ends drops its own waiter and not another one kept in
    // its place.
    if (m_waiter.get() == waiter) m_waiter.reset();
  }

 private:
  // The parking task stores the waiter while tests poll and take it from other threads.
  std::mutex m_mutex;
  AsyncWaiterPtr m_waiter;
};

// What the parked task saw when it resumed.
struct Resumed {
  WaitStatus status = WaitStatus::closed;
  bool after_the_waker = false;
  bool on_a_runtime_thread = false;
};

struct Scene {
  std::shared_ptr<OneWaiter> host = std::make_shared<OneWaiter>();
  // Set by the waker after its lingering and read by the resumed task, possibly on another thread,
  // hence atomic.
  std::atomic<bool> waker_done{false};
};

asio::awaitable<CrateResult<Resumed>> park_on(std::shared_ptr<Scene> scene, std::optional<OneshotSender<bool>> told) {
  // The wait gets the host only as a weak pointer; `scene`, held by this coroutine, keeps the host
  // alive meanwhile.
  std::weak_ptr<AsyncWaitHost> host = scene->host;
  auto wait = park_until_woken(std::move(host), [scene](AsyncWaiterPtr waiter) { scene->host->keep(std::move(waiter)); });
  Resumed resumed;
  resumed.status = co_await std::move(wait);
  // Read straight after resuming: false means the task ran while the waker was still lingering.
  resumed.after_the_waker = scene->waker_done.load();
  resumed.on_a_runtime_thread = RunTime::of_this_thread() != nullptr;
  // Sent before the coroutine ends, so a test can learn of the resumption without joining the
  // task.
  if (told) (void)std::move(*told).send(true);
  co_return resumed;
}

// The parked task of a new scene, started on the runtime.
JoinHandle<Resumed> start_parked(const std::shared_ptr<Scene>& scene, std::optional<OneshotSender<bool>> told = std::nullopt) {
  auto parked = ref_base_run_time_10()->spawn_unrecorded(park_on(scene, std::move(told)));
  EXPECT_TRUE(parked.has_value());
  // Spawning does not mean parked yet: without this wait a test could take from the host before
  // the waiter was stored.
  EXPECT_TRUE(nimbo_test::eventually([&] { return scene->host->holds_one(); }));
  return std::move(*parked);
}

// Wakes the parked task after the waker, then keeps its own handler busy for a while before it ends.
asio::awaitable<CrateVoid> wake_then_linger(std::shared_ptr<Scene> scene) {
  const auto waiter = scene->host->take();
  if (!waiter) co_return std::unexpected(CrateError::from_str("nobody parked"));
  const bool woken = waiter->wake_after_waker(WaitStatus::ready);
  // Blocks the thread on purpose instead of suspending: the handler must still be running while
  // other workers are free to pick up the woken task.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  scene->waker_done = true;
  // Reported only after the lingering, so waker_done is set whether or not the wake succeeded.
  if (!woken) co_return std::unexpected(CrateError::from_str("wait had ended already"));
  co_return CrateVoid{};
}

Resumed joined(JoinHandle<Resumed>& handle) {
  auto result = handle.blocking_join();
  EXPECT_TRUE(result.has_value());
  // Either the join or the task may have failed. Both give a default Resumed, whose `closed`
  // status then fails the callers' comparison with `ready`.
  if (!result || !result->has_value()) return {};
  return **result;
}

}  // namespace

TEST(AsyncWaiter, WokenAfterTheWakerTheTaskResumesOnceTheWakersHandlerHasEnded) {
  auto scene = std::make_shared<Scene>();
  auto parked = start_parked(scene);
  auto waker = ref_base_run_time_10()->spawn_unrecorded(wake_then_linger(scene));
  ASSERT_TRUE(waker.has_value());
  auto woke = waker->blocking_join();
  ASSERT_TRUE(woke.has_value());
  EXPECT_TRUE(woke->has_value()) << woke->error();
  const Resumed resumed = joined(parked);
  EXPECT_EQ(resumed.status, WaitStatus::ready);
  EXPECT_TRUE(resumed.on_a_runtime_thread);
  // A plain wake would let another worker resume the task while the waker still lingers.
  EXPECT_TRUE(resumed.after_the_waker);
}

TEST(AsyncWaiter, WokenAfterTheWakerFromInsideTheBridgeTheTaskIsNotHeldBack) {
  auto scene = std::make_shared<Scene>();
  auto [told_sender, told_receiver] = oneshot_channel<bool>();
  auto parked = start_parked(scene, std::move(told_sender));
  // A worker blocks in the bridge until the woken task has run: it must not wait for the end of
  // its own handler.
  auto bridged = [](std::shared_ptr<Scene> scene, OneshotReceiver<bool> told) -> asio::awaitable<CrateResult<bool>> {
    // Runs under block_on, on a worker whose own handler cannot end before this coroutine does. A
    // wake put off until that end would leave both waiting for each other.
    auto inner = [](std::shared_ptr<Scene> scene, OneshotReceiver<bool> told) -> asio::awaitable<CrateResult<bool>> {
      scene->host->take()->wake_after_waker(WaitStatus::ready);
      auto heard = told.recv();
      auto limit = CrossedAsyncSleep::from_duration(std::chrono::seconds(5));
      // The first to finish decides: index 0 is the task's signal, index 1 the five-second limit,
      // so a wake held back gives false instead of a hang.
      auto first = co_await (std::move(heard) || std::move(limit));
      co_return first.index() == 0;
    };
    // Unlike co_await, block_on keeps this worker's thread occupied until `inner` has finished.
    co_return block_on(inner(std::move(scene), std::move(told)));
  };
  auto worker = ref_base_run_time_10()->spawn_unrecorded(bridged(scene, std::move(told_receiver)));
  ASSERT_TRUE(worker.has_value());
  auto ran = worker->blocking_join();
  ASSERT_TRUE(ran.has_value());
  ASSERT_TRUE(ran->has_value()) << ran->error();
  // The two checks above cover the join and the task's result; this is the bool saying that the
  // signal beat the limit.
  EXPECT_TRUE(**ran);
  EXPECT_EQ(joined(parked).status, WaitStatus::ready);
}

TEST(AsyncWaiter, WokenAfterTheWakerFromOutsideTheRuntimeItIsAPlainWake) {
  auto scene = std::make_shared<Scene>();
  auto parked = start_parked(scene);
  // The test's thread is running no runtime handler whose end could be waited for, so the wake has
  // to take effect without one.
  EXPECT_TRUE(scene->host->take()->wake_after_waker(WaitStatus::ready));
  const Resumed resumed = joined(parked);
  EXPECT_EQ(resumed.status, WaitStatus::ready);
  // Though woken from a foreign thread, the task must resume on one of the runtime's own.
  EXPECT_TRUE(resumed.on_a_runtime_thread);
}
