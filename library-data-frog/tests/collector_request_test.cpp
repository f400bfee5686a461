// The collector on its own hub, with Beast clients as render pages: plugin requests served by
// the registered handlers and answered to the requester alone, what it refuses, its requests to
// the render page (blocking and spawned) matched by context id, refused from other client types,
// timed out without a page, and handlers that wait for the page while its answer comes in.

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/pending_response_slot.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export_apply_register_received.hpp"
#include "support/collector_test_support.hpp"
#include "support/hub_test_support.hpp"

namespace {

namespace basic = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
namespace collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
using collector_test::bytes_of;
using collector_test::PageResponder;
using collector_test::text_of;
using hub_test::CommandDataToTarget;
using hub_test::ProtoClientInfo;
using hub_test::ProtoPacketData;
using namespace std::chrono_literals;

// Initialised for its side effect: the installer runs during static initialisation, ahead of the
// first test body, so the tests below make no setup call of their own.
const bool environment_installed = hub_test::install_hub_test_environment();

// The collector's hub port, once it has bound.
std::uint16_t collector_port() {
  // The lambda runs once, on the first call, and later callers share its result. It returns a
  // value, so gtest's ASSERT macros cannot be used in it and a failure is recorded with EXPECT.
  static const std::uint16_t port = [] {
    const auto bridge = basic::WebSocketPortBridgeArc::from_dynamic_pointer(collector::web_socket_collector_client_once());
    EXPECT_TRUE(bridge.has_value());
    // A port that is not bound within 10 s becomes 0, and that 0 is kept for the rest of the
    // process because the static is not initialised again.
    return hub_test::bound_port_within(*bridge, 10s).value_or(0);
  }();
  return port;
}

// The collector runs inside this test process, so its device id is the process's own.
ProtoClientInfo collector_identity() {
  return hub_test::identity(hub_test::collector_type, basic::web_socket_device_id_self());
}

// Compares with same_device, as the reply checks further down do, so being listed and being the
// sender of a reply rest on the same notion of identity.
bool lists(const std::vector<ProtoClientInfo>& online, const ProtoClientInfo& wanted) {
  return std::any_of(online.begin(), online.end(),
                     [&](const ProtoClientInfo& each) { return basic::TraitWebSocketClientDevice::same_device(each, wanted); });
}

// The online identities as the hub lists them to a browser-shell client.
std::vector<ProtoClientInfo> online_now() {
  // The id is new on every call, so repeated polls do not share an identity. A failed connect, a
  // failed send or 5 s without an answer gives an empty list, which a wait for some client to
  // appear takes as "not yet" and tries again.
  const auto shell = hub_test::identity(hub_test::browser_type, hub_test::unique_id("shell"));
  auto client = hub_test::TestClient::connect(collector_port(), shell);
  if (!client) return {};
  if (!client->send(hub_test::packet_to_hub(shell, hub_test::static_remote(collector_port()), hub_test::unique_id("online")))) return {};
  const auto answer = client->receive(5s);
  return answer ? hub_test::online_list(answer->to_target_data()) : std::vector<ProtoClientInfo>{};
}

// A page on the collector's hub, once the collector is online there.
std::unique_ptr<PageResponder> online_page() {
  // The order matters: the collector must be listed before the page connects, and the page must be
  // listed before it is returned. A test can then send at once without racing the registration of
  // either side.
  const auto port = collector_port();
  EXPECT_TRUE(hub_test::eventually([] { return lists(online_now(), collector_identity()); }, 15s));
  auto page = PageResponder::connect(port, hub_test::identity(hub_test::render_type, hub_test::unique_id("page")));
  EXPECT_TRUE(page != nullptr);
  EXPECT_TRUE(hub_test::eventually([&] { return lists(online_now(), page->identity()); }, 15s));
  return page;
}

// Addressed by client type, not by the collector's identity. The page's identity travels as the
// sender, and that is where a handler's reply is expected to come back.
ProtoPacketData to_collector(const PageResponder& page, std::string context_id, CommandDataToTarget command) {
  return hub_test::packet_to_type(page.identity(), hub_test::static_remote(collector_port()), std::move(context_id),
                                  hub_test::collector_type, std::move(command));
}

// The packet is moved into the closure, so it lives until the closure has run, however late that
// is. A failed send is reported from inside the closure, not to the caller.
void send_from(PageResponder& page, ProtoPacketData packet) {
  page.post([packet = std::move(packet)](hub_test::TestClient& client) { EXPECT_TRUE(client.send(packet)); });
}

// Host handlers: the Zizud one answers with "echo: " and the request's text, the others with
// an empty envelope.
void* echo_zizud(const std::uint8_t* request, std::size_t length) {
  // Partial parsing does not insist on required fields, so a request that sets just some members
  // still decodes.
  collector_test::CommandToZizudRequest decoded;
  decoded.ParsePartialFromArray(request, static_cast<int>(length));
  return collector_test::byte_vector_handle(bytes_of(collector_test::zizud_response("echo: " + text_of(decoded))));
}

// Zero bytes are a valid protobuf encoding of a message with nothing set, so such a reply is told
// apart by its member alone.
void* empty_answer(const std::uint8_t*, std::size_t) { return collector_test::byte_vector_handle(""); }

// The setter of the blocking exports: keeps the bytes in the std::string at `target`.
std::int32_t keep_bytes(void* target, const std::uint8_t* data, std::size_t length) {
  // `target` must point to a live std::string. The bytes are copied, so `data` is not needed after
  // the call. The returned 7 differs from 0 and from the -1 of a timeout, which lets a test
  // recognise that the export passed on the setter's code.
  static_cast<std::string*>(target)->assign(reinterpret_cast<const char*>(data), length);
  return 7;
}

// `status` is what the export returned. `bytes` is written by the setter alone and stays empty
// when the setter is not called.
struct BlockingResult {
  std::int32_t status = 0;
  std::string bytes;
};

// Blocks the calling thread until the page has answered or the limit has passed, so tests that
// must act meanwhile call it through std::async. The request bytes and the result are locals,
// which is enough because the call does not return earlier.
BlockingResult ask_render_page(const std::string& text) {
  const auto request = bytes_of(collector_test::render_request(text));
  BlockingResult result;
  result.status = web_socket_export_20_0_launch_to_render_request(reinterpret_cast<const std::uint8_t*>(request.data()),
                                                                  request.size(), &result.bytes, keep_bytes);
  return result;
}

// Protobuf parses an empty string without error, so a missing answer is caught by the caller's
// comparison of texts, not by this check.
std::string render_answer_text(const std::string& bytes) {
  collector_test::CommandToRenderResponse response;
  EXPECT_TRUE(response.ParsePartialFromString(bytes));
  return text_of(response);
}

// Held requests of the page, once there are `count` of them.
std::vector<ProtoPacketData> held_requests(PageResponder& page, std::size_t count) {
  // The page must have been told to hold requests beforehand. The wait is for at least `count`,
  // and what comes back is a fresh reading of the held list, in order of arrival.
  EXPECT_TRUE(hub_test::eventually([&] { return page.held().size() >= count; }, 15s));
  return page.held();
}

CommandDataToTarget render_answer(const std::string& text) {
  CommandDataToTarget command;
  *command.mutable_to_render_response_data() = collector_test::render_response(text);
  return command;
}

// Runs before any registration of this process: no handler, no answer.
TEST(CollectorServing, ARequestOfAKindWithoutHandlerGetsNoAnswer) {
  // Depends on gtest's default order of definition: the next test registers a handler for this
  // very kind in the same process, so a shuffled run could find one here.
  auto page = online_page();
  CommandDataToTarget command;
  // Calling the mutable accessor selects the oneof member with an empty message. The member is
  // what picks the handler, so no content is needed.
  command.mutable_to_tencent_live_request_data();
  send_from(*page, to_collector(*page, hub_test::unique_id("unregistered"), command));
  // The record shows that the collector has dealt with the request. Without waiting for it, the
  // 500 ms of silence below could pass before the request was even looked at.
  EXPECT_TRUE(hub_test::wait_for_record("c_extern_closure_receive_to_tencent_live_request not set", 10s));
  EXPECT_FALSE(page->next_other(500ms).has_value());
}

TEST(CollectorServing, EachKindIsAnsweredByItsHandlerToTheRequesterAloneInItsReplyMember) {
  // Registrations outlast this test. The scheduling test at the end registers the 11_1 export a
  // second time and expects its own handler's text, so the later registration has to win.
  ASSERT_EQ(web_socket_export_10_0_register_to_zizud_request_received(echo_zizud), 0);
  ASSERT_EQ(web_socket_export_10_1_register_to_tencent_live_request_received(empty_answer), 0);
  ASSERT_EQ(web_socket_export_11_0_register_to_u_face_native_request_received(empty_answer), 0);
  ASSERT_EQ(web_socket_export_11_1_register_to_b_face_native_request_received(empty_answer), 0);
  auto page = online_page();
  // Has the same client type as the requesting page, so a reply addressed by type instead of by
  // identity could turn up here.
  auto bystander = online_page();

  // Both are protobuf field numbers. Generated oneof case enums use the field number as their
  // value, so {10, 11} means: send member 10 and expect to_target_data_case() to equal 11.
  struct Case {
    int request_member;
    int reply_member;
  };
  const Case cases[] = {{10, 11}, {70, 71}, {40, 41}, {101, 102}};
  for (const auto& each : cases) {
    CommandDataToTarget command;
    if (each.request_member == 10) {
      *command.mutable_to_zizud_request_data() = collector_test::zizud_request("hello");
    } else {
      // Reflection selects the member by number with an empty message, which suffices because
      // empty_answer ignores its input. Member 10 is filled by hand above, since echo_zizud needs
      // a text.
      const auto* field = CommandDataToTarget::descriptor()->FindFieldByNumber(each.request_member);
      command.GetReflection()->MutableMessage(&command, field);
    }
    const std::string context_id = hub_test::unique_id("request");
    send_from(*page, to_collector(*page, context_id, command));
    const auto reply = page->next_other(10s);
    ASSERT_TRUE(reply.has_value()) << each.request_member;
    EXPECT_EQ(reply->context_id(), context_id);
    EXPECT_EQ(static_cast<int>(reply->to_target_data().to_target_data_case()), each.reply_member);
    EXPECT_TRUE(basic::TraitWebSocketClientDevice::same_device(reply->client_info(), collector_identity()));
    // Asserted before target_client_info is read, because an unset oneof member reads as a default
    // instance and would hide the wrong kind of destination.
    ASSERT_EQ(reply->destination_case(), ProtoPacketData::kTargetClientInfo);
    EXPECT_TRUE(basic::TraitWebSocketClientDevice::same_device(reply->target_client_info(), page->identity()));
    if (each.request_member == 10) {
      EXPECT_EQ(text_of(reply->to_target_data().to_zizud_response_data()), "echo: hello");
    }
  }
  // Checked after the four replies have arrived, so one silent interval covers every case of the
  // loop.
  EXPECT_FALSE(bystander->next_other(500ms).has_value());
}

TEST(CollectorServing, MembersItDoesNotServeAreRefusedWithoutAnswer) {
  auto page = online_page();
  // A position in the log, taken before the first refused command. Starting a fresh window keeps
  // refusals from earlier tests from using up the records that are written whole.
  const std::size_t from = hub_test::fresh_limited_window();
  CommandDataToTarget zizud_answer;
  *zizud_answer.mutable_to_zizud_response_data() = collector_test::zizud_response("not for the collector");
  send_from(*page, to_collector(*page, hub_test::unique_id("refused"), zizud_answer));
  send_from(*page, to_collector(*page, hub_test::unique_id("empty"), CommandDataToTarget{}));
  hub_test::expect_counted_since(from, {{"receive: to_zizud_response_data is not accepted", 1}, {"receive: a command without a member", 1}});
  // The first of each in a window is written whole.
  EXPECT_GE(hub_test::records_since(from, "receive: "), 1u);
  // The payload's own text appears in the log, which shows that the refused command was written
  // out and not just its kind.
  EXPECT_GE(hub_test::records_since(from, "not for the collector"), 1u);
  EXPECT_GE(hub_test::records_since(from, "ToTargetDataCase> is empty at position: "), 1u);
  EXPECT_FALSE(page->next_other(500ms).has_value());
}

// Commands the collector does not take, varied by the attempt: each member it refuses (some
// with a text of the attempt), and no member at all; with the text each is counted under.
std::pair<CommandDataToTarget, std::string> refused_command(std::size_t attempt) {
  // With ten members, `pick` runs from 0 to 10 and 10 stands for no member. Attempt 10 gives the
  // empty command, attempt 11 starts again with member 11.
  static constexpr int refused_members[] = {11, 20, 30, 41, 50, 60, 61, 71, 75, 102};
  const std::size_t pick = attempt % (std::size(refused_members) + 1);
  CommandDataToTarget command;
  if (pick == std::size(refused_members)) return {command, "receive: a command without a member"};
  const auto* field = CommandDataToTarget::descriptor()->FindFieldByNumber(refused_members[pick]);
  // Number and padding make the texts differ, so the log can stay short only if refusals are
  // grouped by kind and not by equal content. Attempt 45 picks member 20 (45 % 11 = 1) with five
  // x's (45 % 40 = 5).
  const std::string text = fmt::format("flood {} {}", attempt, std::string(attempt % 40, 'x'));
  if (field->number() == 11) {
    *command.mutable_to_zizud_response_data() = collector_test::zizud_response(text);
  } else if (field->number() == 20) {
    *command.mutable_to_render_request_data() = collector_test::render_request(text);
  } else if (field->number() == 50) {
    *command.mutable_to_face_render_request_data() = collector_test::face_render_request(text);
  } else {
    command.GetReflection()->MutableMessage(&command, field);
  }
  // The field's name comes from the descriptor, so number 11 gives "receive:
  // to_zizud_response_data is not accepted", the form the test above expects.
  return {command, fmt::format("receive: {} is not accepted", field->name())};
}

TEST(CollectorServing, AFloodOfCommandsItDoesNotTakeGrowsTheLogByAFewRecordsPerKindWithEveryOneCounted) {
  auto page = online_page();
  const auto flooder = hub_test::identity(hub_test::render_type, hub_test::unique_id("flooder"));
  // A plain client, so the flood is sent straight from this thread and a failed send stops the
  // test at that attempt.
  auto client = hub_test::TestClient::connect(collector_port(), flooder);
  ASSERT_TRUE(client.has_value()) << client.error();
  constexpr std::size_t attempts = 20'000;
  // Stays in force to the end of the test. The bound on the log's growth counts every record since
  // `from`, whatever its source.
  hub_test::ScopedDebugLogLevel no_traces;
  const std::size_t from = hub_test::fresh_limited_window();
  // Ends with eleven keys. 20,000 is 11 * 1818 + 2, so the first two kinds are expected 1819 times
  // and the other nine 1818 times. The bound on new records is then 4 * 11 + 8 = 52.
  std::map<std::string, std::size_t> expected;
  for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
    auto [command, counted] = refused_command(attempt);
    ++expected[counted];
    ASSERT_TRUE(client->send(hub_test::packet_to_type(flooder, hub_test::static_remote(collector_port()),
                                                      fmt::format("flood-{}", attempt), hub_test::collector_type,
                                                      std::move(command))))
        << attempt;
  }
  // Must come before the log's size is taken: until the counts add up, refusals are still being
  // processed and records can still be added.
  hub_test::expect_counted_since(from, expected, hub_test::limited_error, 120s);
  // Per kind its first occurrence written whole and its summary, twice when a window of the
  // logger ends during the flood; a few records of other causes besides.
  EXPECT_LE(hub_test::log_messages().size() - from, 4 * expected.size() + 8) << hub_test::first_lines_since(from, 60);
  for (const auto& [counted, count] : expected) EXPECT_LE(hub_test::records_since(from, counted), 2u) << counted;
  EXPECT_FALSE(client->receive(200ms).has_value());
}

