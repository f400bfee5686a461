// The collector's single scheduler: packets taken in the order the connection handed them over,
// each packet task started only after the one before has begun, processings that overlap, and
// the end of the scheduler when its queue closes.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export_apply_register_received.hpp"
#include "support/hub_test_support.hpp"

namespace {

namespace collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
namespace run_time = crossed_shared_zoviviroz::crossed_system_run_time;
using collector::CollectorPacketScheduler;
using collector::CrateVoid;
using collector::ReceiveClosure;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::DataStreamPacketClientSide;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::SharedCommand;
using namespace std::chrono_literals;

const bool environment_installed = hub_test::install_hub_test_environment();

// A processing that records its start and end and holds in between until released.
struct HeldProcessing {
  std::mutex mutex;
  std::vector<std::string> started;
  std::vector<std::string> finished;
  std::map<std::string, run_time::OneshotReceiver<bool>> gates;
  std::map<std::string, run_time::OneshotSender<bool>> releases;

  void prepare(const std::string& name) {
    auto [sender, receiver] = run_time::oneshot_channel<bool>();
    std::lock_guard guard(mutex);
    gates.emplace(name, std::move(receiver));
    releases.emplace(name, std::move(sender));
  }
  void release(const std::string& name) {
    std::lock_guard guard(mutex);
    (void)std::move(releases.at(name)).send(true);
  }
  std::vector<std::string> started_now() {
    std::lock_guard guard(mutex);
    return started;
  }
  std::vector<std::string> finished_now() {
    std::lock_guard guard(mutex);
    return finished;
  }
};

HeldProcessing& held() {
  static HeldProcessing* const kept = new HeldProcessing();
  return *kept;
}

boost::asio::awaitable<CrateVoid> held_processing(DataStreamPacketClientSide packet) {
  const std::string name = packet.meta.context_id;
  std::optional<run_time::OneshotReceiver<bool>> gate;
  {
    std::lock_guard guard(held().mutex);
    held().started.push_back(name);
    gate.emplace(std::move(held().gates.at(name)));
  }
  auto opened = gate->recv();
  co_await std::move(opened);
  std::lock_guard guard(held().mutex);
  held().finished.push_back(name);
  co_return CrateVoid{};
}

DataStreamPacketClientSide packet_named(const std::string& name) {
  DataStreamPacketClientSide packet;
  packet.meta.context_id = name;
  packet.packet_content_message = SharedCommand(hub_test::text_command(name));
  return packet;
}

ReceiveClosure held_closure() { return ReceiveClosure([](DataStreamPacketClientSide packet) { return held_processing(std::move(packet)); }); }

boost::asio::awaitable<CrateVoid> flag_end(boost::asio::awaitable<CrateVoid> task, std::shared_ptr<std::atomic<bool>> ended) {
  auto result = co_await std::move(task);
  ended->store(true);
  co_return result;
}

TEST(CollectorScheduler, QueuedPacketsAllStartBeforeAnyEndsAndTheirProcessingsOverlap) {
  auto scheduler = std::make_optional(CollectorPacketScheduler::with_processing(held_closure()));
  const std::vector<std::string> names{"first", "second", "third"};
  // The closure queues at the call: the futures it returns are ready and may be awaited in any order.
  std::vector<boost::asio::awaitable<CrateVoid>> queued;
  for (const auto& name : names) {
    held().prepare(name);
    queued.push_back(scheduler->queueing_closure(packet_named(name)));
  }
  for (auto future = queued.rbegin(); future != queued.rend(); ++future) {
    EXPECT_TRUE(run_time::block_on(std::move(*future)).has_value());
  }

  auto ended = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(run_time::ConstRunTimeNative::spawn_future_result(flag_end(std::move(scheduler->scheduler_task), ended)).has_value());
  ASSERT_TRUE(hub_test::eventually([&] { return held().started_now().size() == names.size(); }, 10s));
  // A packet's task signals before it processes, so the processings themselves may begin in any order.
  EXPECT_THAT(held().started_now(), ::testing::UnorderedElementsAreArray(names));
  EXPECT_TRUE(held().finished_now().empty());

  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    held().release(*name);
    ASSERT_TRUE(hub_test::eventually([&] { return !held().finished_now().empty() && held().finished_now().back() == *name; }, 10s));
  }
  EXPECT_EQ(held().finished_now(), (std::vector<std::string>{"third", "second", "first"}));

  // The queue closes with its last queueing closure; the scheduler then ends.
  EXPECT_FALSE(ended->load());
  scheduler.reset();
  EXPECT_TRUE(hub_test::eventually([&] { return ended->load(); }, 10s));
}

TEST(CollectorScheduler, APacketForAGoneSchedulerIsRefused) {
  auto scheduler = CollectorPacketScheduler::with_processing(held_closure());
  { auto never_run = std::move(scheduler.scheduler_task); }
  const auto refused = run_time::block_on(scheduler.queueing_closure(packet_named("nobody takes it")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("web_socket_export_apply_register_received.cpp:"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().to_string().find("packet send error: "), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().to_string().find("nobody takes it"), std::string::npos) << refused.error();
}

}  // namespace
