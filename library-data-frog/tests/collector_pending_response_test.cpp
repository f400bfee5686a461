// The waiting slots of requests: one accepted answer per request, answers only from the client
// type asked, replacement under a reused context id, no slot left behind by a wait that ends
// without an answer, and waits that end with the connection their request went out on, taking
// their unsent packets out of the send queue.

#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_connection_state.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/pending_response_slot.hpp"
#include "support/collector_test_support.hpp"
#include "support/hub_test_support.hpp"

namespace {

namespace collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
using collector::PendingResponse;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::PacketQueue;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client::ClientConnectionState;
using collector::receive_response;
using collector_test::CommandToRenderResponse;
using collector_test::render_response;
using collector_test::text_of;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using namespace std::chrono_literals;

// Plays both sides of a request inside the process, without a hub or a socket. Constructing a
// PendingResponse registers a slot under a context id, receive_response fills that slot from an
// answer, and wait_within hands out the answer or an error. A wait can also be enlisted with a
// ClientConnectionState, whose connection_ended then fails it and withdraws its queued packet from
// the PacketQueue the state was given. The enlistment has to come before the end of the
// connection, and queue_request ties a packet to its wait.
const bool environment_installed = hub_test::install_hub_test_environment();

// The requests here ask for the render type, so page is the client whose answers count and shell
// is the one to be refused. In the refusal text they appear as types 1 and 2.
const auto page = hub_test::identity(hub_test::render_type, "page-device");
const auto shell = hub_test::identity(hub_test::browser_type, "shell-device");

// The slot map is shared by the whole process, so a fixed id could meet a slot of another test or
// of an earlier repeat.
std::string fresh_id(std::string_view stem) { return hub_test::unique_id(stem); }

// Looks into the map for render responses only, under the map's own lock, since answers and ending
// connections change it from other threads.
std::size_t slots_under(const std::string& context_id) {
  auto& map = collector::once_cell_receive_response<CommandToRenderResponse>();
  std::lock_guard guard(map.lock);
  return map.slots.count(context_id);
}

TEST(PendingResponse, TheFirstAnswerCompletesTheWaitAndLaterOnesFindNoSlot) {
  const std::string id = fresh_id("first");
  PendingResponse<CommandToRenderResponse> pending(id, hub_test::render_type);
  // The answer arrives before anybody waits. The constructor has already registered the slot, so
  // the answer is kept until wait_within collects it.
  ASSERT_TRUE(receive_response(id, render_response("one"), page).has_value());

  // Accepting an answer uses up the slot, so the second fails even though the first has not been
  // collected yet. The error names the context id, which lets a log reader find the request.
  const auto second = receive_response(id, render_response("two"), page);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().to_string().find(" is empty at position: "), std::string::npos) << second.error();
  EXPECT_NE(second.error().to_string().find(id), std::string::npos) << second.error();

  const auto answer = block_on(pending.wait_within(5s, "wait error: "));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(text_of(*answer), "one");
}

TEST(PendingResponse, AnAnswerFromAnotherClientTypeIsRefusedAndTheSlotStays) {
  const std::string id = fresh_id("type");
  PendingResponse<CommandToRenderResponse> pending(id, hub_test::render_type);

  // The id is right and only the sender's type is wrong. The type has to be checked before the
  // slot is taken out, or a stray answer would use up the wait meant for the page.
  const auto forged = receive_response(id, render_response("forged"), shell);
  ASSERT_FALSE(forged.has_value());
  EXPECT_NE(forged.error().to_string().find("answer of client type 2 refused, expected 1"), std::string::npos) << forged.error();
  EXPECT_EQ(slots_under(id), 1U);

  ASSERT_TRUE(receive_response(id, render_response("genuine"), page).has_value());
  const auto answer = block_on(pending.wait_within(5s, "wait error: "));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(text_of(*answer), "genuine");
}

TEST(PendingResponse, ASecondRegistrationUnderTheSameIdReplacesTheFirst) {
  const std::string id = fresh_id("twice");
  PendingResponse<CommandToRenderResponse> first(id, hub_test::render_type);
  PendingResponse<CommandToRenderResponse> second(id, hub_test::render_type);

  // The first wait ends before the answer is sent, so its cleanup runs while the second slot is
  // registered under the same id. That cleanup must not remove the slot, or the answer below would
  // find none.
  const auto dropped = block_on(first.wait_within(5s, "first error: "));
  ASSERT_FALSE(dropped.has_value());
  EXPECT_NE(dropped.error().to_string().find("first error: "), std::string::npos) << dropped.error();

  ASSERT_TRUE(receive_response(id, render_response("for the second"), page).has_value());
  const auto answer = block_on(second.wait_within(5s, "second error: "));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(text_of(*answer), "for the second");
}