TEST(CollectorRequest, ABlockingRequestHandsThePagesAnswerToTheSetterAndReturnsItsCode) {
  auto page = online_page();
  const auto result = ask_render_page("event one");
  // The code of keep_bytes, carried back through the export.
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(render_answer_text(result.bytes), "page saw: event one");
}

TEST(CollectorRequest, ConcurrentRequestsEachGetTheAnswerCarryingTheirContextId) {
  auto page = online_page();
  // Set before either request starts, otherwise the page would answer by itself and the two
  // requests might never be pending together.
  page->hold_requests(true);
  auto first = std::async(std::launch::async, [] { return ask_render_page("first"); });
  auto second = std::async(std::launch::async, [] { return ask_render_page("second"); });
  // Waiting for both before answering either guarantees that two requests are open at once, so the
  // context id has to decide which caller gets which answer.
  const auto held = held_requests(*page, 2);
  // Answered in reverse order of arrival.
  for (auto request = held.rbegin(); request != held.rend(); ++request) {
    // The two threads race, so a position in `held` does not say who asked. Building the answer
    // from the request's own text makes a swapped delivery visible.
    const std::string asked = text_of(request->to_target_data().to_render_request_data());
    send_from(*page, page->answer_to(*request, render_answer("answer to " + asked)));
  }
  const auto one = first.get();
  const auto two = second.get();
  EXPECT_EQ(render_answer_text(one.bytes), "answer to first");
  EXPECT_EQ(render_answer_text(two.bytes), "answer to second");
}

