// The crash road as the crash report runs it: the tree, the upload, the public link, the chat
// list and one card per marked chat; its bounds; and the fake run as its own program.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <sstream>

#include "crossed_shared_zoviviroz/crossed_system_run_time/task_optimization.hpp"
#include "robot_byte_dance_both/messenger_content_struct/message_body_card.hpp"
#include "support/robot_test_support.hpp"

namespace {

using namespace robot_test;
using crossed_shared_zoviviroz::crossed_system_run_time::TaskOptimization;
using robot_byte_dance_both::messenger_content_struct::MessageBodyCard;
using FaultKind = fake::FaultAction::Kind;

// What a finished road leaves behind: the token of the uploaded file and the chats that got a
// card, in sending order.
struct RoadOutcome {
  std::string file_token;
  std::vector<std::string> carded_chats;
};

// The road in the crash report's order; the first failed card ends the sending.
boost::asio::awaitable<robot::CrateResult<RoadOutcome>> crash_road(robot::MessengerRobotClient client, std::string name,
                                                                   std::shared_ptr<const std::string> bytes) {
  auto folder_task = TaskOptimization::spawn_and_wait(client.get_crash_info_target_directory());
  auto folder = co_await std::move(folder_task);
  // Each step hands its error on unchanged, so a test can tell from the text which step failed.
  // Later steps need the results of earlier ones: the folder for the upload, the file's token for
  // the link.
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  auto upload_task = client.upload_file_block(name, bytes, *folder);
  auto token = co_await std::move(upload_task);
  if (!token) co_return std::unexpected(std::move(token.error()));
  // The permission is changed before any card goes out, so a link that reaches a chat already
  // points to an opened file.
  auto open_task = client.file_permission_change_add(*token, "file");
  auto opened = co_await std::move(open_task);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto chats_task = TaskOptimization::spawn_and_wait(
      client.get_filtered_chat_list_with_condition(false, robot::MessengerRobotClient::crash_info_condition));
  auto chats = co_await std::move(chats_task);
  if (!chats) co_return std::unexpected(std::move(chats.error()));
  // The token is copied, because the loop below still needs it for the link in each card.
  RoadOutcome outcome{*token, {}};
  for (const auto& chat : *chats) {
    auto card = MessageBodyCard::from_title("crash report");
    card.push_markdown("[" + name + "](" + client.file_link(*token) + ")").push_line();
    auto send_task = client.send_chat_message(chat.chat_id, card);
    auto sent = co_await std::move(send_task);
    // Returning the error drops the outcome, so the caller does not learn which chats already had
    // their card.
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    outcome.carded_chats.push_back(chat.chat_id);
  }
  co_return outcome;
}

// Blocks of 4 split the usual 10 bytes into 4, 4 and 2. The chat that must not get a card stands
// between the two that must, so a filter that stops at the first mismatch would be noticed.
fake::FakeScenario road_scenario() {
  auto scenario = default_scenario();
  scenario.block_size = 4;
  scenario.chats = {{"oc_a", "crash-info A", "", std::string(test_owner), false, {}},
                    {"oc_other", "other", "", std::nullopt, false, {}},
                    {"oc_b", "crash-info B", "", std::nullopt, false, {}}};
  return scenario;
}

class RobotRoad : public RobotFixture {
 protected:
  fake::FakeScenario scenario() override { return road_scenario(); }
  // Runs the whole road to its end on the given client. The default content is 10 bytes long,
  // which the expected number of parts relies on.
  robot::CrateResult<RoadOutcome> road(const robot::MessengerRobotClient& on, const std::string& bytes = "0123456789") {
    return run(crash_road(on, "crash.tar.gz", std::make_shared<const std::string>(bytes)));
  }
};

TEST_F(RobotRoad, EmptyDriveToCardsInOrder) {
  const auto outcome = road(*robot::MessengerRobotClient::from_settings(settings));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  // The drive starts empty, so three folders are made, one inside the other, with a look at the
  // children before each. The grant follows the first folder only. Then come three parts for 10
  // bytes in blocks of 4, and two messages for the two marked chats.
  const std::vector<std::string> expected = {
      "root_meta", "children", "create_folder", "grant", "children", "create_folder", "children", "create_folder",
      "prepare",   "part",     "part",          "part",  "finish",   "public",        "chat_list", "message", "message"};
  EXPECT_EQ(endpoints(), expected);
  // The third folder created is the innermost one, and the upload has to name it as its parent.
  // The search text has a space after the colon because the request body is written with an
  // indent.
  const auto crash_folder = nlohmann::json::parse(api->requests_to("create_folder")[2].reply_body)["data"]["token"];
  EXPECT_TRUE(contains(api->requests_to("prepare")[0].body, "\"parent_node\": " + crash_folder.dump()));
  EXPECT_EQ(outcome->carded_chats, (std::vector<std::string>{"oc_a", "oc_b"}));
  const auto messages = api->messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& message : messages) {
    const auto card = nlohmann::json::parse(message.content);
    EXPECT_TRUE(card["open_ids"].is_null());
    EXPECT_EQ(card["header"]["title"]["tag"], "plain_text");
    const auto colour = card["header"]["template"].get<std::string>();
    // These cards use the default colour source, so the exact colour is unknown and only its place
    // among the template names can be checked.
    EXPECT_NE(std::find(robot_byte_dance_both::messenger_content_struct::card_template_names.begin(),
                        robot_byte_dance_both::messenger_content_struct::card_template_names.end(), colour),
              robot_byte_dance_both::messenger_content_struct::card_template_names.end());
  }
  // The card's link serves the uploaded bytes.
  robot::HttpRequest fetch;
  // Uses the same function that made the link inside the card and sends no bearer, so this is the
  // fetch a reader of the card would make.
  fetch.url = client().file_link(outcome->file_token);
  const auto served = run(robot::http_exchange(fetch, robot::HttpLimits{}));
  ASSERT_TRUE(served) << served.error().to_string();
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, "0123456789");
  // Nothing secret reaches the log.
  const auto log = LogCapture::instance().all();
  EXPECT_FALSE(contains(log, test_app_secret));
  // The bearer tokens count as secrets as well, so every token the fake has issued is looked for.
  for (const auto& token : api->issued_tokens()) EXPECT_FALSE(contains(log, token));
}

