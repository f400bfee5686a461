// The collector's single scheduler: packets taken in the order the connection handed them over,
// each packet task started only after the one before has begun (as the scheduler's start observer
// tells it), processings that overlap, and the end of the scheduler when its queue closes.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
using collector::PacketStartObserver;
using collector::ReceiveClosure;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::CommandDataToTarget;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::DataStreamPacketClientSide;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::SharedCommand;
using namespace std::chrono_literals;

// Set up together with the program's static objects, so the hub environment is in place before a
// test body runs.
const bool environment_installed = hub_test::install_hub_test_environment();

// A processing that records its start and end and holds in between until released.
struct HeldProcessing {
  // Guards both lists and both maps: processings touch them from the run time's threads while the
  // test thread prepares, releases and reads.
  std::mutex mutex;
  std::vector<std::string> started;
  std::vector<std::string> finished;
  // Keyed by packet name. The receiver is moved out when its processing starts, so an entry serves
  // one processing only.
  std::map<std::string, run_time::OneshotReceiver<bool>> gates;
  std::map<std::string, run_time::OneshotSender<bool>> releases;

  // Must run before the packet of that name is processed, because held_processing looks its gate
  // up with at(), which throws for an unknown name. Prepare a name once: emplace keeps the
  // existing entry when the key is already there.
  void prepare(const std::string& name) {
    auto [sender, receiver] = run_time::oneshot_channel<bool>();
    std::lock_guard guard(mutex);
    gates.emplace(name, std::move(receiver));
    releases.emplace(name, std::move(sender));
  }
  // Opens the gate that held_processing awaits. The send consumes the sender, so a name can be
  // released once, and an unprepared name throws out of at().
  void release(const std::string& name) {
    std::lock_guard guard(mutex);
    (void)std::move(releases.at(name)).send(true);
  }
  // Returns a copy made under the lock, so a test can compare it while processings go on
  // recording.
  std::vector<std::string> started_now() {
    std::lock_guard guard(mutex);
    return started;
  }
  std::vector<std::string> finished_now() {
    std::lock_guard guard(mutex);
    return finished;
  }
};

// Both arguments are taken by value because the coroutine frame must own them: it stays suspended
// at the gate long after the call that made it has returned.
boost::asio::awaitable<CrateVoid> held_processing(std::shared_ptr<HeldProcessing> held, DataStreamPacketClientSide packet) {
  const std::string name = packet.meta.context_id;
  // The receiver is moved into this frame under the lock and awaited outside it. Holding the mutex
  // across the co_await would block release(), which needs the same mutex to open the gate.
  std::optional<run_time::OneshotReceiver<bool>> gate;
  {
    std::lock_guard guard(held->mutex);
    held->started.push_back(name);
    gate.emplace(std::move(held->gates.at(name)));
  }
  auto opened = gate->recv();
  co_await std::move(opened);
  std::lock_guard guard(held->mutex);
  held->finished.push_back(name);
  co_return CrateVoid{};
}

// The name goes into the context id, which the records below use as their key, and into the text
// command.
DataStreamPacketClientSide packet_named(const std::string& name) {
  DataStreamPacketClientSide packet;
  packet.meta.context_id = name;
  packet.packet_content_message = SharedCommand(hub_test::text_command(name));
  return packet;
}

ReceiveClosure held_closure(std::shared_ptr<HeldProcessing> held) {
  return ReceiveClosure([held](DataStreamPacketClientSide packet) { return held_processing(held, std::move(packet)); });
}

// Passes the task's result through and sets the flag only after the task has returned. The flag is
// shared because this coroutine can outlive a test body that a failed ASSERT ends early.
boost::asio::awaitable<CrateVoid> flag_end(boost::asio::awaitable<CrateVoid> task, std::shared_ptr<std::atomic<bool>> ended) {
  auto result = co_await std::move(task);
  ended->store(true);
  co_return result;
}