TEST(CollectorRequest, OnlyTheFirstOfTwoAnswersIsTakenAndTheNextRequestIsUnaffected) {
  auto page = online_page();
  page->hold_requests(true);
  auto asked = std::async(std::launch::async, [] { return ask_render_page("answered twice"); });
  const auto request = held_requests(*page, 1).front();
  send_from(*page, page->answer_to(request, render_answer("first answer")));
  send_from(*page, page->answer_to(request, render_answer("second answer")));
  EXPECT_EQ(render_answer_text(asked.get().bytes), "first answer");
  // The late answer finds no pending entry and leaves a record with its context id. Waiting for
  // that record ensures the duplicate has been processed before the next request goes out.
  EXPECT_TRUE(hub_test::eventually(
      [&] {
        const auto messages = hub_test::log_messages();
        return std::any_of(messages.begin(), messages.end(), [&](const std::string& message) {
          return message.find(" is empty at position: ") != std::string::npos && message.find(request.context_id()) != std::string::npos;
        });
      },
      10s));

  // The page answers by itself again, so the last request needs no scripted answer.
  page->hold_requests(false);
  EXPECT_EQ(render_answer_text(ask_render_page("next").bytes), "page saw: next");
}

TEST(CollectorRequest, AnAnswerFromAnotherClientTypeIsRefusedAndThePagesAnswerStillTaken) {
  auto page = online_page();
  const auto shell = hub_test::identity(hub_test::browser_type, hub_test::unique_id("forger"));
  auto forger = hub_test::TestClient::connect(collector_port(), shell);
  ASSERT_TRUE(forger.has_value()) << forger.error();
  page->hold_requests(true);
  auto asked = std::async(std::launch::async, [] { return ask_render_page("guarded"); });
  const auto request = held_requests(*page, 1).front();

  // The forged packet carries the right context id and goes to the client that asked, so the
  // sender's client type is what gives it away.
  ASSERT_TRUE(forger->send(hub_test::packet_to_client(shell, hub_test::static_remote(collector_port()), request.context_id(),
                                                      request.client_info(), render_answer("forged"))));
  // The genuine answer is sent after the refusal has been logged. Sent earlier, it could arrive
  // first and the test would pass without the forged one having been tried against an open
  // request.
  ASSERT_TRUE(hub_test::wait_for_record("answer of client type 2 refused, expected 1", 10s));
  send_from(*page, page->answer_to(request, render_answer("genuine")));
  EXPECT_EQ(render_answer_text(asked.get().bytes), "genuine");
}