TEST_F(RobotRoad, FailedCardEndsTheSending) {
  api->add_fault(fault("message", envelope_reply(230002, "bot not in chat"), 2));
  const auto failed = road(client());
  ASSERT_FALSE(failed);
  // The refusal comes back as a failed read of the reply record, since the envelope does not make
  // a complete one.
  EXPECT_TRUE(contains(failed.error().to_string(), "ResponseSendMessage from str error: "));
  // Two logged requests mean that the first card went through and the second was refused, because
  // the road stops at the first failure.
  EXPECT_EQ(api->requests_to("message").size(), 2u);
}

TEST_F(RobotRoad, StalledServiceFailsEveryStepWithinTheDeadline) {
  // The token is fetched before the fault is added, because the "*" rule would stall that call as
  // well and the road would never get past it.
  ASSERT_TRUE(run(client().generate_tenant_access_token()));
  api->add_fault(fault("*", of_kind(FaultKind::Stall)));
  settings->timings.exchange_limit = std::chrono::seconds(6000);  // only the deadline ends it
  const auto started = std::chrono::steady_clock::now();
  // The deadline is one point in time for the whole road, not a limit that starts anew at each
  // step. The bound of 3 seconds below leaves room for a slow machine.
  const auto failed = road(client().with_deadline(started + std::chrono::milliseconds(600)));
  ASSERT_FALSE(failed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // A given-up exchange must also close its connection. The fake notices that a little later on
  // its own side, so the count is polled for up to 5 seconds and not checked once.
  const auto closed_enough = [&] { return api->connections_closed() + 0 >= api->requests().size() - 1; };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!closed_enough() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(closed_enough());
}

// Drops the value and keeps the error, so steps with different result types fit into one function
// type.
template <typename T>
robot::CrateVoid as_void(robot::CrateResult<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

TEST_F(RobotRoad, EveryStepFailsWithinItsOwnLimitWhenTheServiceStalls) {
  ASSERT_TRUE(run(client().generate_tenant_access_token()));
  // No count is given, and the rule has to hold for every call below, including the second try of
  // the upload.
  fake::FaultRule stall = fault("*", of_kind(FaultKind::Stall));
  api->add_fault(stall);
  settings->timings.upload_max_tries = 2;
  // An upload exchange ends by its try's limit, not the exchange limit: 1 s a try here.
  settings->timings.upload_try_limit = std::chrono::seconds(100);
  // Put straight into the fake's store, since no request can succeed while the service stalls, and
  // the upload and the permission step both need an existing token.
  const auto folder = api->add_entry(api->root_token(), "crash-directory", "folder");
  const auto bytes = std::make_shared<const std::string>("0123456789");
  auto card = MessageBodyCard::from_title("crash report");
  // The call is stored as a function, so it starts only inside the loop, after its clock has been
  // set.
  struct Step {
    std::string name;
    std::function<robot::CrateVoid()> run;
    std::string error;
  };
  // Each step runs on its own and not as part of a road, because a road would end at the first
  // stall and never show the others. The upload alone retries by itself, so its error names the
  // number of tries and not a timeout.
  const std::vector<Step> steps = {
      {"tree", [&] { return as_void(run(client().get_crash_info_target_directory())); }, "Timeout"},
      {"upload", [&] { return as_void(run(client().upload_file_block("f.tar.gz", bytes, folder))); }, "reach max count: 2"},
      {"permission", [&] { return as_void(run(client().file_permission_change_add(folder, "file"))); }, "Timeout"},
      {"chats", [&] {
         return as_void(run(client().get_filtered_chat_list_with_condition(false, robot::MessengerRobotClient::crash_info_condition)));
       },
       "Timeout"},
      {"card", [&] { return as_void(run(client().send_chat_message("oc_a", card))); }, "Timeout"},
  };
  for (const auto& step : steps) {
    // The clock starts again for each step. The slowest is the upload, with two tries of 1 second
    // each, still well under the bound of 4 seconds.
    const auto started = std::chrono::steady_clock::now();
    const auto failed = step.run();
    ASSERT_FALSE(failed) << step.name;
    EXPECT_TRUE(contains(failed.error().to_string(), step.error)) << step.name << ": " << failed.error().to_string();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << step.name;  // 0.6 s per exchange
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // One connection may still be open. Adding 1 on the left, and not subtracting it on the right,
  // keeps the unsigned count from wrapping round.
  const auto all_closed = [&] { return api->connections_closed() + 1 >= static_cast<std::uint64_t>(api->requests().size()); };
  while (!all_closed() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(all_closed());
}

TEST_F(RobotRoad, RefusedTokenFailsTheRoadWithinItsAttempts) {
  // The connection closes with no reply on each attempt, so the client cannot tell a refusal from
  // a lost answer and uses up all its attempts.
  api->add_fault(fault("token", of_kind(FaultKind::CloseBeforeReply)));
  settings->timings.token_attempts = 5;
  const auto failed = road(client());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(contains(failed.error().to_string(), "gave up after 5 attempts"));
  EXPECT_EQ(api->requests_to("token").size(), 5u);
  // Every failed attempt leaves one log line, so the lines, the requests and the limit must all be
  // 5.
  EXPECT_EQ(LogCapture::instance().count("generate_tenant_access_token error: "), 5u);
  // The five token requests are not counted here; an empty list means that the road sent no other
  // call without a token.
  EXPECT_TRUE(api_requests().empty());
}

TEST_F(RobotRoad, TwoRoadsAtOnceBothFinish) {
  // Each road runs in its own thread with its own content, so the stored bytes show whether the
  // two uploads were mixed up.
  auto first = std::async(std::launch::async, [&] { return road(client(), "first-road"); });
  auto second = std::async(std::launch::async, [&] { return road(client(), "second-road"); });
  const auto one = first.get();
  const auto two = second.get();
  ASSERT_TRUE(one) << one.error().to_string();
  ASSERT_TRUE(two) << two.error().to_string();
  // Each road may ask for one token at most. Fewer requests are fine, as the two can share a
  // token.
  EXPECT_LE(api->requests_to("token").size(), 2u);
  EXPECT_EQ(api->entry(one->file_token)->bytes, "first-road");
  EXPECT_EQ(api->entry(two->file_token)->bytes, "second-road");
  // Both may have made a shared folder; neither folder is deleted by the other.
  EXPECT_TRUE(api->requests_to("delete").empty());
}

// The fake as its own program, started with a scenario file and ended by SIGTERM.
class FakeProgram {
 public:
  // Starts the program with its standard output tied to a pipe, which is how the parent learns the
  // port. If the program cannot be started, the child leaves with 127 and the parent sees a pipe
  // without a line.
  FakeProgram(const std::string& scenario, const std::string& out_dir) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) std::abort();
    // Put together before the fork, so the child has no memory to allocate between fork and exec.
    const std::string program = std::string(std::getenv("NIMBO_BIN_DIR") ? std::getenv("NIMBO_BIN_DIR") : ".") + "/open-api-fake";
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(pipe_ends[1], 1);
      ::close(pipe_ends[0]);
      ::execl(program.c_str(), program.c_str(), "--scenario", scenario.c_str(), "--out", out_dir.c_str(), "--run-seconds", "120",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_ends[1]);
    // The parent's write end is closed by now. Otherwise the pipe would stay open after the
    // child's exit, and a read would wait for ever instead of seeing the end.
    m_output = ::fdopen(pipe_ends[0], "r");
  }
  // Ends the program only if the test has not done so, which covers a test that leaves early
  // through a failed assertion.
  ~FakeProgram() {
    if (m_pid > 0) end();
    if (m_output) std::fclose(m_output);
  }
  // The port of its first line, or 0.
  std::uint16_t port() {
    // Waits until the first line arrives, so it also serves as the wait for the program to be up.
    // No output, or a line of another form, gives 0, which is never a port to connect to.
    char line[256] = {};
    if (!m_output || !std::fgets(line, sizeof line, m_output)) return 0;
    unsigned port = 0;
    return std::sscanf(line, "open-api-fake port: %u", &port) == 1 ? static_cast<std::uint16_t>(port) : 0;
  }
  // Returns the exit status, or -1 if a signal ended the program; a 0 therefore shows that it
  // handled SIGTERM and left in order. Waiting also reaps the child, and clearing m_pid keeps the
  // destructor from signalling a number that may by then belong to another process.
  int end() {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  FILE* m_output = nullptr;
};

TEST(RobotRoadProgram, StandaloneFakeServesTheRoadFromItsScenario) {
  (void)LogCapture::instance();
  // The last token is shared by all clients in this process. One left by an earlier test would be
  // unknown to the separate program.
  robot::LastAccessToken::clear();
  const std::string directory = nimbo_test::make_temporary_directory("robot-fake-program");
  const std::string scenario_path = directory + "/scenario.json";
  // Blocks of 3 split 10 bytes into 3, 3, 3 and 1. The fault refuses block 1 a single time, so the
  // road must recover by sending it again. Only the first chat carries the marked name.
  std::ofstream(scenario_path) << nlohmann::json{
      {"app_id", test_app_id}, {"app_secret", test_app_secret}, {"owner_open_id", test_owner}, {"block_size", 3},
      {"chats", {{{"chat_id", "oc_1"}, {"name", "crash-info main"}}, {{"chat_id", "oc_2"}, {"name", "quiet"}}}},
      {"faults", {{{"endpoint", "part"}, {"seq", 1}, {"times", 1}, {"kind", "envelope"}, {"code", 50002}, {"msg", "block refused"}}}}};
  FakeProgram program(scenario_path, directory + "/out");
  const auto port = program.port();
  ASSERT_NE(port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // The program serves both the API and the web links, so the two bases are the same. With a scale
  // of 100 the client's waits shrink to a hundredth, which keeps the retry short.
  const std::map<std::string, std::string> environment = {
      {"NIMBO_ROBOT_API_BASE", base},           {"NIMBO_ROBOT_TENANT_WEB_BASE", base},
      {"NIMBO_ROBOT_APP_ID", std::string(test_app_id)}, {"NIMBO_ROBOT_APP_SECRET", std::string(test_app_secret)},
      {"NIMBO_ROBOT_OWNER_OPEN_ID", std::string(test_owner)}, {"NIMBO_ROBOT_TIME_SCALE", "100"}};
  // The path names a file that does not exist, so the settings come from the map alone.
  auto settings = robot::RobotSettings::load_from(directory + "/absent.json", [&](std::string_view name) -> std::optional<std::string> {
    const auto found = environment.find(std::string(name));
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
  ASSERT_TRUE(settings) << settings.error().to_string();
  auto client = robot::MessengerRobotClient::from_settings(std::make_shared<const robot::RobotSettings>(*settings));
  ASSERT_TRUE(client);
  const auto outcome = run(crash_road(*client, "crash.tar.gz", std::make_shared<const std::string>("abcdefghij")));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->carded_chats, std::vector<std::string>{"oc_1"});
  // The program is ended before its files are read, so nothing is still being written to them.
  EXPECT_EQ(program.end(), 0);

  // The stored file is named after its token. It must hold the bytes in order and once each, even
  // though one block was sent twice.
  std::ifstream stored(directory + "/out/uploads/" + outcome->file_token, std::ios::binary);
  std::stringstream bytes;
  bytes << stored.rdbuf();
  EXPECT_EQ(bytes.str(), "abcdefghij");
  std::ifstream log(directory + "/out/requests.jsonl");
  std::vector<std::string> endpoints;
  // The log holds one JSON object per line, in the order the requests came in.
  for (std::string line; std::getline(log, line);) endpoints.push_back(nlohmann::json::parse(line)["endpoint"]);
  EXPECT_EQ(std::count(endpoints.begin(), endpoints.end(), "part"), 5);  // 4 blocks, one refused once
  // The road ends with its last card, so no request may follow the message.
  EXPECT_EQ(endpoints.back(), "message");
  std::filesystem::remove_all(directory);
}

}  // namespace