// The gates make overlap visible: no processing can finish before its release, so three starts
// with no finish mean that three are under way at once. Releasing them in reverse then shows that
// finishing does not depend on the order of arrival.
TEST(CollectorScheduler, QueuedPacketsAllStartBeforeAnyEndsAndTheirProcessingsOverlap) {
  auto held = std::make_shared<HeldProcessing>();
  // Held in an optional so that the test can destroy the queueing closure, and with it close the
  // queue, at a moment it chooses.
  auto scheduler = std::make_optional(CollectorPacketScheduler::with_processing(held_closure(held)));
  const std::vector<std::string> names{"first", "second", "third"};
  // The closure queues at the call: the futures it returns are ready and may be awaited in any order.
  std::vector<boost::asio::awaitable<CrateVoid>> queued;
  for (const auto& name : names) {
    held->prepare(name);
    queued.push_back(scheduler->queueing_closure(packet_named(name)));
  }
  for (auto future = queued.rbegin(); future != queued.rend(); ++future) {
    EXPECT_TRUE(run_time::block_on(std::move(*future)).has_value());
  }

  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Only the task is moved out. The queueing closure stays in the scheduler object and keeps the
  // queue open until the reset below.
  ASSERT_TRUE(run_time::ConstRunTimeNative::spawn_future_result(flag_end(std::move(scheduler->scheduler_task), ended)).has_value());
  ASSERT_TRUE(hub_test::eventually([&] { return held->started_now().size() == names.size(); }, 10s));
  // A packet's task signals before it processes, so the processings themselves may begin in any order.
  EXPECT_THAT(held->started_now(), ::testing::UnorderedElementsAreArray(names));
  EXPECT_TRUE(held->finished_now().empty());

  // Each release waits for its own finish before the next gate opens; without that wait two
  // processings could race to the finished list and the expected order would not be certain.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    held->release(*name);
    ASSERT_TRUE(hub_test::eventually([&] { return !held->finished_now().empty() && held->finished_now().back() == *name; }, 10s));
  }
  EXPECT_EQ(held->finished_now(), (std::vector<std::string>{"third", "second", "first"}));

  // The queue closes with its last queueing closure; the scheduler then ends.
  EXPECT_FALSE(ended->load());
  scheduler.reset();
  EXPECT_TRUE(hub_test::eventually([&] { return ended->load(); }, 10s));
}

// The packet starts as the scheduler's observer tells them, and whether two calls ever overlapped.
struct StartRecord {
  // Guards the list of starts only; the counters beside it are atomic.
  std::mutex mutex;
  std::vector<std::string> starts;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<std::size_t> processed{0};

  // fetch_add returns the count before the call: 0 for a lone caller, 1 for one that enters while
  // another is inside, which sets the flag for good. The count is raised before the mutex is
  // taken, since the mutex would otherwise make callers queue up and hide an overlap.
  void note(const DataStreamPacketClientSide& packet) {
    if (inside.fetch_add(1) != 0) overlapped.store(true);
    {
      std::lock_guard guard(mutex);
      // Spelled exactly as Arrivals::queue spells its entries, for example "sender-1 sender-1#7",
      // because the test compares the two lists item by item.
      starts.push_back(packet.meta.self_device_id.client_id() + " " + packet.meta.context_id);
    }
    inside.fetch_sub(1);
  }
  std::size_t start_count() {
    std::lock_guard guard(mutex);
    return starts.size();
  }
};

// Ends without waiting for anything. It is counted apart from the starts because a packet's
// processing may run later than the start the observer reports.
boost::asio::awaitable<CrateVoid> count_processing(std::shared_ptr<StartRecord> record) {
  record->processed.fetch_add(1);
  co_return CrateVoid{};
}

// The order in which the packets reached the queue; a push and its note happen under one lock, so
// senders on several threads still leave one known order.
struct Arrivals {
  std::mutex mutex;
  std::vector<std::string> order;

  // The note is taken before the packet is moved into the closure, and the lock is held until the
  // send has completed, so no other sender can slip in between the note and the push.
  void queue(const ReceiveClosure& closure, const std::string& sender, std::size_t sequence) {
    DataStreamPacketClientSide packet = packet_named(sender + "#" + std::to_string(sequence));
    packet.meta.self_device_id = hub_test::identity(hub_test::render_type, sender);
    std::lock_guard guard(mutex);
    order.push_back(sender + " " + packet.meta.context_id);
    EXPECT_TRUE(run_time::block_on(closure(std::move(packet))).has_value());
  }
};

struct StartOrderCase {
  const char* name;
  std::size_t senders;
  std::size_t packets_per_sender;
  // Chooses whether the scheduler finds a full queue when it starts or receives packets while it
  // runs.
  bool queued_before_the_scheduler_runs;
  bool each_sender_on_its_own_thread;
};

// The first three cases queue 300 packets each, the last one 4 * 100 = 400.
const StartOrderCase start_order_cases[] = {
    {"one sender, queued before the scheduler runs", 1, 300, true, false},
    {"one sender, while the scheduler runs", 1, 300, false, false},
    {"three senders taking turns, queued before the scheduler runs", 3, 100, true, false},
    {"four senders on threads of their own, while the scheduler runs", 4, 100, false, true},
};

// Without threads the senders alternate within each sequence number: sender-0#0, sender-1#0,
// sender-2#0, then sender-0#1.
void queue_all(const StartOrderCase& scenario, const ReceiveClosure& closure, Arrivals& arrivals) {
  auto sender_name = [](std::size_t index) { return "sender-" + std::to_string(index); };
  if (!scenario.each_sender_on_its_own_thread) {
    for (std::size_t sequence = 0; sequence < scenario.packets_per_sender; ++sequence) {
      for (std::size_t index = 0; index < scenario.senders; ++index) arrivals.queue(closure, sender_name(index), sequence);
    }
    return;
  }
  // The vector's destruction joins the threads, so the references they capture stay valid and the
  // whole load is queued when this function returns.
  std::vector<std::jthread> senders;
  for (std::size_t index = 0; index < scenario.senders; ++index) {
    // The index is copied because the loop variable changes while the thread runs.
    senders.emplace_back([&, index] {
      for (std::size_t sequence = 0; sequence < scenario.packets_per_sender; ++sequence) {
        arrivals.queue(closure, sender_name(index), sequence);
      }
    });
  }
}