TEST(PendingResponse, AWaitThatRunsOutRemovesItsSlotSoALateAnswerFindsNone) {
  const std::string id = fresh_id("late");
  {
    PendingResponse<CommandToRenderResponse> pending(id, hub_test::render_type);
    const auto timed_out = block_on(pending.wait_within(100ms, "send_request_to error: "));
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_NE(timed_out.error().to_string().find("send_request_to error: "), std::string::npos) << timed_out.error();
    // The message gives the limit in whole seconds, so 100 ms appears as 0.
    EXPECT_NE(timed_out.error().to_string().find("CrossedAsyncSleep time out for 0 sec(s)"), std::string::npos)
        << timed_out.error();
  }
  EXPECT_EQ(slots_under(id), 0U);
  const auto late = receive_response(id, render_response("late"), page);
  ASSERT_FALSE(late.has_value());
  EXPECT_NE(late.error().to_string().find(" is empty at position: "), std::string::npos) << late.error();
}

// A limit of zero has run out as soon as the wait begins. The wait must therefore look for a
// stored answer before it gives up on time.
TEST(PendingResponse, AnAnswerAlreadyInWinsAgainstAnExpiredLimit) {
  const std::string id = fresh_id("ready");
  PendingResponse<CommandToRenderResponse> pending(id, hub_test::render_type);
  ASSERT_TRUE(receive_response(id, render_response("in time"), page).has_value());
  const auto answer = block_on(pending.wait_within(0s, "wait error: "));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(text_of(*answer), "in time");
}

TEST(PendingResponse, OfConcurrentAnswersToOneRequestExactlyOneIsAccepted) {
  const std::string id = fresh_id("race");
  PendingResponse<CommandToRenderResponse> pending(id, hub_test::render_type);
  std::atomic<int> accepted{0};
  std::vector<std::thread> answering;
  for (int index = 0; index < 8; ++index) {
    // The index is captured by value because the loop changes it while the threads run; id and the
    // counter are shared by reference and outlive the joins.
    answering.emplace_back([&, index] {
      if (receive_response(id, render_response("answer " + std::to_string(index)), page)) ++accepted;
    });
  }
  for (auto& thread : answering) thread.join();
  EXPECT_EQ(accepted.load(), 1);
  const auto answer = block_on(pending.wait_within(5s, "wait error: "));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Which thread wins is open, so only the start of the text is checked: rfind with position 0 can
  // match nowhere but at the beginning.
  EXPECT_EQ(text_of(*answer).rfind("answer ", 0), 0U);
}

// Far beyond any test's run: a wait that ends did so for another reason than its limit.
constexpr auto no_limit = 3600s;

// Built without a send queue, so ending this connection concerns the waits alone.
std::shared_ptr<ClientConnectionState> connection_up() {
  auto connection = std::make_shared<ClientConnectionState>();
  connection->connection_up();
  return connection;
}

// The wait ended with the end of the page's connection.
void expect_ended_by_the_page(PendingResponse<CommandToRenderResponse>& wait) {
  const auto ended = block_on(wait.wait_within(no_limit, "send_request_to error: "));
  ASSERT_FALSE(ended.has_value());
  // The error joins the caller's prefix with the reason passed to connection_ended, so the wait
  // reports why it ended and not a time limit.
  EXPECT_NE(ended.error().to_string().find("send_request_to error: hub connection ended: the page"), std::string::npos) << ended.error();
}

// Two waits share the ending connection and a third sits on another one, so the test covers both
// that every enlisted wait ends and that the end does not spread.
TEST(PendingResponse, WaitsEndWithTheirOwnConnectionOnlyAndLeaveNoSlot) {
  auto ending = connection_up();
  auto staying = connection_up();
  const std::string first = fresh_id("ends-1");
  const std::string second = fresh_id("ends-2");
  const std::string other = fresh_id("stays");
  PendingResponse<CommandToRenderResponse> first_wait(first, hub_test::render_type);
  PendingResponse<CommandToRenderResponse> second_wait(second, hub_test::render_type);
  PendingResponse<CommandToRenderResponse> other_wait(other, hub_test::render_type);
  ASSERT_TRUE(first_wait.end_with_connection(ending, "send_request_to error: ").has_value());
  ASSERT_TRUE(second_wait.end_with_connection(ending, "send_request_to error: ").has_value());
  ASSERT_TRUE(other_wait.end_with_connection(staying, "send_request_to error: ").has_value());

  ending->connection_ended("hub connection ended: the page");
  for (auto* wait : {&first_wait, &second_wait}) {
    expect_ended_by_the_page(*wait);
    // The slot is gone while the PendingResponse object still exists, so its removal does not
    // depend on the destructor.
    EXPECT_EQ(slots_under(wait->context_id()), 0U);
  }
  EXPECT_FALSE(receive_response(first, render_response("too late"), page).has_value());

  EXPECT_EQ(slots_under(other), 1U);
  ASSERT_TRUE(receive_response(other, render_response("still answered"), page).has_value());
  const auto answer = block_on(other_wait.wait_within(no_limit, "send_request_to error: "));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(text_of(*answer), "still answered");
}