// The callback of the spawned requests: what it got, and on which kind of thread.
struct Callbacks {
  // Guards `texts`, which callbacks append to while the test thread searches it. `on_worker` is
  // atomic because it is incremented outside this lock.
  std::mutex mutex;
  std::vector<std::string> texts;
  std::atomic<int> on_worker{0};
};

// Allocated once and not deleted, so a callback that comes in while the process is shutting down
// still finds the object alive.
Callbacks& callbacks() {
  static Callbacks* const kept = new Callbacks();
  return *kept;
}

// `context` points to the code to return. The text is stored before the code goes back to the
// caller, so seeing the text does not yet mean that the code has been acted on.
std::int32_t keep_callback(void* context, const std::uint8_t* data, std::size_t length) {
  if (crossed_shared_zoviviroz::crossed_system_run_time::RunTime::of_this_thread() != nullptr) ++callbacks().on_worker;
  std::lock_guard guard(callbacks().mutex);
  callbacks().texts.push_back(render_answer_text(std::string(reinterpret_cast<const char*>(data), length)));
  return *static_cast<const std::int32_t*>(context);
}

// `callback_code` is read when the callback runs, possibly long after this returns, so it must
// outlive the request. The const_cast merely fits the void* parameter; keep_callback reads it as
// const.
std::int32_t spawn_render_request(const std::string& text, const std::int32_t* callback_code) {
  const auto request = bytes_of(collector_test::render_request(text));
  return web_socket_export_23_0_spawned_launch_to_render_request(reinterpret_cast<const std::uint8_t*>(request.data()),
                                                                 request.size(), const_cast<std::int32_t*>(callback_code),
                                                                 keep_callback);
}