TEST(CollectorScheduler, PacketTasksStartOneAfterAnotherInArrivalOrder) {
  for (const auto& scenario : start_order_cases) {
    SCOPED_TRACE(scenario.name);
    auto record = std::make_shared<StartRecord>();
    auto scheduler = std::make_optional(CollectorPacketScheduler::with_processing(
        ReceiveClosure([record](DataStreamPacketClientSide) { return count_processing(record); }),
        PacketStartObserver([record](const DataStreamPacketClientSide& packet) { record->note(packet); })));
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // May be called once per scenario, as it moves the task out. A failed ASSERT leaves only this
    // lambda; the scenario goes on and then fails at its wait for the packets.
    auto run = [&] {
      ASSERT_TRUE(run_time::ConstRunTimeNative::spawn_future_result(flag_end(std::move(scheduler->scheduler_task), ended)).has_value());
    };
    Arrivals arrivals;
    if (!scenario.queued_before_the_scheduler_runs) run();
    queue_all(scenario, scheduler->queueing_closure, arrivals);
    if (scenario.queued_before_the_scheduler_runs) run();

    const std::size_t total = scenario.senders * scenario.packets_per_sender;
    // Waits for both counts, since the last start can be noted before the last processing has run.
    // The list of starts is read without its lock afterwards, which is sound because no further
    // start is due.
    ASSERT_TRUE(hub_test::eventually([&] { return record->start_count() == total && record->processed.load() == total; }, 30s));
    EXPECT_EQ(record->starts, arrivals.order);
    EXPECT_FALSE(record->overlapped.load());

    scheduler.reset();
    ASSERT_TRUE(hub_test::eventually([&] { return ended->load(); }, 10s));
  }
}

// An answer is handed to its request before the next packet starts: two answers to one request are
// taken in the order they came. Requests still overlap.
TEST(CollectorScheduler, AnAnswerIsHandedOverBeforeTheNextPacketStarts) {
  auto held = std::make_shared<HeldProcessing>();
  auto scheduler = std::make_optional(CollectorPacketScheduler::with_processing(held_closure(held)));
  // Starts as a text packet and has its content replaced by a command whose response field is set;
  // the mutable accessor is called for that effect alone. The second packet stays an ordinary text
  // command.
  DataStreamPacketClientSide answer = packet_named("answer");
  CommandDataToTarget answering;
  answering.mutable_to_render_response_data();
  answer.packet_content_message = SharedCommand(std::move(answering));
  for (const auto* name : {"answer", "request after it"}) held->prepare(name);
  EXPECT_TRUE(run_time::block_on(scheduler->queueing_closure(std::move(answer))).has_value());
  EXPECT_TRUE(run_time::block_on(scheduler->queueing_closure(packet_named("request after it"))).has_value());
  auto ended = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(run_time::ConstRunTimeNative::spawn_future_result(flag_end(std::move(scheduler->scheduler_task), ended)).has_value());

  ASSERT_TRUE(hub_test::eventually([&] { return !held->started_now().empty(); }, 10s));
  // The request waits for the answer's hand-over, which its gate holds.
  EXPECT_FALSE(hub_test::eventually([&] { return held->started_now().size() > 1; }, 300ms));
  EXPECT_EQ(held->started_now(), (std::vector<std::string>{"answer"}));
  held->release("answer");
  ASSERT_TRUE(hub_test::eventually([&] { return held->started_now().size() == 2; }, 10s));
  // The request is now held by its own gate, so the answer alone has finished, and it did so
  // before the request was seen to start.
  EXPECT_EQ(held->finished_now(), (std::vector<std::string>{"answer"}));
  held->release("request after it");
  ASSERT_TRUE(hub_test::eventually([&] { return held->finished_now().size() == 2; }, 10s));
  scheduler.reset();
  EXPECT_TRUE(hub_test::eventually([&] { return ended->load(); }, 10s));
}

TEST(CollectorScheduler, APacketForAGoneSchedulerIsRefused) {
  // No gate is prepared, because no processing is expected to run.
  auto scheduler = CollectorPacketScheduler::with_processing(held_closure(std::make_shared<HeldProcessing>()));
  { auto never_run = std::move(scheduler.scheduler_task); }
  // The task was destroyed unrun at the end of the block above, so nothing is left to take the
  // packet. The closure reports that as an error value that names the packet.
  const auto refused = run_time::block_on(scheduler.queueing_closure(packet_named("nobody takes it")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("web_socket_export_apply_register_received.cpp:"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().to_string().find("packet send error: "), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().to_string().find("nobody takes it"), std::string::npos) << refused.error();
}

}  // namespace