// A packet under the context id, queued: its serial.
std::uint64_t queue_packet(PacketQueue& queue, const std::string& context_id) {
  hub_test::ProtoPacketData packet;
  packet.set_context_id(context_id);
  return queue.push_with_serial(packet);
}

// The context ids of the queue's packets, oldest first (taken out of it).
std::vector<std::string> drained_context_ids(PacketQueue& queue) {
  std::vector<std::string> ids;
  while (auto oldest = queue.drop_oldest()) {
    hub_test::ProtoPacketData packet;
    EXPECT_TRUE(packet.ParsePartialFromString(oldest->packet->joined()));
    ids.push_back(packet.context_id());
  }
  return ids;
}

// Five packets are in the queue when the connection ends: two under first, then answered, second
// and other. The request packets of first and second are withdrawn because their waits are still
// open, which leaves three.
TEST(PendingResponse, TheUnsentPacketsOfRequestsEndedWithTheirConnectionLeaveTheSendQueueAndNoOthers) {
  const auto queue = PacketQueue::make(std::size_t{1} << 20);
  // The state gets the same queue the packets are pushed to; that link is what lets
  // connection_ended withdraw them.
  const auto connection = std::make_shared<ClientConnectionState>(queue);
  connection->connection_up();
  // A lambda returning void, as the ASSERT macros require. A failed assertion leaves the lambda,
  // not the test body.
  const auto enlisted = [&](PendingResponse<CommandToRenderResponse>& pending) {
    ASSERT_TRUE(pending.end_with_connection(connection, "send_request_to error: ").has_value());
  };
  const std::string first = fresh_id("unsent-1");
  const std::string answered = fresh_id("answered");
  const std::string second = fresh_id("unsent-2");
  const std::string late = fresh_id("late");
  PendingResponse<CommandToRenderResponse> first_wait(first, hub_test::render_type);
  PendingResponse<CommandToRenderResponse> second_wait(second, hub_test::render_type);
  PendingResponse<CommandToRenderResponse> late_wait(late, hub_test::render_type);
  enlisted(first_wait);
  enlisted(second_wait);
  enlisted(late_wait);
  // The oldest, in the writer's hand when the connection drops.
  first_wait.queue_request([&] { return queue_packet(*queue, first); });
  ASSERT_TRUE(queue->peek_now().has_value());
  // An answer of this client's under the first request's id is no request of its own.
  queue_packet(*queue, first);
  {
    // This wait is answered and destroyed before the connection ends, so it no longer has a claim
    // on its packet. The packet stays in the queue and shows up in the drained ids.
    PendingResponse<CommandToRenderResponse> answered_wait(answered, hub_test::render_type);
    enlisted(answered_wait);
    answered_wait.queue_request([&] { return queue_packet(*queue, answered); });
    ASSERT_TRUE(receive_response(answered, render_response("done"), page).has_value());
    ASSERT_TRUE(block_on(answered_wait.wait_within(no_limit, "send_request_to error: ")).has_value());
  }
  second_wait.queue_request([&] { return queue_packet(*queue, second); });
  const std::string other = fresh_id("other");
  queue_packet(*queue, other);
  const std::size_t bytes_before = queue->bytes();

  connection->connection_ended("hub connection ended: the page");
  // The request whose connection ended before it was queued is not queued at all.
  late_wait.queue_request([&] { return queue_packet(*queue, late); });
  for (auto* wait : {&first_wait, &second_wait, &late_wait}) expect_ended_by_the_page(*wait);
  // Of the two packets under first, only the one pushed through queue_request goes. Removal by
  // context id would have taken both and left two packets in the queue.
  EXPECT_EQ(queue->size(), 3U);
  EXPECT_LT(queue->bytes(), bytes_before);
  EXPECT_EQ(drained_context_ids(*queue), (std::vector<std::string>{first, answered, other}));
  // Withdrawn and drained packets must each be subtracted exactly once, or the byte count would
  // not come back to zero.
  EXPECT_EQ(queue->bytes(), 0U);
}

