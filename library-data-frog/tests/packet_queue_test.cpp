// The send queue's removal of picked packets: order and accounting of what stays, the half-written
// oldest packet, and the writers waiting for room.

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
using namespace std::chrono_literals;

const bool environment_installed = hub_test::install_hub_test_environment();

PacketBytes bytes_of(const std::string& text) { return PacketBytes{text, nullptr}; }

// The queue's packets, oldest first, as their texts (taken out of it).
std::vector<std::string> drained(PacketQueue& queue) {
  std::vector<std::string> texts;
  while (auto oldest = queue.drop_oldest()) texts.push_back(oldest->packet->joined());
  return texts;
}

boost::asio::awaitable<crossed_shared_zoviviroz::crossed_error_system::CrateResult<PacketQueue::Room>> room_of(
    std::shared_ptr<PacketQueue> queue) {
  auto waiting = queue->wait_for_room(1h, [] { return true; });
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
    const QueueBudget budget = std::make_shared<std::atomic<std::size_t>>(0);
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

}  // namespace
