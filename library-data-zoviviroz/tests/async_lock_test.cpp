/*
 * Tests AsyncRwLock with runtime tasks and plain threads: shared reading, the order in which
 * queued waiters get in, cancelling a queued writer, and guards that outlive the lock object. The
 * write_after and read_after coroutines take the lock, note their name in a Journal and sleep
 * while holding it, so a breach of order shows in the journal. Where arrival order matters, a test
 * holds the lock itself and polls the number of waiters before going on, instead of relying on
 * timing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_rw_lock.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "support/run_time_support.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_run_time;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;

// Set up during static initialization, so that the temporary data root is in place ahead of the
// tests.
const std::string& data_root = nimbo_test::use_temporary_data_root();

// The order in which tasks got the lock, kept thread-safe.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard guard(mutex);
    entries.push_back(std::move(entry));
  }
  // Copies under the mutex, so the caller can inspect the entries while tasks still add more.
  std::vector<std::string> copy() {
    std::lock_guard guard(mutex);
    return entries;
  }
};

using Lock = AsyncRwLock<std::vector<int>>;

// The shared pointers are taken by value: the coroutine frame then keeps lock and journal alive
// while it is suspended.
asio::awaitable<CrateVoid> write_after(std::shared_ptr<Lock> lock, std::shared_ptr<Journal> journal, std::string name) {
  auto take = lock->write();
  auto guard = co_await std::move(take);
  if (!guard) co_return std::unexpected(CrateError::from_str("write cancelled"));
  // Noted before the push, so the pushed number is this writer's own place, counted from 1: the
  // first task to get in pushes 1, the fourth 4.
  journal->add(name);
  (*guard)->push_back(static_cast<int>(journal->copy().size()));
  // The guard lives in the coroutine frame, so the lock stays held through this sleep and a task
  // let in too early has time to show.
  co_await CrossedAsyncSleep::from_micro_sec(10'000);
  co_return CrateVoid{};
}

asio::awaitable<CrateVoid> read_after(std::shared_ptr<Lock> lock, std::shared_ptr<Journal> journal, std::string name) {
  auto take = lock->read();
  auto guard = co_await std::move(take);
  if (!guard) co_return std::unexpected(CrateError::from_str("read cancelled"));
  journal->add(name);
  co_await CrossedAsyncSleep::from_micro_sec(10'000);
  co_return CrateVoid{};
}

// Readers holding the lock at once, at most. Each holds it until every reader is inside, or,
// should the lock keep them apart, until a limit against a hang.
asio::awaitable<CrateVoid> count_readers(std::shared_ptr<Lock> lock, std::shared_ptr<std::atomic<int>> inside,
                                         std::shared_ptr<std::atomic<int>> most, int readers) {
  auto take = lock->read();
  auto guard = co_await std::move(take);
  if (!guard) co_return std::unexpected(CrateError::from_str("read cancelled"));
  const int now = ++*inside;
  int seen = most->load();
  // Raises the shared maximum without losing a concurrent update: a failed exchange reloads
  // `seen`, and the loop ends once another reader has stored a value at least as large.
  while (now > seen && !most->compare_exchange_weak(seen, now)) {
  }
  // Up to 5,000 sleeps of 1 ms, so about five seconds before giving up. It watches `most`, which
  // never falls, and not `inside`, which drops as soon as the first reader leaves.
  for (int round = 0; most->load() < readers && round < 5'000; ++round) co_await CrossedAsyncSleep::from_micro_sec(1'000);
  --*inside;
  co_return CrateVoid{};
}

// Waits until the lock has that many waiters queued.
void await_waiting(const Lock& lock, std::size_t count) {
  // A failed ASSERT ends only this helper; the calling test goes on with the failure recorded.
  ASSERT_TRUE(nimbo_test::eventually([&] { return lock.waiting() == count; })) << lock.waiting() << " waiting";
}

void join_all(std::vector<JoinHandle<void>>& handles) {
  for (auto& handle : handles) {
    auto joined = handle.blocking_join();
    ASSERT_TRUE(joined.has_value());
    // The outer result tells whether the join worked, this inner one whether the task itself did.
    EXPECT_TRUE(joined->has_value()) << joined->error();
  }
}

}  // namespace

TEST(AsyncRwLock, ReadersHoldTheLockTogether) {
  auto lock = std::make_shared<Lock>();
  auto inside = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  std::vector<JoinHandle<void>> handles;
  constexpr int readers = 5;
  for (int reader = 0; reader < readers; ++reader) {
    auto handle = ref_base_run_time_10()->spawn_unrecorded(count_readers(lock, inside, most, readers));
    ASSERT_TRUE(handle.has_value());
    handles.push_back(std::move(*handle));
  }
  join_all(handles);
  // Reaches 5 only if all readers were inside at once; a lock that admitted them singly would
  // leave 1.
  EXPECT_EQ(most->load(), readers);
}

TEST(AsyncRwLock, WaitersAreServedInArrivalOrderAndWritersAlone) {
  auto lock = std::make_shared<Lock>();
  auto journal = std::make_shared<Journal>();
  // Held by the test so that all five arrivals have to queue and none can enter the journal before
  // the reset.
  auto held = lock->try_write();
  ASSERT_TRUE(held.has_value());
  std::vector<JoinHandle<void>> handles;
  const std::vector<std::pair<std::string, bool>> arrivals = {
      {"write-1", true}, {"read-1", false}, {"read-2", false}, {"write-2", true}, {"read-3", false}};
  for (const auto& [name, exclusive] : arrivals) {
    auto future = exclusive ? write_after(lock, journal, name) : read_after(lock, journal, name);
    auto handle = ref_base_run_time_10()->spawn_unrecorded(std::move(future));
    ASSERT_TRUE(handle.has_value());
    handles.push_back(std::move(*handle));
    // Each waiter queues before the next arrives.
    await_waiting(*lock, handles.size());
  }
  EXPECT_TRUE(journal->copy().empty());
  held.reset();
  join_all(handles);
  const auto order = journal->copy();
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], "write-1");
  // These two readers share the lock, so their order between themselves is not fixed.
  EXPECT_THAT(std::vector<std::string>(order.begin() + 1, order.begin() + 3), testing::UnorderedElementsAre("read-1", "read-2"));
  EXPECT_EQ(order[3], "write-2");
  EXPECT_EQ(order[4], "read-3");
  // write-1 got in first and pushed 1; write-2 followed it and two readers, so it pushed 4.
  // Readers push nothing.
  EXPECT_EQ(*lock->blocking_read(), (std::vector<int>{1, 4}));
}

TEST(AsyncRwLock, CancelledWriterLetsTheReadersBehindItIn) {
  auto lock = std::make_shared<Lock>();
  auto reading = lock->try_read();
  ASSERT_TRUE(reading.has_value());
  auto journal = std::make_shared<Journal>();
  auto [sender, receiver] = oneshot_channel<bool>();
  asio::cancellation_signal cancel;
  auto executor = ConstRunTimeNative::executor();
  ASSERT_TRUE(executor.has_value());
  // The coroutine and the emit below share one strand, because a cancellation signal must not be
  // emitted while another thread is using its slot.
  auto strand = asio::make_strand(*executor);
  // The completion handler sends true when the write ended in an error, which tells the blocked
  // test thread that the cancellation took effect.
  asio::co_spawn(strand, write_after(lock, journal, "cancelled writer"),
                 asio::bind_cancellation_slot(cancel.slot(), [sender = std::move(sender)](std::exception_ptr, CrateVoid result) mutable {
                   (void)std::move(sender).send(!result.has_value());
                 }));
  await_waiting(*lock, 1);
  // Only a read guard is held, so it is the queued writer that keeps this new reader out.
  EXPECT_FALSE(lock->try_read().has_value());
  asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  const auto cancelled = receiver.blocking_recv();
  EXPECT_TRUE(cancelled.has_value() && *cancelled);
  // With the writer gone from the queue, readers get in again although `reading` is still held.
  EXPECT_TRUE(lock->try_read().has_value());
  reading.reset();
  // The guard from the try_read above was a temporary and is gone, so dropping `reading` must
  // leave the lock entirely free.
  EXPECT_TRUE(lock->try_write().has_value());
  EXPECT_TRUE(journal->copy().empty());
}

TEST(AsyncRwLock, GuardsOutliveTheLockAndThreadsOutsideTheRuntimeMayBlock) {
  auto lock = std::make_unique<Lock>(std::vector<int>{3});
  auto guard = lock->blocking_write();
  guard->push_back(4);
  std::thread other([&lock] { EXPECT_EQ(*lock->blocking_read(), (std::vector<int>{3, 4})); });
  await_waiting(*lock, 1);
  {
    // Moving the guard into this scope releases the lock at its closing brace, which lets the
    // waiting thread read.
    auto released = std::move(guard);
  }
  other.join();
  auto reader = lock->blocking_read();
  // Destroys the lock object while `reader` still refers to its value, so the guard has to keep
  // that value alive by itself.
  lock.reset();
  EXPECT_EQ(*reader, (std::vector<int>{3, 4}));
}
