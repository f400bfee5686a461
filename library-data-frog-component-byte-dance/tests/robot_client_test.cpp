// The request pipeline, the token cache, chats, members, messages, listing, folders, deletion
// and permissions against the loopback fake.

#include <cstdlib>
#include <functional>
#include <future>
#include <regex>
#include <iostream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "robot_byte_dance_both/messenger_content_struct/message_body_card.hpp"
#include "support/process_probe.hpp"
#include "support/robot_test_support.hpp"

namespace {

using namespace robot_test;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using Kind = robot::MessengerOpenValue::Kind;
using FaultKind = fake::FaultAction::Kind;

// The parser names the record type it failed on, so this text is matched as the start of a "from
// str error" message and must follow the type's qualified name.
const std::string root_meta_reply_type = "robot_byte_dance_both::messenger_proto::ResponseRootFolder";

// Polls `done` every 10 ms for up to 10 s and returns false when the time is up. It is meant for
// effects seen on the fake's side, which may come a little after the client call has returned.
bool nimbo_test_wait(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    // The limit is looked at only after `done` has said no, so a condition that already holds
    // succeeds even on a late wake-up, and `done` runs at least once.
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Gives the exact bytes expected in the permission PATCH. Only the external access and link
// sharing values vary; the result is compared as text, so key order, the four-space indent and the
// line breaks all count.
std::string messenger_public_body(const std::string& external, const std::string& link) {
  return "{\n    \"external_access_entity\": \"" + external +
         "\",\n    \"security_entity\": \"anyone_can_view\",\n    \"comment_entity\": \"anyone_can_view\",\n    "
         "\"share_entity\": \"same_tenant\",\n    \"manage_collaborator_entity\": \"collaborator_full_access\",\n    "
         "\"link_share_entity\": \"" + link + "\",\n    \"copy_entity\": \"anyone_can_view\"\n}";
}

class RobotPipeline : public RobotFixture {};

// Two calls in a row must share one token: the first fetches it, the second finds it in the cache.
// The token request itself carries no Authorization header, as it is what obtains the value for
// one.
TEST_F(RobotPipeline, OneTokenRequestThenBearerRequestsWithoutContentType) {
  ASSERT_TRUE(run(client().root_folder_meta()));
  ASSERT_TRUE(run(client().create_folder("x", api->root_token())));
  const auto tokens = api->requests_to("token");
  ASSERT_EQ(tokens.size(), 1u);
  // Compared as text, so this body must stay compact with `app_id` first, unlike the folder body
  // further down, which is indented by four spaces.
  EXPECT_EQ(tokens[0].body, R"({"app_id":"cli_0123456789abcdef","app_secret":"S3cretS3cretS3cretS3cretS3cret12"})");
  EXPECT_FALSE(tokens[0].header("Authorization"));
  EXPECT_FALSE(tokens[0].header("Content-Type"));
  EXPECT_TRUE(tokens[0].raw_query.empty());
  const auto issued = api->issued_tokens();
  ASSERT_EQ(issued.size(), 1u);
  const auto calls = api_requests();
  ASSERT_EQ(calls.size(), 2u);
  // libcurl adds a form Content-Type to a POST with a body by default, and may add Expect for
  // larger ones, so their absence has to be kept up on purpose for the create call.
  for (const auto& call : calls) {
    EXPECT_EQ(call.header("Authorization"), "Bearer " + issued[0]);
    EXPECT_FALSE(call.header("Content-Type"));
    EXPECT_FALSE(call.header("Expect"));
  }
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_TRUE(calls[0].body.empty());
  EXPECT_TRUE(calls[0].raw_query.empty());
  EXPECT_EQ(calls[1].body, "{\n    \"name\": \"x\",\n    \"folder_token\": \"fld-root\"\n}");
}

// The last argument of `fault` picks the request by its count on that endpoint, starting at 1;
// without it the fault applies to each request there. The first root_meta call therefore meets the
// HTML page and the second the refusal without data.
TEST_F(RobotPipeline, RepliesThatAreNotRecordsFailWithTheReplyText) {
  api->add_fault(fault("root_meta", raw_reply(502, "<html>bad gateway</html>"), 1));
  api->add_fault(fault("root_meta", envelope_reply(40004, "gone"), 2));
  // This reply has readable data next to a non-zero code, so it passes parsing and must be caught
  // by the check on the code, which gives a "reply error" instead of a "from str error".
  fake::FaultAction with_data = of_kind(FaultKind::EnvelopeWithData);
  with_data.code = 1254000;
  api->add_fault(fault("delete", with_data, 1));
  const auto html = run(client().root_folder_meta());
  ASSERT_FALSE(html);
  EXPECT_TRUE(contains(html.error().to_string(), root_meta_reply_type + " from str error: "));
  EXPECT_TRUE(html.error().to_string().ends_with(": <html>bad gateway</html>"));
  const auto refused = run(client().root_folder_meta());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().ends_with(R"(: {"code":40004,"msg":"gone"})")) << refused.error().to_string();
  // A non-zero code fails even when the data reads.
  const auto file = api->add_entry(api->root_token(), "f", "file");
  const auto deleted = run(client().delete_file(file, "file"));
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(contains(deleted.error().to_string(), "ResponseDeleteFile reply error: code: 1254000")) << deleted.error().to_string();
  // Two calls made two requests: a reply that cannot be used is reported at once, and only the
  // token loop tries again.
  EXPECT_EQ(api->requests_to("root_meta").size(), 2u);
}

// The line break after the JSON must not count as trailing garbage, in the token reply or in an
// API reply. The token name t-crlf shows in the bearer header that this very reply was parsed, and
// that the line break did not get into the header.
TEST_F(RobotPipeline, RepliesEndingWithCrLfAreRead) {
  api->add_fault(fault("token", raw_reply(200, "{\"code\":0,\"msg\":\"ok\",\"tenant_access_token\":\"t-crlf\",\"expire\":60}\r\n")));
  api->add_fault(fault("root_meta", raw_reply(200, "{\"code\":0,\"msg\":\"ok\",\"data\":{\"token\":\"t\",\"id\":\"1\",\"user_id\":\"u\"}}\r\n")));
  const auto root = run(client().root_folder_meta());
  ASSERT_TRUE(root) << root.error().to_string();
  EXPECT_EQ(root->data.token, "t");
  const auto calls = api->requests_to("root_meta");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer t-crlf");
}

TEST_F(RobotPipeline, SendingErrorsArePassedOnUnchanged) {
  struct Case {
    std::string endpoint;
    std::function<robot::CrateResult<std::string>()> call;
  };
  // The three calls return different record types; reducing success to a fixed text and copying
  // the error lets them share one table.
  const auto as_text = [](const auto& result) -> robot::CrateResult<std::string> {
    if (!result) return std::unexpected(result.error());
    return std::string("sent");
  };
  const std::vector<Case> cases = {
      {"root_meta", [&] { return as_text(run(client().root_folder_meta())); }},
      {"children", [&] { return as_text(run(client().folder_children(api->root_token()))); }},
      {"create_folder", [&] { return as_text(run(client().create_folder("x", api->root_token()))); }},
  };
  // Allows exactly one location before the message. "a.cpp:1: bearer_auth error: x" matches, while
  // "a.cpp:1: b.cpp:2: bearer_auth error: x" does not, so a caller that wraps the error again is
  // noticed.
  const std::regex located_send_error(R"(^[^ :]+:[0-9]+: bearer_auth error: .*)");
  for (const auto& item : cases) {
    // The fault stays in place for the rest of the test, which does no harm because each case uses
    // an endpoint of its own.
    api->add_fault(fault(item.endpoint, of_kind(FaultKind::CloseBeforeReply)));
    const auto failed = item.call();
    ASSERT_FALSE(failed) << item.endpoint;
    const std::string text = failed.error().to_string();
    EXPECT_TRUE(std::regex_match(text, located_send_error)) << item.endpoint << ": " << text;
    EXPECT_FALSE(contains(text, "request_send_basic error: ")) << item.endpoint << ": " << text;
  }
}

// The quote stops at 4096 bytes but the message still tells the full size. The bound of 5000
// leaves about 900 bytes for the location, the type name and the cut notice.
TEST_F(RobotPipeline, LongRepliesAreQuotedCut) {
  api->add_fault(fault("root_meta", raw_reply(500, std::string(100'000, 'x'))));
  const auto failed = run(client().root_folder_meta());
  ASSERT_FALSE(failed);
  const auto text = failed.error().to_string();
  EXPECT_LT(text.size(), 5000u);
  EXPECT_TRUE(contains(text, "(100000 bytes, cut at 4096)"));
}

TEST_F(RobotPipeline, StalledReplyIsDroppedByTheLimitAndItsConnectionClosed) {
  api->add_fault(fault("root_meta", of_kind(FaultKind::Stall)));
  // Moves the exchange's own limit far away, so that only the one-second `time_out` around the
  // call can end it.
  settings->timings.exchange_limit = std::chrono::seconds(600);
  // The token exchange is finished before the closed connections are counted and the clock is
  // started, so the checks below measure the stalled exchange alone.
  ASSERT_TRUE(run(client().generate_tenant_access_token()));
  const auto closed_before = api->connections_closed();
  const auto started = std::chrono::steady_clock::now();
  const auto timed = run(CrossedAsyncSleep::time_out(client().root_folder_meta(), std::chrono::seconds(1)));
  ASSERT_FALSE(timed);
  EXPECT_TRUE(contains(timed.error().to_string(), "CrossedAsyncSleep time out for 1 sec(s)"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The call returns as soon as it is given up, and the fake notices the closed socket on its own
  // time, hence the wait. A dropped exchange that kept its connection would leave the count
  // unchanged.
  EXPECT_TRUE(nimbo_test_wait([&] { return api->connections_closed() > closed_before; }));
}

// The star stalls all endpoints, so the call never gets past its token. Three attempts of 600 ms
// make 1.8 s plus the pauses, well inside the 10 s checked, and the final error gives both the
// number of attempts and the last cause.
TEST_F(RobotPipeline, EveryExchangeEndsByItsOwnLimit) {
  api->add_fault(fault("*", of_kind(FaultKind::Stall)));
  settings->timings.token_attempts = 3;
  // 60 s / 100 per exchange
  const auto started = std::chrono::steady_clock::now();
  const auto stalled = run(client().root_folder_meta());
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(contains(stalled.error().to_string(), "gave up after 3 attempts")) << stalled.error().to_string();
  EXPECT_TRUE(contains(stalled.error().to_string(), "Timeout"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(api->requests_to("token").size(), 3u);
}

// An exchange awaited on a strand of a bridge call's own event loop and ended by its limit: the
// loop ends right after it, so anything the curl thread still held into it would be used after
// it is gone (AddressSanitizer reports it); many rounds, as the window is narrow.
robot::MessengerRobotClient::Task<robot::HttpReply> exchange_on_a_strand(robot::HttpRequest request,
                                                                         robot::HttpLimits limits) {
  // The exchange runs on the strand while this coroutine waits on its own executor, so the
  // completion has to cross from one to the other. Request and limits are taken by value because
  // they must live in the coroutine frame until the exchange ends.
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  co_return co_await boost::asio::co_spawn(strand, robot::http_exchange(std::move(request), std::move(limits)),
                                           boost::asio::use_awaitable);
}

// Fifty rounds of 20 ms take about a second. Each round passes copies of the same request and
// limits, so no round depends on what an earlier one left behind.
TEST_F(RobotPipeline, ExchangesOnAStrandOfAShortLivedLoopEndBeforeIt) {
  api->add_fault(fault("root_meta", of_kind(FaultKind::Stall)));
  const auto request = client().prepare(robot::HttpMethod::Get, robot::MessengerOpenValue{Kind::RootFolderMeta, {}});
  auto limits = client().limits();
  // Short enough to repeat often, and the stalled reply makes sure that it is this limit that ends
  // the exchange.
  limits.total = std::chrono::milliseconds(20);
  for (int round = 0; round < 50; ++round) {
    const auto ended = run(exchange_on_a_strand(request, limits));
    ASSERT_FALSE(ended);
    EXPECT_TRUE(contains(ended.error().to_string(), "Timeout")) << ended.error().to_string();
  }
}

// An exit handler registered before the first exchange and the first token runs after the statics
// they made are gone, as a runtime thread asking while the process ends would.
NIMBO_PROBE_SCENARIO(robot_while_the_process_ends) {
  // `std::atexit` takes a plain function pointer, so the handler below cannot capture. A static
  // lambda can be named there without capture, and having no state it is still usable after other
  // statics are destroyed.
  static const auto exchange = [] {
    robot::HttpRequest refused;
    refused.url = "http://127.0.0.1:9/";
    robot::HttpLimits limits;
    limits.connect = std::chrono::milliseconds(2000);
    limits.total = std::chrono::milliseconds(4000);
    auto reply = run(robot::http_exchange(std::move(refused), std::move(limits)));
    return reply ? std::string("reply") : reply.error().to_string();
  };
  // Exit handlers and destructors of statics run in reverse order of registration and
  // construction. This line must stay ahead of the cache update and the first exchange; placed
  // after them the handler would run while their statics still exist, and the test would show
  // nothing.
  std::atexit([] {
    // One hour is below the 7200 s the token is stored with, so the token is still inside its
    // window when the handler asks.
    const auto token = robot::LastAccessToken::valid_token(std::string(test_app_id), std::chrono::hours(1));
    std::cout << "token=[" << token.value_or("<none>") << "]\nat_exit=[" << exchange() << "]" << std::endl;
  });
  proto::ResponseTenantAccessToken reply;
  reply.tenant_access_token = "t-kept";
  reply.expire = 7200;
  // The token is put into the cache by hand, so the probe needs no fake server.
  robot::LastAccessToken::update(std::string(test_app_id), robot::LastAccessToken::Clock::now(), reply);
  std::cout << "first=[" << exchange() << "]" << std::endl;
  // `std::exit` runs the handler and the destructors of statics, which is the phase under test.
  // The parent expects code 0, so a crash while the process ends is noticed too.
  std::exit(0);
}

// Runs the scenario as a process of its own, since the end of a process cannot be watched from
// inside the test run. The outcome of the first exchange is left open and only has to be printed;
// the one made at exit must be turned down with its reason and URL.
TEST(RobotAtExit, ExchangesFailAtOnceAndTokensStayReadable) {
  const auto result = nimbo_test::run_probe("robot_while_the_process_ends");
  EXPECT_EQ(nimbo_test::printed(result.output, "token"), "t-kept") << result.output;
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(nimbo_test::printed(result.output, "first"), "<absent>") << result.output;
  EXPECT_TRUE(contains(nimbo_test::printed(result.output, "at_exit"),
                       "http exchange error: the process is ending: http://127.0.0.1:9/"))
      << result.output;
}

// The token reply has no `tenant_access_token`, so the attempt fails and the loop goes into its
// pause. The 100 ms deadline ends the loop there: one "send count: 0" line, no second attempt
// logged, and no API request, as there was never a token to send.
TEST_F(RobotPipeline, DeadlineEndsTheTokenLoop) {
  api->add_fault(fault("token", envelope_reply(40003, "app secret invalid")));
  const auto started = std::chrono::steady_clock::now();
  const auto bounded = client().with_deadline(started + std::chrono::milliseconds(100));
  const auto failed = run(bounded.root_folder_meta());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(contains(failed.error().to_string(), "deadline reached")) << failed.error().to_string();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_GE(LogCapture::instance().count("ResponseTenantAccessToken json error: missing field `tenant_access_token`"), 1u);
  EXPECT_EQ(LogCapture::instance().count("send count: 0"), 1u);
  EXPECT_TRUE(api_requests().empty());
}

// The first token request is dropped, the second is answered without `expire`, the third is
// served. Both failures count as retries, which gives "send count" 0 and 1 and a single cache
// update, and the API call succeeds without its caller noticing.
TEST_F(RobotPipeline, TokenOutageIsRetriedEveryPauseThenServed) {
  api->add_fault(fault("token", of_kind(FaultKind::CloseBeforeReply), 1));
  api->add_fault(fault("token", raw_reply(200, R"({"code":0,"msg":"ok","tenant_access_token":"t-x"})"), 2));
  ASSERT_TRUE(run(client().root_folder_meta()));
  EXPECT_EQ(api->requests_to("token").size(), 3u);
  EXPECT_EQ(LogCapture::instance().count("TenantAccessToken send error: "), 1u);
  EXPECT_EQ(LogCapture::instance().count("missing field `expire`"), 1u);
  EXPECT_EQ(LogCapture::instance().count("send count: 0"), 1u);
  EXPECT_EQ(LogCapture::instance().count("send count: 1"), 1u);
  EXPECT_EQ(LogCapture::instance().count("update_last_access_token: "), 1u);
  const auto log = LogCapture::instance().all();
  // The update is logged, but neither the issued tokens nor the app secret may show up in the log
  // text.
  for (const auto& token : api->issued_tokens()) EXPECT_FALSE(contains(log, token));
  EXPECT_FALSE(contains(log, test_app_secret));
}

// A token is reused for the shorter of its `expire` and the cap passed by the reader. With 0 both
// calls fetch one, making two requests; with 7200 the third request serves both remaining calls.
TEST_F(RobotPipeline, TokenWindowFollowsExpireAndItsCap) {
  api->set_token_expire(0);
  ASSERT_TRUE(run(client().root_folder_meta()));
  ASSERT_TRUE(run(client().root_folder_meta()));
  EXPECT_EQ(api->requests_to("token").size(), 2u);  // expire 0 is never reused
  robot::LastAccessToken::clear();
  api->set_token_expire(7200);
  ASSERT_TRUE(run(client().root_folder_meta()));
  ASSERT_TRUE(run(client().root_folder_meta()));
  EXPECT_EQ(api->requests_to("token").size(), 3u);
  // Taken slightly after the token was stored, so the token's real age is a little more than the
  // offsets below. The second of slack on either side of the 900 s cap absorbs that: 899 is still
  // inside, 901 is outside although `expire` is 7200.
  const auto now = robot::LastAccessToken::Clock::now();
  const std::string app(test_app_id);
  EXPECT_TRUE(robot::LastAccessToken::valid_token(app, std::chrono::seconds(900), now + std::chrono::seconds(899)));
  EXPECT_FALSE(robot::LastAccessToken::valid_token(app, std::chrono::seconds(900), now + std::chrono::seconds(901)));
  // The cache is looked up by app id, so one app is never given the token of another.
  EXPECT_FALSE(robot::LastAccessToken::valid_token("cli_other", std::chrono::seconds(900), now));
}

TEST_F(RobotPipeline, NothingIsSentWithoutCredentialsOrWithUnsafeValues) {
  // A copy of the settings, so that emptying the secret leaves the fixture's own settings good for
  // the calls further down.
  auto missing = std::make_shared<robot::RobotSettings>(*settings);
  missing->app_secret.clear();
  EXPECT_FALSE(robot::MessengerRobotClient::from_settings(missing));
  // Unlike `from_settings`, this way of building a client accepts the empty secret, and the error
  // comes only when a call is made.
  const auto no_secret = robot::MessengerOpenInfo{missing->app_id, ""}.get_messenger_robot_client(missing);
  EXPECT_FALSE(run(no_secret.root_folder_meta()));
  auto plain = std::make_shared<robot::RobotSettings>(*settings);
  plain->api_base = "http://open.example";
  EXPECT_FALSE(run(robot::MessengerOpenInfo{plain->app_id, plain->app_secret}.get_messenger_robot_client(plain).root_folder_meta()));
  // The folder token becomes part of the URL, so a space is refused. This happens before a token
  // is asked for, which is why the fake has seen no request at all by the next line.
  EXPECT_FALSE(run(client().folder_children("a b")));
  EXPECT_TRUE(api->requests().empty());

  // The JSON escapes decode to a real carriage return and line feed, which in a header would start
  // a second line "X: y". The token request is answered, but the API request must fail while its
  // bearer header is being set.
  api->add_fault(fault("token", raw_reply(200, "{\"code\":0,\"msg\":\"ok\",\"tenant_access_token\":\"t\\r\\nX: y\",\"expire\":60}")));
  const auto injected = run(client().root_folder_meta());
  ASSERT_FALSE(injected);
  EXPECT_TRUE(contains(injected.error().to_string(), "bearer_auth error: ")) << injected.error().to_string();
  EXPECT_TRUE(api_requests().empty());
}

// The same machine under the name localhost and with another port counts as another host. The
// redirect is followed, since the request arrives there, but the bearer token must stay behind,
// while the first request did carry it.
TEST_F(RobotPipeline, RedirectToAnotherHostCarriesNoAuthorization) {
  fake::FakeOpenApi other(default_scenario());
  other.start();
  fake::FaultAction moved = raw_reply(302, "");
  moved.location = "http://localhost:" + std::to_string(other.port()) + "/open-apis/drive/explorer/v2/root_folder/meta";
  api->add_fault(fault("root_meta", moved));
  const auto followed = run(client().root_folder_meta());
  ASSERT_FALSE(followed);  // the other host refuses the request without a token
  const auto arrived = other.requests_to("root_meta");
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_FALSE(arrived[0].header("Authorization"));
  EXPECT_TRUE(api->requests_to("root_meta")[0].header("Authorization"));
}

TEST_F(RobotPipeline, HttpsNeverFallsBackToPlainHttp) {
  settings->api_base = "https://127.0.0.1:" + std::to_string(api->port());  // the fake speaks plain HTTP
  // One attempt is enough, as the TLS handshake with a plain HTTP server fails the same way each
  // time. The fake then sees no readable request, which shows that the client did not go on
  // without TLS.
  settings->timings.token_attempts = 1;
  const auto failed = run(client().root_folder_meta());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(contains(failed.error().to_string(), "TenantAccessToken send error: ")) << failed.error().to_string();
  EXPECT_TRUE(api->requests().empty());
}

class RobotChats : public RobotFixture {
 protected:
  fake::FakeScenario scenario() override {
    auto made = default_scenario();
    made.chat_page_size = 2;
    made.member_page_size = 2;
    // Page size 2 splits the five chats into pages of 2, 2 and 1. The lower-case marker is in the
    // title of oc_1 and the description of oc_3, while oc_2 has it only capitalised. The test
    // owner is a member of oc_1 and oc_3 alone; the other three have no owner.
    made.chats = {{"oc_1", "crash-info-main", "", std::string(test_owner), false, {"ou_a", std::string(test_owner)}},
                  {"oc_2", "Crash-Info", "other", std::nullopt, false, {"ou_a", "ou_b", "ou_c"}},
                  {"oc_3", "team", "x crash-info y", std::string(test_owner), false, {std::string(test_owner)}},
                  {"oc_4", "four", "", std::nullopt, false, {}},
                  {"oc_5", "five", "", std::nullopt, false, {}}};
    return made;
  }
};

// The first request carries no page token, and each later one repeats the token from the page
// before. A chat without an owner must read as an empty optional and not fail the list.
TEST_F(RobotChats, PagesAreReadInOrderWithTheirTokens) {
  const auto chats = run(client().robot_in_open_chat_list());
  ASSERT_TRUE(chats) << chats.error().to_string();
  ASSERT_EQ(chats->size(), 5u);
  for (std::size_t at = 0; at < 5; ++at) EXPECT_EQ((*chats)[at].chat_id, "oc_" + std::to_string(at + 1));
  const auto calls = api->requests_to("chat_list");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].raw_query, "");
  EXPECT_EQ(calls[1].raw_query, "page_token=p2");
  EXPECT_EQ(calls[2].raw_query, "page_token=p4");
  EXPECT_FALSE((*chats)[1].owner_id);

  // The first read used requests 1 to 3, so request 5 is the second page of the next read. A
  // failure there fails the whole read; the page already fetched is not handed out as if it were
  // the full list.
  api->add_fault(fault("chat_list", envelope_reply(50001, "page failed"), 5));
  EXPECT_FALSE(run(client().robot_in_open_chat_list()));
}

// Each reply names p2 and claims there is more. Request 1 learns p2, request 2 asks for it and is
// given p2 again, so the read stops with an error after two requests instead of going round
// forever.
TEST_F(RobotChats, RepeatedPageTokenEndsTheRead) {
  fake::FaultAction repeat = of_kind(FaultKind::Override);
  repeat.members = {{"page_token", "p2"}, {"has_more", true}};
  api->add_fault(fault("chat_list", repeat));
  const auto looped = run(client().robot_in_open_chat_list());
  ASSERT_FALSE(looped);
  EXPECT_TRUE(contains(looped.error().to_string(), "repeats while has_more is true"));
  EXPECT_EQ(api->requests_to("chat_list").size(), 2u);
}

// Matching is case-sensitive and looks at title and description, so oc_1 and oc_3 stay and the
// other three are logged as skipped. Without the owner check no member list may be read.
TEST_F(RobotChats, CrashInfoFilterKeepsMarkedChatsInOrder) {
  const auto kept = run(client().get_filtered_chat_list_with_condition(false, robot::MessengerRobotClient::crash_info_condition));
  ASSERT_TRUE(kept) << kept.error().to_string();
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].chat_id, "oc_1");
  EXPECT_EQ((*kept)[1].chat_id, "oc_3");
  auto& log = LogCapture::instance();
  EXPECT_EQ(log.count("skip send message: title: Crash-Info, description: other"), 1u);
  EXPECT_EQ(log.count("skip send message: title: "), 3u);
  EXPECT_EQ(log.count("origin chat list: "), 1u);
  EXPECT_EQ(log.count("filtered chat list: "), 1u);
  EXPECT_EQ(log.count("\"owner_id\": null"), 2u);
  EXPECT_TRUE(api->requests_to("member_list").empty());
}

TEST_F(RobotChats, OwnerCheckRunsPerChatInTheBackground) {
  const auto kept = run(client().get_filtered_chat_list_with_condition(true, robot::MessengerRobotClient::crash_info_condition));
  ASSERT_TRUE(kept) << kept.error().to_string();
  // One read takes three requests, so more than three means that a second read has begun.
  EXPECT_GT(api->requests_to("chat_list").size(), 3u);  // read again after the checks started
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // oc_4 and oc_5 have no owner: they are left; the member lists of all five are read.
  while ((!api->robot_left("oc_4") || !api->robot_left("oc_5") || !api->robot_left("oc_2")) &&
         std::chrono::steady_clock::now() < limit) {
    // The checks outlive the call that started them, so their effect has to be waited for. Running
    // out of time fails nothing here; the checks below then name the chat that was not left.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(api->robot_left("oc_2"));
  EXPECT_TRUE(api->robot_left("oc_4"));
  EXPECT_TRUE(api->robot_left("oc_5"));
  EXPECT_FALSE(api->robot_left("oc_1"));
  EXPECT_FALSE(api->robot_left("oc_3"));
}

TEST_F(RobotChats, MembersArePagedAndTheRobotLeavesChatsWithoutItsOwner) {
  const auto members = run(client().get_open_chat_member_list("oc_2"));
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[2].member_id, "ou_c");
  EXPECT_EQ(api->requests_to("member_list")[1].raw_query, "page_token=p2");

  EXPECT_TRUE(*run(client().check_member_in_chat(std::string(test_owner), "oc_1")));
  EXPECT_FALSE(*run(client().check_member_in_chat("ou_", "oc_1")));  // equality, not containment
  // An empty member id is an error and not a plain "not a member", because the caller acts on that
  // answer by leaving the chat.
  EXPECT_FALSE(run(client().check_member_in_chat("", "oc_1")));

  ASSERT_TRUE(run(client().verify_same_with_creator_in_chat("oc_1")));
  EXPECT_TRUE(api->requests_to("member_remove").empty());
  // oc_2 does not have the test owner among its members, so the robot removes itself. It is named
  // by its app id, which is why the query must say `member_id_type=app_id`.
  ASSERT_TRUE(run(client().verify_same_with_creator_in_chat("oc_2")));
  const auto removals = api->requests_to("member_remove");
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0].raw_path, "/open-apis/im/v1/chats/oc_2/members");
  EXPECT_EQ(removals[0].raw_query, "member_id_type=app_id");
  EXPECT_EQ(removals[0].header("Content-Type"), "application/json");
  EXPECT_EQ(removals[0].body, R"({"id_list":["cli_0123456789abcdef"]})");
  EXPECT_TRUE(api->robot_left("oc_2"));

  // The body is read even with HTTP status 400, so the error shows the platform's own code and
  // message.
  api->add_fault(fault("member_remove", raw_reply(400, R"({"code":232001,"msg":"x"})")));
  const auto refused = run(client().leave_self_from_chat("oc_3"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(contains(refused.error().to_string(), R"(leave_self_from_chat error: ResponseChatMemberRemovingList { code: 232001, msg: "x" })"));
  // When the members cannot be read, the owner's absence is not proven, so the robot must stay.
  // The count remains 2: the removal from oc_2 and the refused one from oc_3.
  api->add_fault(fault("member_list", envelope_reply(50001, "down")));
  EXPECT_FALSE(run(client().verify_same_with_creator_in_chat("oc_4")));
  EXPECT_EQ(api->requests_to("member_remove").size(), 2u);
}

TEST_F(RobotChats, CardMessageIsPostedAsEscapedContent) {
  auto card = robot_byte_dance_both::messenger_content_struct::MessageBodyCard::from_title("T", [] { return 0.0; });
  // The quote and the line break are there to test escaping: the content travels as a JSON string
  // inside the JSON body, so both must survive being encoded and decoded again.
  card.push_markdown("a\"b\nc");
  const auto sent = run(client().send_chat_message("oc_1", card));
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(sent->data.chat_id, "oc_1");
  const auto posts = api->requests_to("message");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].raw_query, "receive_id_type=chat_id");
  EXPECT_FALSE(posts[0].header("Content-Type"));
  const std::string content = *card.to_message_content();
  // `dump` turns the content into a quoted JSON string. The rest is compared as text, so the order
  // `msg_type`, `content`, `receive_id` is part of what is checked.
  EXPECT_EQ(posts[0].body, "{\n    \"msg_type\": \"interactive\",\n    \"content\": " + nlohmann::json(content).dump() +
                               ",\n    \"receive_id\": \"oc_1\"\n}");
  ASSERT_EQ(api->messages().size(), 1u);
  EXPECT_EQ(api->messages()[0].content, content);

  api->add_fault(fault("message", envelope_reply(230002, "bot not in chat")));
  const auto refused = run(client().send_chat_message("oc_1", card));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(contains(refused.error().to_string(), "ResponseSendMessage from str error: "));
}

// Has a usable message type and fails only when the content is asked for, so the error in the test
// can come from no other step.
class FailingContent final : public robot_byte_dance_both::messenger_content_struct::TraitMessengerRobotContentGenerator {
 public:
  [[nodiscard]] std::string msg_type() const override { return "interactive"; }
  [[nodiscard]] robot::CrateResult<std::string> to_message_content() const override {
    return std::unexpected(robot::CrateError::from_str("no content"));
  }
};

// The content is generated before a token is requested, so a failure there costs no request, and
// its error text reaches the caller unchanged.
TEST_F(RobotChats, FailingContentSendsNothing) {
  const auto failed = run(client().send_chat_message("oc_1", FailingContent{}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "no content");
  EXPECT_TRUE(api->requests().empty());
}

class RobotDrive : public RobotFixture {};

// The children arrive as a JSON object keyed by token, whose order means nothing. The client sorts
// by key as text, which puts "ab" between "a" and "b"; the raw reply is checked to begin with "b",
// so the order cannot come from the server.
TEST_F(RobotDrive, ListingIsSortedByKeyAndBoundedInTime) {
  for (const std::string token : {"b", "ab", "a"}) api->add_entry(api->root_token(), "n-" + token, "folder", "", token);
  api->add_fault(fault("children", of_kind(FaultKind::Shuffle), 1));
  const auto listed = run(client().folder_children(api->root_token()));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].token, "a");
  EXPECT_EQ((*listed)[1].token, "ab");
  EXPECT_EQ((*listed)[2].token, "b");
  EXPECT_TRUE(contains(api->requests_to("children")[0].reply_body, R"({"b":)"));

  fake::FaultAction slow = of_kind(FaultKind::Delay);
  // The scaled limit is 150 ms, far below this delay, and the message counts whole seconds, hence
  // "0 sec(s)". Ending in under 2 s shows that the call did not wait for the reply.
  slow.delay = std::chrono::milliseconds(3000);
  api->add_fault(fault("children", slow, 2));
  const auto started = std::chrono::steady_clock::now();
  const auto timed = run(client().folder_children(api->root_token()));  // 15 s / 100
  ASSERT_FALSE(timed);
  EXPECT_TRUE(contains(timed.error().to_string(), "CrossedAsyncSleep time out for 0 sec(s)"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(api->requests_to("children").size(), 2u);
}

TEST_F(RobotDrive, DeletionWaitsForItsTaskWithinTheBound) {
  // Each check is answered with the next status, so two pending ones and a success make three
  // checks. The deletion returns only after the last, when the entry is gone.
  api->set_delete_task_statuses({"process", "processing", "success"});
  const auto folder = api->add_entry(api->root_token(), "old", "folder");
  ASSERT_TRUE(run(client().delete_file(folder, "folder")));
  const auto deletes = api->requests_to("delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].raw_path, "/open-apis/drive/v1/files/" + folder);
  EXPECT_EQ(deletes[0].raw_query, "type=folder");
  EXPECT_TRUE(deletes[0].body.empty());
  const auto checks = api->requests_to("task_check");
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_TRUE(checks[0].raw_query.starts_with("task_id=tsk-"));
  EXPECT_EQ(LogCapture::instance().count("deleting file: " + folder), 2u);
  EXPECT_FALSE(api->entry(folder));

  // Deleting a plain file starts no task to wait for, so the number of checks stays at 3.
  const auto file = api->add_entry(api->root_token(), "f.txt", "file");
  ASSERT_TRUE(run(client().delete_file(file, "file")));
  EXPECT_EQ(api->requests_to("task_check").size(), 3u);

  // A status that is neither pending nor success ends the wait with an error quoting the reply.
  api->set_delete_task_statuses({"failed"});
  const auto failing = api->add_entry(api->root_token(), "bad", "folder");
  const auto failed = run(client().delete_file(failing, "folder"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(contains(failed.error().to_string(), "\"status\": \"failed\"")) << failed.error().to_string();

  // The fake goes on answering with this one status, so only the bound of 60 checks ends the loop.
  // The error gives the last reply, which tells a stuck task from a failed one.
  api->set_delete_task_statuses({"process"});
  const auto stuck = api->add_entry(api->root_token(), "stuck", "folder");
  const auto pending = run(client().delete_file(stuck, "folder"));
  ASSERT_FALSE(pending);
  EXPECT_TRUE(contains(pending.error().to_string(), "task still pending after 60 checks"));
  EXPECT_TRUE(contains(pending.error().to_string(), "\"status\": \"process\""));
}

// There are three outcomes: true to keep waiting, false when done, and an error, written here as
// nullopt, for unknown or empty words. "process-success" counts as pending, so the word "process"
// outweighs "success".
TEST_F(RobotDrive, PendingStatusesByTheirWords) {
  const std::vector<std::pair<std::string, std::optional<bool>>> statuses = {
      {"process", true}, {"processing", true}, {"process-success", true}, {"success", false}, {"failed", std::nullopt}, {"", std::nullopt}};
  for (const auto& [status, pending] : statuses) {
    const auto read = robot::MessengerRobotClient::is_pending({.code = 0, .msg = "ok", .status = status});
    ASSERT_EQ(read.has_value(), pending.has_value()) << status;
    // Tests whether an answer is expected at all, not whether it is true; the value itself is
    // compared inside.
    if (pending) {
      EXPECT_EQ(*read, *pending) << status;
    }
  }
}

TEST_F(RobotDrive, PermissionsAreSentInDeclaredOrder) {
  const auto folder = api->add_entry(api->root_token(), "shared", "folder");
  ASSERT_TRUE(run(client().file_permission_member_add(folder, "folder", std::string(test_owner))));
  const auto grants = api->requests_to("grant");
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].raw_query, "type=folder");
  EXPECT_FALSE(grants[0].header("Content-Type"));
  EXPECT_EQ(grants[0].body, "{\n    \"member_type\": \"openid\",\n    \"member_id\": \"" + std::string(test_owner) +
                                "\",\n    \"perm\": \"full_access\"\n}");

  const auto file = api->add_entry(folder, "a.tar.gz", "file", "bytes");
  const auto opened = run(client().file_permission_change_add(file, "file"));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->permission_public.link_share_entity, "tenant_readable");
  const auto publics = api->requests_to("public");
  ASSERT_EQ(publics.size(), 1u);
  EXPECT_EQ(publics[0].method, "PATCH");
  EXPECT_EQ(publics[0].raw_query, "type=file");
  EXPECT_FALSE(publics[0].header("Content-Type"));
  // The fixture's settings keep external access closed and let only the tenant read by link.
  EXPECT_EQ(publics[0].body, messenger_public_body("closed", "tenant_readable"));

  // Changing the profile on a copy leaves the fixture's client as it was. With `Anyone` two values
  // change, external access to "open" and the link to "anyone_readable", and the other five stay
  // the same.
  auto anyone = std::make_shared<robot::RobotSettings>(*settings);
  anyone->public_link_profile = robot::PublicLinkProfile::Anyone;
  ASSERT_TRUE(run(robot::MessengerOpenInfo{anyone->app_id, anyone->app_secret}.get_messenger_robot_client(anyone)
                      .file_permission_change_add(file, "file")));
  EXPECT_EQ(api->requests_to("public")[1].body, messenger_public_body("open", "anyone_readable"));

  fake::FaultAction partial = of_kind(FaultKind::RawReply);
  // Code 0 is not enough: the member in this reply has only two of the three fields that were
  // sent, without `perm`, and the grant must not be reported as done.
  partial.body = R"({"code":0,"msg":"ok","data":{"member":{"member_type":"openid","member_id":"x"}}})";
  api->add_fault(fault("grant", partial));
  EXPECT_FALSE(run(client().file_permission_member_add(folder, "folder", std::string(test_owner))));
}

}  // namespace
