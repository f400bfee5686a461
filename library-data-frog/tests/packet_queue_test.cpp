// The send queue's removal of picked packets: order and accounting of what stays, the half-written
// oldest packet; the room packets find within the queue's and its family's limits, and the writers
// waiting for room.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_queue.hpp"
#include "support/hub_test_support.hpp"

namespace {

using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::PacketBytes;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::PacketQueue;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::QueueBudget;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::QueueFamilyBytes;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::RoomHold;
using namespace std::chrono_literals;

const bool environment_installed = hub_test::install_hub_test_environment();

PacketBytes bytes_of(const std::string& text) { return PacketBytes{text, nullptr}; }

// The queue's packets, oldest first, as their texts (taken out of it).
std::vector<std::string> drained(PacketQueue& queue) {
  std::vector<std::string> texts;
  while (auto oldest = queue.drop_oldest()) texts.push_back(oldest->packet->joined());
  return texts;
}

// Waits for room for a packet of `bytes` until `until`, an hour at most by default: only a wake-up
// ends it in time.
boost::asio::awaitable<crossed_shared_zoviviroz::crossed_error_system::CrateResult<PacketQueue::Room>> room_of(
    std::shared_ptr<PacketQueue> queue, std::size_t bytes = 4,
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + 1h) {
  auto waiting = queue->wait_for_room(bytes, until);
  co_return co_await std::move(waiting);
}

TEST(PacketQueue, DropIfTakesOutThePickedPacketsTheHalfWrittenOldestIncludedAndKeepsTheRestInOrder) {
  struct Case {
    const char* name;
    std::set<std::string> doomed;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases{
      {"the oldest and one behind it", {"a", "ccc"}, {"bb", "dddd", "eeeee"}},
      {"none", {}, {"a", "bb", "ccc", "dddd", "eeeee"}},
      {"every one", {"a", "bb", "ccc", "dddd", "eeeee"}, {}},
      {"the newest", {"eeeee"}, {"a", "bb", "ccc", "dddd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QueueBudget budget = QueueFamilyBytes::make();
    const auto queue = PacketQueue::make(1000, budget);
    for (const std::string text : {"a", "bb", "ccc", "dddd", "eeeee"}) queue->push(bytes_of(text));
    // The writer has the oldest in hand, unsent.
    const auto head = queue->peek_now();
    ASSERT_TRUE(head.has_value());

    const auto dropped = queue->drop_if([&](const PacketQueue::Queued& queued) { return c.doomed.contains(queued.packet->joined()); });
    std::size_t kept_bytes = 0;
    for (const auto& text : c.kept) kept_bytes += text.size();
    EXPECT_EQ(dropped.packets, c.doomed.size());
    EXPECT_EQ(dropped.bytes, 15 - kept_bytes);
    EXPECT_EQ(queue->size(), c.kept.size());
    EXPECT_EQ(queue->bytes(), kept_bytes);
    EXPECT_EQ(budget->load(), kept_bytes);
    // The writer's commit of a packet taken out removes nothing else.
    EXPECT_EQ(queue->commit(head->serial), !c.doomed.contains("a"));
    if (!c.doomed.contains("a")) kept_bytes -= 1;
    EXPECT_EQ(budget->load(), kept_bytes);
    std::vector<std::string> left = c.kept;
    if (!c.doomed.contains("a")) left.erase(left.begin());
    EXPECT_EQ(drained(*queue), left);
    EXPECT_EQ(budget->load(), 0U);
  }
}

TEST(PacketQueue, APushGivesTheSerialDropIfPicksBy) {
  const auto queue = PacketQueue::make(1000);
  hub_test::ProtoPacketData packet;
  packet.set_context_id("first");
  const std::uint64_t first = queue->push_with_serial(packet);
  packet.set_context_id("second");
  const std::uint64_t second = queue->push_with_serial(packet);
  EXPECT_LT(first, second);
  EXPECT_EQ(queue->oldest_serial(), first);
  EXPECT_EQ(queue->drop_if([&](const PacketQueue::Queued& queued) { return queued.serial == first; }).packets, 1U);
  const auto left = queue->peek_now();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->serial, second);
  hub_test::ProtoPacketData decoded;
  ASSERT_TRUE(decoded.ParsePartialFromString(left->packet->joined()));
  EXPECT_EQ(decoded.context_id(), "second");
}

TEST(PacketQueue, AWriterWaitingForRoomGoesOnOnceDropIfMadeIt) {
  const auto queue = PacketQueue::make(10);
  for (const std::string text : {"aaaa", "bbbb", "cccc", "dddd"}) queue->push_keeping_all(bytes_of(text));
  ASSERT_TRUE(queue->over_limit());
  // Its patience is an hour: only a wake-up (or room before it waits) ends the wait in time.
  auto waiting = std::async(std::launch::async, [queue] { return crossed_shared_zoviviroz::crossed_system_run_time::block_on(room_of(queue)); });
  // Down to 12 bytes: still more than half the limit.
  queue->drop_if([](const PacketQueue::Queued& queued) { return queued.packet->joined() == "bbbb"; });
  EXPECT_EQ(queue->bytes(), 12U);
  queue->drop_if([](const PacketQueue::Queued& queued) { return queued.packet->joined() != "cccc"; });
  EXPECT_EQ(queue->bytes(), 4U);
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  const auto room = waiting.get();
  ASSERT_TRUE(room.has_value()) << room.error();
  EXPECT_EQ(*room, PacketQueue::Room::made);
  EXPECT_EQ(drained(*queue), std::vector<std::string>{"cccc"});
}

TEST(PacketQueue, APacketOrRoomForItIsTakenWithinTheLimitsOfTheQueueAndItsFamily) {
  using Fit = PacketQueue::Fit;
  struct Case {
    const char* name;
    // Bytes already queued in the queue and in another queue of its family, room held in it.
    std::size_t queued;
    std::size_t elsewhere;
    std::size_t held;
    std::size_t packet;
    Fit fit;
  };
  // A queue of 100 bytes in a family of 300.
  const std::vector<Case> cases{
      {"an empty queue takes a packet larger than its limit", 0, 0, 0, 150, Fit::taken},
      {"up to the limit", 60, 0, 0, 40, Fit::taken},
      {"past the limit", 60, 0, 0, 41, Fit::queue_full},
      {"room held counts", 30, 0, 30, 41, Fit::queue_full},
      {"past the family's limit", 20, 250, 0, 40, Fit::family_full},
      {"an empty family takes a packet larger than its limit", 0, 0, 0, 350, Fit::taken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QueueBudget budget = QueueFamilyBytes::make();
    const auto queue = PacketQueue::make(100, budget);
    const auto other = PacketQueue::make(1000, budget);
    if (c.queued != 0) queue->push(bytes_of(std::string(c.queued, 'q')));
    if (c.elsewhere != 0) other->push(bytes_of(std::string(c.elsewhere, 'e')));
    RoomHold held;
    if (c.held != 0) ASSERT_EQ(queue->hold_room(c.held, 300, held), Fit::taken);
    const std::size_t before = budget->load();
    // Room for it and the packet itself fare alike.
    RoomHold hold;
    EXPECT_EQ(queue->hold_room(c.packet, 300, hold), c.fit);
    EXPECT_EQ(budget->load(), before + (c.fit == Fit::taken ? c.packet : 0));
    hold.release();
    EXPECT_EQ(budget->load(), before);
    auto packet = bytes_of(std::string(c.packet, 'p'));
    EXPECT_EQ(queue->push_within_limits(packet, 300), c.fit);
    // A packet that found no room stays with the caller.
    EXPECT_EQ(packet.size(), c.fit == Fit::taken ? 0u : c.packet);
    EXPECT_EQ(queue->bytes(), c.queued + (c.fit == Fit::taken ? c.packet : 0));
  }
}

TEST(PacketQueue, WhileAWriterWaitsForRoomNewcomersWaitTooUntilTheQueueIsDownToHalf) {
  using Fit = PacketQueue::Fit;
  const auto queue = PacketQueue::make(100, QueueFamilyBytes::make());
  queue->push(bytes_of(std::string(70, 'a')));
  auto refused = bytes_of(std::string(40, 'b'));
  ASSERT_EQ(queue->push_within_limits(refused, 1000), Fit::queue_full);
  ASSERT_TRUE(queue->full_since().has_value());
  // Would fit, but a writer waits: it goes first once there is room.
  auto newcomer = bytes_of(std::string(10, 'c'));
  EXPECT_EQ(queue->push_within_limits(newcomer, 1000), Fit::queue_full);
  queue->push(bytes_of(std::string(30, 'd')));
  // Down to half: the queue takes packets again.
  ASSERT_TRUE(queue->drop_oldest().has_value());
  EXPECT_FALSE(queue->full_since().has_value());
  EXPECT_EQ(queue->push_within_limits(refused, 1000), Fit::taken);
  EXPECT_EQ(queue->push_within_limits(newcomer, 1000), Fit::taken);
}

TEST(PacketQueue, AWriterOfALargePacketWaitsUntilTheQueueIsLowEnoughForIt) {
  using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
  struct Case {
    const char* name;
    std::size_t packet;
    // What the queue holds when the writer goes on.
    std::size_t low_enough;
  };
  const std::vector<Case> cases{
      {"up to half the limit", 30, 50},
      {"more than half", 80, 20},
      {"more than the limit", 150, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto queue = PacketQueue::make(100);
    for (int index = 0; index < 10; ++index) queue->push(bytes_of(std::string(10, static_cast<char>('a' + index))));
    const std::size_t packet = c.packet;
    auto waiting = std::async(std::launch::async, [queue, packet] { return block_on(room_of(queue, packet)); });
    // Taken out one at a time; at each level a writer whose time is up finds whether it may go on.
    const auto room_now = [&] {
      return block_on(room_of(queue, packet, std::chrono::steady_clock::now())).value_or(PacketQueue::Room::cancelled);
    };
    while (queue->bytes() > c.low_enough) {
      EXPECT_EQ(room_now(), PacketQueue::Room::stalled) << queue->bytes();
      queue->drop_oldest();
    }
    EXPECT_EQ(room_now(), PacketQueue::Room::made);
    // The writer that waited all along is woken by the drop that made its room.
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    const auto room = waiting.get();
    ASSERT_TRUE(room.has_value()) << room.error();
    EXPECT_EQ(*room, PacketQueue::Room::made);
  }
}

}  // namespace