// Only a connection whose last event was an end refuses a wait. One that has never been up accepts
// it, so a request may be made before the first connection, and a new connection_up clears an
// earlier end.
TEST(PendingResponse, ARequestAfterItsConnectionEndedIsRefusedUntilTheNextIsUp) {
  struct Case {
    const char* name;
    std::function<void(ClientConnectionState&)> before;
    bool refused;
  };
  const std::vector<Case> cases{
      {"before the first connection", [](ClientConnectionState&) {}, false},
      {"on a connection that is up", [](ClientConnectionState& state) { state.connection_up(); }, false},
      {"after the end", [](ClientConnectionState& state) {
         state.connection_up();
         state.connection_ended("hub connection ended: gone");
       }, true},
      {"on the next connection", [](ClientConnectionState& state) {
         state.connection_up();
         state.connection_ended("hub connection ended: gone");
         state.connection_up();
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = std::make_shared<ClientConnectionState>();
    c.before(*connection);
    PendingResponse<CommandToRenderResponse> pending(fresh_id("after"), hub_test::render_type);
    const auto enlisted = pending.end_with_connection(connection, "send_request_to error: ");
    EXPECT_EQ(!enlisted.has_value(), c.refused);
    if (!enlisted) {
      // The refusal comes from enlisting, before any waiting, and carries the reason of the
      // earlier end, so the state has to keep that reason until the next connection is up.
      EXPECT_NE(enlisted.error().to_string().find("send_request_to error: hub connection ended: gone"), std::string::npos)
          << enlisted.error();
    }
  }
}

// Either thread may win, so the test fixes no winner. It repeats 200 times to meet different
// interleavings and checks that both sides agree on the outcome.
TEST(PendingResponse, AnAnswerRacingTheConnectionsEndCompletesTheWaitOnce) {
  for (int round = 0; round < 200; ++round) {
    auto connection = connection_up();
    const std::string id = fresh_id("end-race");
    PendingResponse<CommandToRenderResponse> pending(id, hub_test::render_type);
    ASSERT_TRUE(pending.end_with_connection(connection, "send_request_to error: ").has_value());
    std::atomic<bool> answer_accepted{false};
    std::thread answering([&] { answer_accepted = receive_response(id, render_response("raced"), page).has_value(); });
    std::thread ending([&] { connection->connection_ended("hub connection ended: raced"); });
    answering.join();
    ending.join();
    // The limit is an hour, so a round in which neither side completed the wait would hang here
    // and not pass as a timeout.
    const auto outcome = block_on(pending.wait_within(no_limit, "send_request_to error: "));
    // An accepted answer must be the one the wait delivers, and a refused one means that the
    // connection's end got there first. A mismatch would be an answer reported as accepted and
    // then lost, or the reverse.
    ASSERT_EQ(outcome.has_value(), answer_accepted.load()) << round;
    if (outcome) {
      EXPECT_EQ(text_of(*outcome), "raced");
    } else {
      EXPECT_NE(outcome.error().to_string().find("hub connection ended: raced"), std::string::npos) << outcome.error();
    }
    EXPECT_EQ(slots_under(id), 0U);
  }
}

TEST(PendingResponse, TheEndOfAnOldWaitsConnectionLeavesANewerWaitUnderItsIdAlone) {
  auto connection = connection_up();
  const std::string id = fresh_id("finished");
  {
    // Enlisted and then destroyed without ever waiting, so the destructor alone has to withdraw
    // both the slot and the enlistment.
    PendingResponse<CommandToRenderResponse> pending(id, hub_test::render_type);
    ASSERT_TRUE(pending.end_with_connection(connection, "send_request_to error: ").has_value());
  }
  // The same context id registered again, on another connection: the old enlistment is gone.
  PendingResponse<CommandToRenderResponse> again(id, hub_test::render_type);
  connection->connection_ended("hub connection ended: old");
  // An enlistment left over from the destroyed wait would act on this id now and fail the newer
  // wait, which was never enlisted with this connection.
  EXPECT_EQ(slots_under(id), 1U);
  ASSERT_TRUE(receive_response(id, render_response("for the new one"), page).has_value());
  const auto answer = block_on(again.wait_within(no_limit, "wait error: "));
  ASSERT_TRUE(answer.has_value()) << answer.error();
}

}  // namespace
