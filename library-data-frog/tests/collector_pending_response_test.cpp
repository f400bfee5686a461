// The waiting slots of requests: one accepted answer per request, answers only from the client
// type asked, replacement under a reused context id, and no slot left behind by a wait that ends
// without an answer.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/pending_response_slot.hpp"
#include "support/collector_test_support.hpp"
#include "support/hub_test_support.hpp"

namespace {

namespace collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
using collector::PendingResponse;
using collector::receive_response;
using collector_test::CommandToRenderResponse;
using collector_test::render_response;
using collector_test::text_of;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using namespace std::chrono_literals;

const bool environment_installed = hub_test::install_hub_test_environment();

const auto page = hub_test::identity(hub_test::render_type, "page-device");
const auto shell = hub_test::identity(hub_test::browser_type, "shell-device");

std::string fresh_id(std::string_view stem) { return hub_test::unique_id(stem); }

std::size_t slots_under(const std::string& context_id) {
  auto& map = collector::once_cell_receive_response<CommandToRenderResponse>();
  std::lock_guard guard(map.lock);
  return map.slots.count(context_id);
}

TEST(PendingResponse, TheFirstAnswerCompletesTheWaitAndLaterOnesFindNoSlot) {
  const std::string id = fresh_id("first");
  PendingResponse<CommandToRenderResponse> pending(id, hub_test::render_type);
  ASSERT_TRUE(receive_response(id, render_response("one"), page).has_value());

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
    EXPECT_NE(timed_out.error().to_string().find("CrossedAsyncSleep time out for 0 sec(s)"), std::string::npos)
        << timed_out.error();
  }
  EXPECT_EQ(slots_under(id), 0U);
  const auto late = receive_response(id, render_response("late"), page);
  ASSERT_FALSE(late.has_value());
  EXPECT_NE(late.error().to_string().find(" is empty at position: "), std::string::npos) << late.error();
}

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
    answering.emplace_back([&, index] {
      if (receive_response(id, render_response("answer " + std::to_string(index)), page)) ++accepted;
    });
  }
  for (auto& thread : answering) thread.join();
  EXPECT_EQ(accepted.load(), 1);
  const auto answer = block_on(pending.wait_within(5s, "wait error: "));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(text_of(*answer).rfind("answer ", 0), 0U);
}

}  // namespace
