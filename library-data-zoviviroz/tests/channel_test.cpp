/*
 * Checks the one-value and the unbounded channel between threads and coroutines: delivery, closing
 * when one side goes, and receives that are cancelled or time out. Receives run either inside the
 * bridge through receive_one, which also records the thread it resumed on, or with the blocking
 * calls, or on a private context that cancels them. An end of a channel is dropped by moving it
 * into an inner scope, whose closing brace destroys it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/unbounded_channel.hpp"
#include "support/run_time_support.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_run_time;

const std::string& data_root = nimbo_test::use_temporary_data_root();

using Received = std::expected<std::string, RecvError>;

// Runs the awaitable on a context of this thread and cancels it after 20 ms.
template <typename T>
T run_cancelled_after_a_while(asio::awaitable<T> awaitable) {
  // Coroutine, timer and cancellation all run on this thread inside run(), so they need no
  // locking. run() returns once both the coroutine and the timer are finished.
  asio::io_context context(1);
  asio::cancellation_signal cancel;
  std::optional<T> result;
  asio::co_spawn(context, std::move(awaitable),
                 asio::bind_cancellation_slot(cancel.slot(), [&result](std::exception_ptr, T value) { result.emplace(std::move(value)); }));
  asio::steady_timer timer(context, std::chrono::milliseconds(20));
  // Coroutines started with co_spawn react only to terminal cancellation by default, so a weaker
  // kind would not reach the receive.
  timer.async_wait([&cancel](boost::system::error_code) { cancel.emit(asio::cancellation_type::terminal); });
  context.run();
  return std::move(*result);
}

// The value received inside the bridge and the thread it arrived on.
struct Arrival {
  std::expected<std::string, RecvError> value;
  std::thread::id thread;
};

// Holds the receiver by reference, which is sound here because block_on returns only after the
// coroutine has ended. The thread is read after the resumption, which is the point of interest.
template <typename Receiver>
asio::awaitable<CrateResult<Arrival>> receive_one(Receiver& receiver) {
  auto receive = receiver.recv();
  auto value = co_await std::move(receive);
  Arrival arrival{std::move(value), std::this_thread::get_id()};
  co_return arrival;
}

}  // namespace

TEST(OneshotChannel, ValueSentFromAnotherThreadResumesTheReceiverOnItsOwnThread) {
  auto [sender, receiver] = oneshot_channel<std::string>();
  std::thread sending([sender = std::move(sender)]() mutable {
    // The delay lets the receiver suspend first, so the value has to wake it from another thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(std::move(sender).send("hello").has_value());
  });
  auto arrival = block_on(receive_one(receiver));
  sending.join();
  ASSERT_TRUE(arrival.has_value());
  EXPECT_EQ(arrival->value, Received("hello"));
  EXPECT_EQ(arrival->thread, std::this_thread::get_id());
}

TEST(OneshotChannel, EndsOfTheChannelSeeTheOtherSideGo) {
  {
    auto [sender, receiver] = oneshot_channel<std::string>();
    { auto gone = std::move(sender); }
    // The sender went without sending, so both the blocking and the awaited receive report closed,
    // one after the other.
    EXPECT_EQ(receiver.blocking_recv(), std::unexpected(RecvError::closed));
    auto arrival = block_on(receive_one(receiver));
    ASSERT_TRUE(arrival.has_value());
    EXPECT_EQ(arrival->value, std::unexpected(RecvError::closed));
  }
  {
    auto [sender, receiver] = oneshot_channel<std::string>();
    EXPECT_TRUE(sender.is_receiver_alive());
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.is_receiver_alive());
    // With no receiver left, the value comes back as the error, so the caller does not lose it.
    auto sent = std::move(sender).send("back");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), "back");
  }
  {
    auto [sender, receiver] = oneshot_channel<std::string>();
    // try_recv has three outcomes: empty while nothing has been sent, then the value, then closed
    // once the single value is taken.
    EXPECT_FALSE(receiver.try_recv().has_value());
    ASSERT_TRUE(std::move(sender).send("kept").has_value());
    EXPECT_EQ(receiver.try_recv(), std::make_optional(Received("kept")));
    EXPECT_EQ(receiver.try_recv(), std::make_optional(Received(std::unexpected(RecvError::closed))));
  }
}

TEST(OneshotChannel, CancelledReceiveLeavesTheValueForALaterOne) {
  auto [sender, receiver] = oneshot_channel<std::string>();
  // The cancelled receive must neither close the channel nor use up its one value; the later send
  // and receive prove it.
  EXPECT_EQ(run_cancelled_after_a_while(receiver.recv()), std::unexpected(RecvError::cancelled));
  ASSERT_TRUE(std::move(sender).send("late").has_value());
  EXPECT_EQ(receiver.blocking_recv(), Received("late"));
}

TEST(UnboundedChannel, ValuesOfManySendersArriveInOrderThenTheChannelCloses) {
  auto [sender, receiver] = unbounded_channel<std::string>();
  std::vector<std::thread> senders;
  for (int thread = 0; thread < 4; ++thread) {
    // Each thread owns a copy of the sender, which goes away when the thread ends. The original is
    // dropped below, so the channel can close without waiting for the joins.
    senders.emplace_back([copy = sender, thread] {
      for (int index = 0; index < 100; ++index) EXPECT_TRUE(copy.send(std::to_string(thread) + ":" + std::to_string(index)).has_value());
    });
  }
  { auto gone = std::move(sender); }
  // Order is promised per sender only, and the threads may interleave freely. "2:17" splits into
  // thread "2" and index 17, which must equal that thread's next expected index; a new entry
  // starts at 0.
  std::map<std::string, int> next_of_thread;
  int received = 0;
  while (true) {
    auto arrival = block_on(receive_one(receiver));
    ASSERT_TRUE(arrival.has_value());
    // Closed must come only after the queued values are drained; the final count of 4 * 100 = 400
    // would expose an early close.
    if (!arrival->value) {
      EXPECT_EQ(arrival->value.error(), RecvError::closed);
      break;
    }
    const auto colon = arrival->value->find(':');
    const std::string thread = arrival->value->substr(0, colon);
    EXPECT_EQ(std::stoi(arrival->value->substr(colon + 1)), next_of_thread[thread]++);
    EXPECT_EQ(arrival->thread, std::this_thread::get_id());
    ++received;
  }
  for (auto& thread : senders) thread.join();
  EXPECT_EQ(received, 400);
}

TEST(UnboundedChannel, BlockingReceiveAndSendsAfterTheReceiverIsGone) {
  auto [sender, receiver] = unbounded_channel<std::string>();
  // An empty outer result means the time ran out while the channel was still open.
  EXPECT_FALSE(receiver.blocking_recv_for(std::chrono::milliseconds(10)).has_value());
  std::thread later([copy = sender] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)copy.send("from outside");
  });
  EXPECT_EQ(receiver.blocking_recv(), Received("from outside"));
  later.join();
  // The value received above must have left the queue.
  EXPECT_EQ(receiver.queued(), 0u);
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.is_receiver_alive());
  // A send after the receiver is gone hands the text back instead of queueing it.
  auto sent = sender.send("lost");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "lost");
}

TEST(UnboundedChannel, CancelledReceiveKeepsTheChannelUsable) {
  auto [sender, receiver] = unbounded_channel<std::string>();
  // As with the one-value channel, only this receive ends; the same receiver still gets the next
  // value.
  EXPECT_EQ(run_cancelled_after_a_while(receiver.recv()), std::unexpected(RecvError::cancelled));
  ASSERT_TRUE(sender.send("after").has_value());
  EXPECT_EQ(receiver.blocking_recv(), Received("after"));
}

TEST(ChannelTexts, ReceiveFailuresAreNamed) {
  EXPECT_EQ(recv_error_text(RecvError::closed), "channel closed");
  EXPECT_EQ(recv_error_text(RecvError::cancelled), "receive cancelled");
}