bool called_back_with(const std::string& text) {
  std::lock_guard guard(callbacks().mutex);
  return std::find(callbacks().texts.begin(), callbacks().texts.end(), text) != callbacks().texts.end();
}

TEST(CollectorRequest, ASpawnedRequestReturnsAtOnceAndCallsBackOnAWorkerWithTheAnswer) {
  auto page = online_page();
  // Static storage keeps the codes valid even if an assertion ends the test before the callbacks
  // have run.
  static constexpr std::int32_t accepted = 0;
  static constexpr std::int32_t refused = 7;
  ASSERT_EQ(spawn_render_request("spawned one", &accepted), 0);
  ASSERT_EQ(spawn_render_request("spawned refused", &refused), 0);
  ASSERT_TRUE(hub_test::eventually([] { return called_back_with("page saw: spawned one"); }, 10s));
  ASSERT_TRUE(hub_test::eventually([] { return called_back_with("page saw: spawned refused"); }, 10s));
  EXPECT_GE(callbacks().on_worker.load(), 2);
  // A callback's nonzero code is logged as an error, and this is waited for because the record
  // follows the callback's return. The code 0 must leave no such record, as checked below.
  EXPECT_TRUE(hub_test::wait_for_record("closure process error: 7, ", 10s));
  EXPECT_GE(hub_test::record_count("spawned refused"), 1U);
  EXPECT_EQ(hub_test::record_count("closure process error: 0, "), 0U);
}

