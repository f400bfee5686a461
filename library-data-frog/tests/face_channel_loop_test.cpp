/*
 * Exercises a command channel whose loop runs on one thread and executes bodies posted from
 * others, through both the C functions and the C++ sender. TestLoop allocates the channel and can
 * start its loop on a thread; a posted request then yields a receiver or response handle that is
 * waited on for the body's code or an error. Loop threads are handed to LoopThreads, which joins
 * them after the last test, because a stop request holds for the whole process. The test of
 * stopping therefore runs in a child process. Refusals are checked by return code and by captured
 * log lines, which are cleared before each test.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/face_system/command_main_loop.hpp"
#include "support/bounded_wait.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace nimbo_shared_frog::nimbo_frog_native::face_system;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop;
using namespace std::chrono_literals;

using bounded_wait::wait_limit;
using bounded_wait::within_limit;

std::string ok(std::int32_t code) { return "Ok(" + std::to_string(code) + ")"; }
// Keeps a code apart from a failed reply: a command the loop could not carry out arrives as
// "Ok(-101)", while a reply that did not come reads "Err(...)" with the error's text.
std::string outcome(const CrateResult<std::int32_t>& result) {
  return result ? ok(*result) : "Err(" + result.error().to_string() + ")";
}

// Every loop thread of the program; the stop request at the end ends them all.
class LoopThreads : public ::testing::Environment {
 public:
  // The local static registers the environment on the first call only. GoogleTest takes ownership
  // of it, so it is not deleted here.
  static LoopThreads& instance() {
    static auto* threads = static_cast<LoopThreads*>(::testing::AddGlobalTestEnvironment(new LoopThreads));
    return *threads;
  }
  void add(std::thread thread) {
    std::lock_guard guard(m_lock);
    m_threads.push_back(std::move(thread));
  }
  // The end of the program: stop, then the final wait collects the recorded tasks (the poll task).
  void TearDown() override {
    // The stop must come before the joins, because the loops run until it is requested and a join
    // would otherwise wait without end.
    ProcessStop::request();
    for (auto& thread : m_threads) thread.join();
    EXPECT_TRUE(ConstRunTimeNative::wait_on_future().has_value());
  }

 private:
  std::mutex m_lock;
  std::vector<std::thread> m_threads;
};

// A channel made through the C interface, with its loop running on a thread of its own.
struct TestLoop {
  void* manager = nullptr;
  void* sender = nullptr;
  std::shared_ptr<std::promise<std::thread::id>> loop_id = std::make_shared<std::promise<std::thread::id>>();
  // Taken from the promise declared just above it, so the order of these members matters: they are
  // initialised as declared.
  std::shared_future<std::thread::id> loop_thread = loop_id->get_future().share();
  std::shared_ptr<std::promise<std::int32_t>> loop_end = std::make_shared<std::promise<std::int32_t>>();
  std::shared_future<std::int32_t> loop_result = loop_end->get_future().share();

  // The call returns the manager handle and writes the sender handle through its argument. No loop
  // runs yet, so a test can post commands before start().
  TestLoop() { manager = command_main_loop_10_manager_alloc(&sender); }

  // Call it once per channel, since a second thread would set promises that are already set. The
  // thread captures copies of the handle and of the shared promises rather than this, because it
  // lives until the end of the program while the TestLoop goes away with its test.
  void start() {
    LoopThreads::instance().add(std::thread([manager = manager, loop_id = loop_id, loop_end = loop_end] {
      loop_id->set_value(std::this_thread::get_id());
      loop_end->set_value(command_main_loop_12_manager_block_local_render(manager));
    }));
  }

  // Makes a C++ sender from the C handle; value() throws if the handle is refused.
  [[nodiscard]] ThreadCommandSender channel_sender() const { return ThreadCommandSender::from_handle(sender).value(); }

  // Posts the command and waits for its result, given as its outcome text.
  [[nodiscard]] std::string run(FaceChannelDataRequest request) const {
    // Three kinds of text can come back: the error of a refused post, a fixed sentence when the
    // wait runs out, or the outcome of the reply. Comparing with ok(code) tells them apart in one
    // check.
    auto receiver = channel_sender().send_command(std::move(request));
    if (!receiver) return outcome(std::unexpected(std::move(receiver.error())));
    // The receiver moves into the closure because block_receive consumes it.
    auto result = within_limit([receiver = std::move(*receiver)]() mutable { return std::move(receiver).block_receive(); });
    if (!result) return "no result within the limit";
    return outcome(*result);
  }
};

FaceChannelDataRequestCommonRequest body(std::function<std::int32_t(void*)> closure, void* data = nullptr) {
  return FaceChannelDataRequestCommonRequest::from_struct_closure(data, std::move(closure));
}

// The context closure is a stub that returns 0, as these tests look only at the body's code.
FaceChannelDataRequest basic_init(std::function<std::int32_t(void*)> closure) {
  return FaceChannelDataRequestBasicInitRequest(body(std::move(closure)), [] { return 0; });
}

// Reads through the pointer when the body runs on the loop thread, so the integer must stay alive
// until the result is in.
std::int32_t returns_argument(void* data) { return *static_cast<std::int32_t*>(data); }
std::int32_t context_ok() { return 0; }

// Posts through the C interface and waits through it.
std::optional<std::int32_t> run_basic_init_c(void* sender, std::int32_t* data) {
  void* response = nullptr;
  // nullopt stands for a refused post as well as for a wait that ran out; codes from the wait, -1
  // included, come back as values.
  if (command_main_loop_30_0_command_send_basic_init(sender, data, returns_argument, context_ok, &response) != 0) {
    return std::nullopt;
  }
  return within_limit([response] { return command_main_loop_31_command_receive_response(response); });
}

// Forces the registration during static initialisation, since GoogleTest must know the environment
// before it starts running tests.
const LoopThreads* const loop_threads = &LoopThreads::instance();

class CommandLoop : public ::testing::Test {
 protected:
  // The capture is shared by the whole process, so without this the counts would include lines
  // from earlier tests.
  void SetUp() override { log().clear(); }
  static log_capture::LogCapture& log() { return log_capture::LogCapture::instance(); }
};

// The codes include -1 and -101, which the channel also uses for its own failures, to show that a
// body's code passes through unchanged. Five posts give five send lines and five receive lines,
// but 5 - 1 = 4 reports of an existing key.
TEST_F(CommandLoop, ResultIsTheBodysCode) {
  TestLoop loop;
  loop.start();
  for (const std::int32_t code : {5, -1, 0, -101, 2147483647}) {
    std::int32_t data = code;
    EXPECT_EQ(run_basic_init_c(loop.sender, &data), std::optional<std::int32_t>(code));
  }
  EXPECT_EQ(log().count({"INFO", "begin to send request: DebugStruct { body_pointer: \"0x"}), 5u);
  EXPECT_EQ(log().count({"INFO", "ChannelMainThread InitBasicRequest receive: DebugStruct {",
                         "name_closure: \"FaceChannelDataRequestBasicInitRequest\""}),
            5u);
  // Only the first Basic Init makes the cell; every later one is reported and still runs.
  EXPECT_EQ(log().count({"ERROR", "key already exists: Basic, "}), 4u);
}

TEST_F(CommandLoop, CommandsFromManyThreadsRunOnTheLoopThreadInPostingOrder) {
  TestLoop loop;
  loop.start();
  // The Common commands below need the Basic cell; without this Init they would be answered with
  // -101.
  ASSERT_EQ(loop.run(basic_init([](void*) { return 0; })), ok(0));
  constexpr int posters = 8;
  constexpr int per_poster = 40;
  std::map<int, std::vector<int>> ran;  // poster -> sequence numbers, written on the loop thread only
  std::atomic<int> off_loop{0};
  // Blocks until the loop thread has published its id, so the bodies compare against a settled
  // value.
  const std::thread::id loop_id = loop.loop_thread.get();
  std::vector<std::thread> threads;
  // Sized before the threads start, so each poster appends to its own inner vector and the outer
  // one does not move.
  std::vector<std::vector<std::int32_t>> results(posters);
  for (int poster = 0; poster < posters; ++poster) {
    threads.emplace_back([&, poster] {
      const ThreadCommandSender sender = loop.channel_sender();
      std::vector<ThreadCommandReceiver> receivers;
      // A poster sends its 40 commands before it waits for the first result, so commands from
      // several posters can pile up and mix in the queue. Only the order within one poster is
      // checked.
      for (int sequence = 0; sequence < per_poster; ++sequence) {
        auto receiver = sender.send_command(FaceChannelDataRequestBasicCommonRequest(body([&, poster, sequence](void*) {
          if (std::this_thread::get_id() != loop_id) ++off_loop;
          ran[poster].push_back(sequence);
          // Unique per command, as a sequence number stays below 1000: poster 3 with sequence 7
          // returns 3007.
          return poster * 1000 + sequence;
        })));
        receivers.push_back(std::move(receiver.value()));
      }
      for (auto& receiver : receivers) {
        auto result = within_limit([&receiver] { return std::move(receiver).block_receive(); });
        // -999 marks a missing or failed reply and cannot match an expected result, since those
        // start at 0. The double dereference goes through the optional of the wait and then the
        // result inside it.
        results[poster].push_back(result && *result ? **result : -999);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(off_loop.load(), 0);
  for (int poster = 0; poster < posters; ++poster) {
    std::vector<int> expected_order(per_poster);
    std::vector<std::int32_t> expected_results(per_poster);
    for (int sequence = 0; sequence < per_poster; ++sequence) {
      expected_order[sequence] = sequence;
      expected_results[sequence] = poster * 1000 + sequence;
    }
    // The map is read here without a lock, after the posters have collected their replies and been
    // joined.
    EXPECT_EQ(ran[poster], expected_order) << poster;
    EXPECT_EQ(results[poster], expected_results) << poster;
  }
}

// The channel queues commands as soon as it is allocated. The Basic Init is posted first because
// the four Common commands behind it need its cell.
TEST_F(CommandLoop, CommandsPostedBeforeTheLoopStartsRunInOrderOnceItStarts) {
  TestLoop loop;
  std::vector<int> order;
  std::vector<ThreadCommandReceiver> receivers;
  receivers.push_back(loop.channel_sender().send_command(basic_init([&](void*) {
    order.push_back(0);
    return 10;
  })).value());
  for (int index = 1; index < 5; ++index) {
    receivers.push_back(loop.channel_sender()
                            .send_command(FaceChannelDataRequestBasicCommonRequest(body([&, index](void*) {
                              order.push_back(index);
                              return 10 + index;
                            })))
                            .value());
  }
  // Nothing has run yet, so the posts alone did not execute a body on this thread.
  EXPECT_TRUE(order.empty());
  loop.start();
  for (int index = 0; index < 5; ++index) {
    auto result = within_limit([&] { return std::move(receivers[index]).block_receive(); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(outcome(*result), ok(10 + index));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Walks one channel through its missing cells. The marking body must not run in any of the refused
// commands; its flag is checked once at the end.
TEST_F(CommandLoop, CommandsWithoutTheirCellsGetTheChannelCode) {
  TestLoop loop;
  loop.start();
  bool ran = false;
  const auto marking = [&ran](void*) {
    ran = true;
    return 0;
  };
  // No Basic cell yet: a Common command names Basic.
  EXPECT_EQ(loop.run(FaceChannelDataRequestBasicCommonRequest(body(marking))), ok(-101));
  EXPECT_EQ(log().count({"ERROR", "process_request error: ", "ThreadCommandCell> is empty at position: ", ": Basic not found"}),
            1u);
  // A UFace Init inserts its cell, then fails on the missing Basic cell without running its body.
  EXPECT_EQ(loop.run(FaceChannelDataRequestUFaceInitRequest(body(marking), [] { return 0; })),
            ok(-101));
  EXPECT_EQ(log().count({"INFO", "ChannelMainThread InitUFaceRequest receive: "}), 1u);
  // The log adds up within a test: one line comes from the Common command above and the second
  // from this failed Init.
  EXPECT_EQ(log().count({"ERROR", "process_request error: ", ": Basic not found"}), 2u);
  // A BFace Common command still has no BFace cell once Basic exists.
  EXPECT_EQ(loop.run(basic_init([](void*) { return 1; })), ok(1));
  EXPECT_EQ(loop.run(FaceChannelDataRequestBFaceCommonRequest(body(marking))), ok(-101));
  EXPECT_EQ(log().count({"ERROR", "process_request error: ", ": BFace not found"}), 1u);
  EXPECT_FALSE(ran);
  // The UFace cell the failed Init left is found now.
  EXPECT_EQ(loop.run(FaceChannelDataRequestUFaceCommonRequest(body([](void*) { return 6; }))),
            ok(6));
}

// The first BFace Init leaves its cell behind although it fails on the missing Basic cell, so the
// second one meets an existing key. It is reported, its body still runs, and its code 4 is
// returned.
TEST_F(CommandLoop, SecondInitKeepsTheFirstCellAndStillRunsItsBody) {
  TestLoop loop;
  loop.start();
  // Each context closure would raise its counter and return 0 through the comma operator, so a sum
  // of 0 at the end shows that neither ran.
  std::atomic<int> first_context{0};
  std::atomic<int> second_context{0};
  EXPECT_EQ(loop.run(FaceChannelDataRequestBFaceInitRequest(body([](void*) { return 0; }), [&] { return ++first_context, 0; })),
            ok(-101));  // no Basic cell yet
  EXPECT_EQ(loop.run(basic_init([](void*) { return 0; })), ok(0));
  EXPECT_EQ(loop.run(FaceChannelDataRequestBFaceInitRequest(body([](void*) { return 4; }), [&] { return ++second_context, 0; })),
            ok(4));
  EXPECT_EQ(log().count({"ERROR", "key already exists: BFace, "}), 1u);
  // Cells are made on the loop thread, so no context closure ever has to run there.
  EXPECT_EQ(first_context.load() + second_context.load(), 0);
}

// An exception in a body becomes the code -101 for that command, the same code a missing cell
// gives; the log line is what tells the two apart. The next command shows that the loop survived.
TEST_F(CommandLoop, BodyThatThrowsFailsOnlyItsCommand) {
  TestLoop loop;
  loop.start();
  ASSERT_EQ(loop.run(basic_init([](void*) { return 0; })), ok(0));
  EXPECT_EQ(loop.run(FaceChannelDataRequestBasicCommonRequest(body([](void*) -> std::int32_t {
              throw std::runtime_error("broken body");
            }))),
            ok(-101));
  EXPECT_EQ(log().count({"ERROR", "process_request error: ", "command body error: exception: broken body"}), 1u);
  EXPECT_EQ(loop.run(FaceChannelDataRequestBasicCommonRequest(body([](void*) { return 3; }))),
            ok(3));
}

TEST_F(CommandLoop, PosterGoneBeforeTheReplyIsLoggedAndTheLoopGoesOn) {
  TestLoop loop;
  loop.start();
  ASSERT_EQ(loop.run(basic_init([](void*) { return 0; })), ok(0));
  // Shared with the body, so the promise stays alive on the loop thread even if the test returns
  // early.
  auto ran = std::make_shared<std::promise<void>>();
  // The body ends, and so replies, only once its poster has been dropped.
  std::promise<void> poster_dropped;
  // The body waits on this until the receiver is gone. Without it the reply could arrive while the
  // poster still exists, and there would be no failure to log.
  const std::shared_future<void> dropped_signal = poster_dropped.get_future().share();
  {
    auto dropped = loop.channel_sender().send_command(FaceChannelDataRequestBasicCommonRequest(body([ran, dropped_signal](void*) {
      dropped_signal.wait();
      ran->set_value();
      return 0;
    })));
    ASSERT_TRUE(dropped.has_value());
  }
  // Signalled after the block has ended and destroyed the receiver, so the reply is certain to
  // find nobody.
  poster_dropped.set_value();
  ASSERT_EQ(ran->get_future().wait_for(wait_limit), std::future_status::ready);
  EXPECT_EQ(loop.run(FaceChannelDataRequestBasicCommonRequest(body([](void*) { return 8; }))),
            ok(8));
  // The loop logs the failed reply before it takes the next command.
  const auto logged_once = [] { return log().count({"ERROR", "block_channel_thread_async async error: ", "the poster is gone"}) == 1u; };
  EXPECT_TRUE(logged_once());
}

TEST_F(CommandLoop, HandlesOfTheWrongKindAreRefused) {
  TestLoop loop;
  loop.start();
  int not_a_handle = 0;
  std::int32_t data = 1;
  // Starts at a recognisable address, so the later checks can tell that a refused call left the
  // response place unwritten.
  void* response = &not_a_handle;
  // A manager handle or an unknown address in place of a sender.
  for (void* wrong : {loop.manager, static_cast<void*>(&not_a_handle), static_cast<void*>(nullptr)}) {
    EXPECT_EQ(command_main_loop_30_0_command_send_basic_init(wrong, &data, returns_argument, context_ok, &response), -1);
    EXPECT_EQ(response, &not_a_handle);
    EXPECT_EQ(command_main_loop_30_1_manager_send_receive_poll_event(wrong, nullptr, returns_argument, 1000), -1);
  }
  EXPECT_EQ(log().count({"ERROR", "command_main_loop_30_2_command_send_basic_init error: ", "cast_box_ref_ptr error"}), 1u);
  EXPECT_EQ(log().count({"ERROR", "command_main_loop_30_2_command_send_basic_init error: ", "unknown handle"}), 1u);
  // One refusal for each of the three wrong handles in the loop above.
  EXPECT_EQ(log().count({"ERROR", "command_main_loop_11_manager_send_receive_poll_event error: "}), 3u);
  // Missing functions or a missing response place are refused before anything is posted.
  EXPECT_EQ(command_main_loop_30_0_command_send_basic_init(loop.sender, &data, nullptr, context_ok, &response), -1);
  EXPECT_EQ(command_main_loop_30_0_command_send_basic_init(loop.sender, &data, returns_argument, nullptr, &response), -1);
  EXPECT_EQ(command_main_loop_30_0_command_send_basic_init(loop.sender, &data, returns_argument, context_ok, nullptr), -1);
  EXPECT_EQ(response, &not_a_handle);
  // A sender handle in place of a manager; the loop export returns at once.
  EXPECT_EQ(command_main_loop_12_manager_block_local_render(loop.sender), -1);
  EXPECT_EQ(log().count({"ERROR", "command_main_loop_12_manager_block_local_render error: ", "cast_box_ref_ptr error"}), 1u);
  // A sender handle in place of a response is refused and not freed: it still posts.
  EXPECT_EQ(command_main_loop_31_command_receive_response(loop.sender), -1);
  EXPECT_EQ(log().count({"ERROR", "command_main_loop_31_command_receive_response error: ", "cast_box_ref_ptr error"}), 1u);
  // The sender handle was passed in place of a manager and of a response; this post shows that it
  // still works.
  EXPECT_EQ(run_basic_init_c(loop.sender, &data), std::optional<std::int32_t>(1));
}

// Waiting consumes the response handle: the first wait returns the body's 9, and the second finds
// the handle unknown and returns -1.
TEST_F(CommandLoop, ResponseHandleIsFreedByItsOneWait) {
  TestLoop loop;
  loop.start();
  std::int32_t data = 9;
  void* response = nullptr;
  ASSERT_EQ(command_main_loop_30_0_command_send_basic_init(loop.sender, &data, returns_argument, context_ok, &response), 0);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(within_limit([response] { return command_main_loop_31_command_receive_response(response); }),
            std::optional<std::int32_t>(9));
  EXPECT_EQ(command_main_loop_31_command_receive_response(response), -1);
  EXPECT_EQ(log().count({"ERROR", "command_main_loop_31_command_receive_response error: ", "unknown handle"}), 1u);
}

// The poll task is started once per process, so its whole story is one test.
std::atomic<int> first_polls{0};
// These records live at namespace scope because polling goes on after the test has ended, until
// the stop in LoopThreads::TearDown; locals of the test would be gone by then.
std::atomic<int> second_polls{0};
// Guards the two lists below, which the loop thread extends while the test reads them.
std::mutex poll_times_lock;
std::vector<std::chrono::steady_clock::time_point> poll_times;
std::vector<std::thread::id> poll_threads;

// Checks that the data pointer arrives as it was given. The counter is raised last, so a test that
// reads 4 knows that at least four times and thread ids are already stored.
std::int32_t first_poll(void* data) {
  EXPECT_EQ(data, &first_polls);
  std::lock_guard guard(poll_times_lock);
  poll_times.push_back(std::chrono::steady_clock::now());
  poll_threads.push_back(std::this_thread::get_id());
  ++first_polls;
  return 0;
}

std::int32_t second_poll(void*) { return ++second_polls, 0; }

// Covers the order that matters for the start: a call without a function must not use up the one
// start, the first proper call does, and later calls change nothing.
TEST_F(CommandLoop, PollTaskStartsOnceAndPollsOnTheLoopThreadAfterEachInterval) {
  TestLoop loop;
  loop.start();
  ASSERT_EQ(loop.run(basic_init([](void*) { return 0; })), ok(0));
  // A call without a function fails and leaves the start to a proper call.
  EXPECT_EQ(command_main_loop_30_1_manager_send_receive_poll_event(loop.sender, nullptr, nullptr, 1000), -1);
  constexpr auto interval = 40ms;
  // The interval is passed in microseconds, so 40 ms becomes 40000.
  EXPECT_EQ(command_main_loop_30_1_manager_send_receive_poll_event(
                loop.sender, &first_polls, first_poll, std::chrono::duration_cast<std::chrono::microseconds>(interval).count()),
            0);
  // Once polling has started, further calls return 0 without replacing the function or interval,
  // and even a missing function is accepted then. With an interval of 1 a second poll task would
  // soon show in second_polls.
  EXPECT_EQ(command_main_loop_30_1_manager_send_receive_poll_event(loop.sender, nullptr, second_poll, 1), 0);
  EXPECT_EQ(command_main_loop_30_1_manager_send_receive_poll_event(loop.sender, nullptr, nullptr, 1), 0);
  // The wait has a limit, so polling that fails to start ends in a failed check rather than a
  // hang.
  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  while (first_polls.load() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_GE(first_polls.load(), 4);
  EXPECT_EQ(second_polls.load(), 0);
  // Polling still goes on here, and the next poll waits for this lock until the lists have been
  // checked.
  std::lock_guard guard(poll_times_lock);
  for (std::size_t index = 1; index < poll_times.size(); ++index) {
    // Only a lower bound is checked, since a busy machine may poll later than the interval but
    // must not poll sooner.
    EXPECT_GE(poll_times[index] - poll_times[index - 1], interval) << index;
  }
  for (const auto id : poll_threads) EXPECT_EQ(id, loop.loop_thread.get());
}

// The stop request is once per process, so it is tested in a child process of its own.
int stop_story() {
  // Each step that fails returns its own number from 10 to 19, so the child's exit code tells
  // which one it was; 0 means the whole story held.
  TestLoop loop;
  loop.start();
  if (loop.run(basic_init([](void*) { return 0; })) != ok(0)) return 10;
  // Keeps the first body running until the stop has been requested.
  std::latch release(1);
  std::promise<void> started;
  std::atomic<int> after_stop{0};
  auto busy = loop.channel_sender().send_command(FaceChannelDataRequestBasicCommonRequest(body([&](void*) {
    started.set_value();
    release.wait();
    return 21;
  })));
  // These three wait behind the busy body, so none of them has started when the stop comes.
  std::vector<ThreadCommandReceiver> queued;
  for (int index = 0; index < 3; ++index) {
    queued.push_back(loop.channel_sender()
                         .send_command(FaceChannelDataRequestBasicCommonRequest(body([&](void*) { return ++after_stop; })))
                         .value());
  }
  // Starts a poll task at 10000 microseconds, or 10 ms, so that the final wait has a recorded task
  // whose end it must see.
  if (command_main_loop_30_1_manager_send_receive_poll_event(loop.sender, nullptr, second_poll, 10'000) != 0) return 11;
  // The busy body must really be running before the stop; if it were still queued, it could be
  // dropped like the others and its 21 would not come.
  if (started.get_future().wait_for(wait_limit) != std::future_status::ready) return 18;
  ProcessStop::request();
  // Released only after the stop request. In the other order the loop could take a queued command
  // before it learned of the stop.
  release.count_down();
  // A body already running is allowed to finish, and its code still reaches its poster.
  auto busy_result = within_limit([&] { return std::move(busy.value()).block_receive(); });
  if (!busy_result || outcome(*busy_result) != ok(21)) return 12;
  // Commands that had not started get an error in place of a code, so their posters do not wait
  // for good.
  for (auto& receiver : queued) {
    auto result = within_limit([&] { return std::move(receiver).block_receive(); });
    if (!result || result->has_value()) return 13;
    if (result->error().to_string().find("response receive empty") == std::string::npos) return 14;
  }
  // Each queued body would have raised this counter, so 0 confirms that none of them ran.
  if (after_stop.load() != 0) return 15;
  // The channel is closed for good.
  std::int32_t data = 0;
  void* response = nullptr;
  if (command_main_loop_30_0_command_send_basic_init(loop.sender, &data, returns_argument, context_ok, &response) != -1) {
    return 16;
  }
  // The loop export came back with 0, and the final wait finds the poll task ended.
  if (loop.loop_result.wait_for(wait_limit) != std::future_status::ready || loop.loop_result.get() != 0) return 19;
  // Waited for within the limit, so a poll task that does not end gives exit code 17 instead of a
  // child that hangs.
  auto waited = within_limit([] { return ConstRunTimeNative::wait_on_future(); });
  if (!waited || !waited->has_value()) return 17;
  return 0;
}

TEST(CommandLoopStop, TheLoopEndsOnTheStopRequestAndClosesTheChannel) {
  // This style starts the test program anew for the child instead of continuing from a bare fork,
  // which matters here because the parent already has loop threads that a fork would not carry
  // over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit ends the child with the story's number at once, without running static destructors or
  // exit handlers while its threads may still exist.
  EXPECT_EXIT(std::_Exit(stop_story()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