TEST(CollectorRequest, WithoutAPageBothFormsTimeOutAfterTheLimitAndLeaveNoSlot) {
  // Pages of earlier tests may still be listed for a moment, and one of them would answer the
  // requests that are meant to go unanswered.
  ASSERT_TRUE(hub_test::eventually(
      [] {
        const auto online = online_now();
        return std::none_of(online.begin(), online.end(),
                            [](const ProtoClientInfo& each) { return each.client_type() == hub_test::render_type; });
      },
      15s));
  static constexpr std::int32_t accepted = 0;
  // Started before the blocking request, so both limits run side by side and the test waits for
  // roughly one of them instead of two.
  ASSERT_EQ(spawn_render_request("nobody listens spawned", &accepted), 0);
  const auto started = std::chrono::steady_clock::now();
  const auto result = ask_render_page("nobody listens");
  // A lower bound alone: giving up early is a failure, while a slow machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 7s);
  EXPECT_EQ(result.status, -1);
  EXPECT_TRUE(result.bytes.empty());
  EXPECT_GE(hub_test::record_count("zizud_face_client_launch_to_render_request time out error: "), 1U);
  // The spawned request must have ended as well before the slots are inspected, or its entry could
  // still be there.
  EXPECT_TRUE(hub_test::wait_for_record("spawned request error: context id: ", 10s));
  EXPECT_FALSE(called_back_with("page saw: nobody listens spawned"));
  // The slots are kept per response type and shared with the requests in flight, so their lock is
  // held while looking.
  auto& slots = collector::once_cell_receive_response<collector_test::CommandToRenderResponse>();
  std::lock_guard guard(slots.lock);
  EXPECT_TRUE(slots.slots.empty());
}

TEST(CollectorScheduling, HandlersWaitingForThePageAreNotHeldUpByThePagesAnswers) {
  // Replaces the empty_answer handler of the earlier test. The new one asks the page and waits for
  // its answer before replying, so it occupies its thread meanwhile.
  ASSERT_EQ(web_socket_export_11_1_register_to_b_face_native_request_received(collector_test::face_handler_asking_the_page), 0);
  auto page = online_page();
  // More waiting handlers than the runtime has workers.
  constexpr int requests = 12;
  std::vector<std::string> context_ids;
  for (int index = 0; index < requests; ++index) {
    CommandDataToTarget command;
    // The nested member is set as well, unlike in the earlier test, where the handler ignored its
    // input.
    command.mutable_to_face_byte_native_request_data()->mutable_a_create_pointer_11_request();
    context_ids.push_back(hub_test::unique_id("face"));
    send_from(*page, to_collector(*page, context_ids.back(), command));
  }
  // Handlers may finish in any order, so replies are collected as they come and matched by context
  // id afterwards.
  std::vector<std::string> answered;
  for (int index = 0; index < requests; ++index) {
    const auto reply = page->next_other(20s);
    ASSERT_TRUE(reply.has_value()) << index;
    EXPECT_EQ(text_of(reply->to_target_data().to_face_byte_native_response_data()), "handler got: page saw: from the handler");
    answered.push_back(reply->context_id());
  }
  // Comparing sorted lists ignores order but still catches a context id that is missing, foreign
  // or answered twice.
  std::sort(answered.begin(), answered.end());
  std::sort(context_ids.begin(), context_ids.end());
  EXPECT_EQ(answered, context_ids);
  // One question to the page per request, 12 in total, so no handler got its answer without asking
  // or asked again.
  EXPECT_EQ(page->answered(), static_cast<std::size_t>(requests));
}

}  // namespace
