/*
 * Runs the whole crash report against a fake open API and checks what reaches it: the archive
 * upload, the link permission and the cards posted to chats. A test calls start(), which brings up
 * a new fake, points the environment at it and notes the log sizes; faults and extra settings come
 * after that, then send() runs the report to its end. The results are read back from the fake's
 * recorded requests, from the uploaded tar and from the log text written since start(). The last
 * test needs no fake and compares the JSON of one card.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <thread>
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "fake_open_api.hpp"
#include "nimbo_shared_byte_dance/crash_report/crash_card_content.hpp"
#include "nimbo_shared_byte_dance/crash_report/directory_compress.hpp"
#include "nimbo_shared_byte_dance/crash_report/messenger_body_card_frame_crash_info.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_test/temporary_data_root.hpp"
#include "support/tar_reading.hpp"

namespace {

using namespace std::chrono_literals;
using namespace nimbo_test::open_api_fake;
using nimbo_shared_byte_dance::crash_report::DirectoryCompress;
using nimbo_shared_byte_dance::crash_report::MessengerBodyCardFrameCrashInfo;
using nimbo_shared_byte_dance::crash_report::ReportLimit;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
namespace fs = std::filesystem;
namespace dir = crossed_shared_zoviviroz::crossed_system_const;

const nimbo_test::TemporaryDataRoot data_root("report-road-test", false);

// A fresh app id per fake: the tenant token cache is process-wide and keyed by app id.
std::string next_app_id() {
  // The count is added to a fixed base, so the first id ends in ab0001 and the second in ab0002.
  // The width of 16 restores the leading zero that plain hex output would drop.
  static int made = 0;
  return fmt::format("cli_{:016x}", 0x0123456789ab0000ULL + static_cast<unsigned>(++made));
}
// The archive test also searches the tar and the logs for this text, so it has to be distinctive
// enough not to turn up there by chance.
constexpr const char* app_secret = "Zq8RkW2mT5vN7xB4cL9pD3hF6jS1gA0e";
constexpr const char* owner = "ou_0123456789abcdef0123456789abcdef";

// Builds a fault that answers the endpoint with an error carrying msg. The occurrence and times
// fields keep their defaults; a test that wants the second request refused, or several in a row,
// sets them on the returned rule.
FaultRule envelope(std::string endpoint, std::string msg, std::optional<std::string> target = std::nullopt) {
  FaultRule rule;
  rule.endpoint = std::move(endpoint);
  rule.target = std::move(target);
  rule.action.kind = FaultAction::Kind::Envelope;
  rule.action.msg = std::move(msg);
  return rule;
}

class ReportRoadTest : public ::testing::Test {
 protected:
  // Logging is set up once, ahead of the first test, because start() measures the log files that
  // the later log checks count from.
  static void SetUpTestSuite() { crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::check_log_init(); }

  // Has to come first in a test, and again in each round of a loop: it replaces the fake along
  // with its recorded requests and faults, and sets the variables below back to their usual
  // values. A fault or a variable set before it would be lost.
  void start(std::vector<FakeChat> chats) {
    FakeScenario scenario;
    // Kept in a local because the scenario is moved into the fake before the environment needs the
    // id.
    const std::string app_id = next_app_id();
    scenario.app_id = app_id;
    scenario.app_secret = app_secret;
    scenario.owner_open_id = owner;
    scenario.block_size = 64 * 1024;
    scenario.chats = std::move(chats);
    fake = std::make_unique<FakeOpenApi>(std::move(scenario));
    // The fake is started before its base URL is read for the environment below.
    fake->start();
    ::setenv("NIMBO_ROBOT_API_BASE", fake->base_url().c_str(), 1);
    ::setenv("NIMBO_ROBOT_TENANT_WEB_BASE", (fake->base_url() + "/tenant").c_str(), 1);
    ::setenv("NIMBO_ROBOT_APP_ID", app_id.c_str(), 1);
    ::setenv("NIMBO_ROBOT_APP_SECRET", app_secret, 1);
    ::setenv("NIMBO_ROBOT_OWNER_OPEN_ID", owner, 1);
    ::setenv("NIMBO_ROBOT_TIME_SCALE", "100", 1);
    // Empties the directory but keeps it, so that tests counting or looking up archives see those
    // of their own report. Listing throws if the directory is missing or is a plain file.
    for (const auto& entry : fs::directory_iterator(dir::get_file_processing_directory_path())) fs::remove_all(entry);
    // Taken at the end of the setup, so that lines of earlier tests in the same process stay out
    // of log_text_with().
    log_starts = log_sizes();
  }

  // How far each log file of the process reaches now.
  static std::map<fs::path, std::uintmax_t> log_sizes() {
    std::map<fs::path, std::uintmax_t> sizes;
    for (const auto& file : fs::recursive_directory_iterator(dir::get_log_directory_path())) {
      if (file.is_regular_file()) sizes[file.path()] = file.file_size();
    }
    return sizes;
  }

  // What the process logged since the test started, read until all the texts are there (the log
  // writer runs on its own thread) or a generous limit passes.
  std::string log_text_with(std::initializer_list<std::string_view> texts) const {
    std::string all;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    // The texts are read at least once, and each pass starts over from empty, as appending to the
    // last pass would repeat lines.
    do {
      all.clear();
      for (const auto& file : fs::recursive_directory_iterator(dir::get_log_directory_path())) {
        if (!file.is_regular_file()) continue;
        const std::string text = tar_reading::read_file(file.path());
        const auto start = log_starts.find(file.path());
        // A file that was not there at the start counts whole, a known one from its old end. The
        // min matters for a file that has shrunk: with a start of 500 and 300 bytes left,
        // substr(300) gives an empty text where substr(500) would throw.
        all += start == log_starts.end() ? text : text.substr(std::min<std::size_t>(start->second, text.size()));
      }
      if (std::all_of(texts.begin(), texts.end(), [&](std::string_view text) { return all.find(text) != std::string::npos; })) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < give_up);
    // After the time limit this is whatever was found, so callers still have to check for their
    // texts. Files are joined in directory order, which is unspecified, so the order of lines from
    // different files means nothing.
    return all;
  }

  // Blocks the calling thread until the report ends. The limit is the sole argument and counts
  // from this call; the fake is reached through the environment that start() set.
  static crossed_shared_zoviviroz::crossed_error_system::CrateVoid send(std::chrono::seconds limit = 60s) {
    return block_on(MessengerBodyCardFrameCrashInfo::send_frame_message(ReportLimit::from_now(limit)));
  }

  // Lists the chats in the order in which the fake holds the messages. A refused post is not among
  // them, though requests_to("message") does count it.
  std::vector<std::string> message_chats() const {
    std::vector<std::string> chats;
    for (const auto& message : fake->messages()) chats.push_back(message.chat_id);
    return chats;
  }

  std::unique_ptr<FakeOpenApi> fake;
  // The log sizes at the end of start(), the offsets from which log_text_with() reads.
  std::map<fs::path, std::uintmax_t> log_starts;
};

// Gives the keys in the order of the JSON text. That needs ordered_json, since plain
// nlohmann::json sorts its keys and would hide a changed field order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(ReportRoadTest, CardsGoToCrashChatsOnAnEmptyAndOnAHealthyDrive) {
  // The search text is matched with its case, in the name or in the description: oc_a has it in
  // the name, oc_c in the description, and oc_b has it in the wrong case and gets no card.
  start({{"oc_a", "team crash-info alerts", "", owner, false, {owner}},
         {"oc_b", "Crash-Info", "nothing here", owner, false, {owner}},
         {"oc_c", "ops", "also gets crash-info", owner, false, {owner}}});
  // Both runs use the same fake, so the second one meets the folder that the first one made.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "empty drive" : "healthy drive");
    const auto started = std::chrono::steady_clock::now();
    const auto sent = send();
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  }
  EXPECT_EQ(message_chats(), (std::vector<std::string>{"oc_a", "oc_c", "oc_a", "oc_c"}));
  const auto shared = fake->children_of(fake->root_token());
  // Exactly one folder after two runs: the second run reuses it and does not add another of the
  // same name.
  EXPECT_EQ(std::count_if(shared.begin(), shared.end(), [](const FakeEntry& e) { return e.name == "robot-shared-resource"; }), 1);

  const auto finishes = fake->requests_to("finish");
  ASSERT_EQ(finishes.size(), 2U);
  const auto prepare = fake->requests_to("prepare");
  ASSERT_EQ(prepare.size(), 2U);
  const auto prepare_body = nlohmann::json::parse(prepare[0].body);
  const std::string upload_name = prepare_body.at("file_name");
  EXPECT_TRUE(std::regex_match(upload_name, std::regex(R"(^crash-info-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.tar\.gz$)"))) << upload_name;
  // The archive stays in the processing directory after its upload.
  EXPECT_TRUE(fs::exists(dir::get_file_processing_directory_path() + "/" + upload_name));

  const auto permissions = fake->requests_to("public");
  ASSERT_EQ(permissions.size(), 2U);
  EXPECT_EQ(permissions[0].method, "PATCH");
  EXPECT_TRUE(std::regex_match(permissions[0].raw_path, std::regex(R"(^/open-apis/drive/v2/permissions/[^/]+/public$)")));
  EXPECT_EQ(permissions[0].raw_query, "type=file");
  // The default public-link profile keeps the archive inside the tenant.
  const auto permission_body = nlohmann::ordered_json::parse(permissions[0].body);
  EXPECT_EQ(permission_body.at("external_access_entity"), "closed");
  EXPECT_EQ(permission_body.at("link_share_entity"), "tenant_readable");
  // Compares the names in order as well, so a field added, dropped or moved in the permission body
  // fails here.
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(permissions[0].body)),
            (std::vector<std::string>{"external_access_entity", "security_entity", "comment_entity", "share_entity",
                                      "manage_collaborator_entity", "link_share_entity", "copy_entity"}));
  // Cuts the file token out of the path. The prefix has 32 characters and "/public" has 7, so a
  // path of 44 characters holds a token of 44 - 7 - 32 = 5.
  const std::string token = permissions[0].raw_path.substr(std::string("/open-apis/drive/v2/permissions/").size(),
                                                           permissions[0].raw_path.size() - 7 - 32);

  const auto posts = fake->requests_to("message");
  // Two runs with two matching chats each make four posts. The first post and the first permission
  // request both belong to the first run, so the link in that card can be checked against this
  // token.
  ASSERT_EQ(posts.size(), 4U);
  EXPECT_EQ(posts[0].raw_query, "receive_id_type=chat_id");
  const auto post_body = nlohmann::ordered_json::parse(posts[0].body);
  EXPECT_EQ(keys_of(post_body), (std::vector<std::string>{"msg_type", "content", "receive_id"}));
  EXPECT_EQ(post_body.at("msg_type"), "interactive");
  // The content field is itself JSON packed into a string, so it takes a second parse.
  const auto card = nlohmann::ordered_json::parse(post_body.at("content").get<std::string>());
  EXPECT_TRUE(card.at("open_ids").is_null());
  EXPECT_TRUE(card.at("header").at("title").at("content").get<std::string>().starts_with("New Crash Found: "));
  EXPECT_FALSE(card.at("config").at("enable_forward").get<bool>());
  std::vector<std::string> tags;
  for (const auto& element : card.at("elements")) {
    tags.push_back(element.at("tag"));
    if (element.contains("content")) {
      const std::string content = element.at("content");
      // No text block may be empty or end in white space. The cast is needed because isspace is
      // undefined for a negative char.
      EXPECT_FALSE(content.empty() || std::isspace(static_cast<unsigned char>(content.back()))) << content;
    }
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"markdown", "hr", "markdown", "hr", "markdown"}));
  EXPECT_EQ(card.at("elements")[4].at("content"),
            "[Dump Download Page](" + fake->base_url() + "/tenant/file/" + token + ")");

  // Waits for the start of both texts, as the log writer may lag behind send(); the checks below
  // then look at the details.
  const std::string logged = log_text_with({"permission add:\n{", "send_chat_message:\n"});
  EXPECT_NE(logged.find("permission add:\n{\n    \"code\": 0,"), std::string::npos);
  EXPECT_NE(logged.find("\"file_token\": \"" + token + "\""), std::string::npos);
  EXPECT_NE(logged.find("send_chat_message:\n"), std::string::npos);

  // The uploaded archive holds the log file with the system text, and no secret.
  const auto uploaded = fake->entry(token);
  ASSERT_TRUE(uploaded);
  // The search for secrets runs on the unpacked tar, since compressed bytes would not show a plain
  // text that is in there.
  const std::string tar = tar_reading::gunzip(uploaded->bytes);
  bool system_text = false;
  for (const auto& entry : tar_reading::read_entries(tar)) {
    system_text = system_text || entry.content.find("cpu info: Cpu {") != std::string::npos;
  }
  EXPECT_TRUE(system_text);
  // The app secret and each token the fake handed out must be absent from the tar and from the log
  // files on disk, which are read whole here and not just from log_starts.
  std::vector<std::string> secrets{app_secret};
  for (const auto& issued : fake->issued_tokens()) secrets.push_back(issued);
  for (const auto& secret : secrets) {
    EXPECT_EQ(tar.find(secret), std::string::npos);
    for (const auto& file : fs::recursive_directory_iterator(dir::get_log_directory_path())) {
      if (file.is_regular_file()) {
        EXPECT_EQ(tar_reading::read_file(file.path()).find(secret), std::string::npos);
      }
    }
  }
}

TEST_F(ReportRoadTest, NoCrashChatPostsNothingAfterTheWholeReport) {
  // Name and description both differ from the search text in case alone, so no chat matches. The
  // archive is still uploaded and its link opened, and the report counts as a success.
  start({{"oc_b", "Crash-Info", "CRASH-INFO", owner, false, {owner}}});
  const auto sent = send();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(fake->requests_to("finish").size(), 1U);
  EXPECT_EQ(fake->requests_to("public").size(), 1U);
  EXPECT_TRUE(fake->requests_to("message").empty());
}

TEST_F(ReportRoadTest, MissingOrBareTenantWebBaseSendsNothing) {
  // The second base has no scheme.
  for (const std::string base : {"", "tenant.example"}) {
    SCOPED_TRACE(base);
    // Called in each round, because the override below would otherwise point at a fake that has
    // recorded the round before.
    start({{"oc_a", "crash-info", "", owner, false, {owner}}});
    ::setenv("NIMBO_ROBOT_TENANT_WEB_BASE", base.c_str(), 1);
    const auto sent = send();
    ASSERT_FALSE(sent);
    const std::string text = sent.error().to_string();
    EXPECT_NE(text.find("tenant_web_base"), std::string::npos) << text;
    EXPECT_NE(text.find("NIMBO_ROBOT_TENANT_WEB_BASE"), std::string::npos) << text;
    // The setting is refused before the first exchange, so not even a token request reaches the
    // fake.
    EXPECT_TRUE(fake->requests().empty());
    EXPECT_TRUE(fake->messages().empty());
  }
}

// The archive uploaded by the one report of the test.
std::vector<tar_reading::TarEntry> uploaded_files(const FakeOpenApi& fake) {
  // The permission request names the uploaded file, so its path leads to the token. EXPECT with a
  // return by hand stands in for ASSERT, which cannot be used in a function that returns a value.
  const auto permissions = fake.requests_to("public");
  EXPECT_EQ(permissions.size(), 1U);
  if (permissions.empty()) return {};
  const std::string& path = permissions[0].raw_path;
  // The same cut as in the card test: 32 characters of prefix in front, 7 of "/public" behind.
  const auto uploaded = fake.entry(path.substr(32, path.size() - 32 - 7));
  EXPECT_TRUE(uploaded);
  if (!uploaded) return {};
  std::vector<tar_reading::TarEntry> files;
  for (auto& entry : tar_reading::read_entries(tar_reading::gunzip(uploaded->bytes))) {
    // Type '0' is a regular file in a tar; directory entries are dropped.
    if (entry.type != '0') continue;
    // Keeps the part after the last slash, so "log/a.txt" becomes "a.txt". Without a slash rfind
    // gives npos, npos + 1 wraps to 0 and the name stays whole.
    entry.name = entry.name.substr(entry.name.rfind('/') + 1);
    files.push_back(std::move(entry));
  }
  return files;
}

TEST_F(ReportRoadTest, ArchiveCapSettingKeepsOnlyTheMinidumps) {
  // No chats are needed: the report uploads its archive even when there is nobody to post to.
  start({});
  const std::string dump = dir::get_log_directory_path() + "/crash-2024-05-06T07-08-09.123456-0800-k3Qz.dump.txt";
  tar_reading::write_file(dump, "MDMP");
  ::setenv("NIMBO_CRASH_ARCHIVE_CAP_MIB", "0", 1);
  const auto sent = send();
  ::unsetenv("NIMBO_CRASH_ARCHIVE_CAP_MIB");
  // The variable and the dump are both gone before the first ASSERT, as a failure there returns at
  // once and would leave them to later tests.
  fs::remove(dump);
  ASSERT_TRUE(sent) << sent.error();
  std::vector<std::string> files;
  std::string note;
  for (const auto& entry : uploaded_files(*fake)) {
    if (entry.name == DirectoryCompress::cap_note_name) note = entry.content;
    // The note's text varies with paths and sizes, so the list compares it by name alone; its
    // content is checked further down.
    files.push_back(entry.name + (entry.name == DirectoryCompress::cap_note_name ? "" : "=" + entry.content));
  }
  // With a cap of 0 bytes the dump is still stored whole, and the note comes last in the tar.
  EXPECT_EQ(files, (std::vector<std::string>{"crash-2024-05-06T07-08-09.123456-0800-k3Qz.dump.txt=MDMP",
                                             std::string(DirectoryCompress::cap_note_name)}));
  const std::string own_log = crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::file_log_path();
  // The process's own log is among the files left out, and the note lists it by path.
  EXPECT_NE(note.find("left out, "), std::string::npos) << note;
  EXPECT_NE(note.find("/" + own_log + "\n"), std::string::npos) << note;
  EXPECT_NE(log_text_with({"archive size cap 0 bytes: left out"}).find("archive size cap 0 bytes: left out"),
            std::string::npos);
}

TEST_F(ReportRoadTest, ArchiveCapKeepsTheCrashedProcessLogsLastBytesAfterTheDumps) {
  start({});
  const std::string log_directory = dir::get_log_directory_path();
  const std::string dump = log_directory + "/crash-2024-05-06T07-08-09.123456-0800-k3Qz.dump.txt";
  const std::string crashed_name = "exec-service.4242.log.2024-05-06.txt";
  const std::string crashed = log_directory + "/" + crashed_name;
  const std::string crash_lines = "crash info: handle process id: 4242\n";
  tar_reading::write_file(dump, std::string(64 * 1024, 'D'));
  // The log is 3 MiB of filler and then 36 bytes of crash lines, so that a cut which kept the
  // beginning would lose the very lines the test looks for.
  tar_reading::write_file(crashed, std::string(3 << 20, 'h') + crash_lines);
  // An older log of another process, much smaller than the crashed one.
  const std::string older = log_directory + "/exec-service.4141.log.2024-05-05.txt";
  tar_reading::write_file(older, "older");
  // An hour older than the crashed log. Its 5 bytes would fit under the cap on their own, so
  // leaving it out shows that size does not decide.
  fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ::setenv("NIMBO_CRASH_ARCHIVE_CAP_MIB", "1", 1);
  const auto sent = send();
  ::unsetenv("NIMBO_CRASH_ARCHIVE_CAP_MIB");
  // Read before the clean-up and the ASSERT below, so that the files are removed whatever the
  // report gave.
  const auto files = uploaded_files(*fake);
  fs::remove(dump);
  fs::remove(crashed);
  fs::remove(older);
  ASSERT_TRUE(sent) << sent.error();
  std::map<std::string, std::string> stored;
  for (const auto& entry : files) stored[entry.name] = entry.content;
  // Indexing a missing name adds an empty entry, so a file absent from the archive fails the
  // comparison and does not throw.
  EXPECT_EQ(stored[fs::path(dump).filename().string()], std::string(64 * 1024, 'D'));
  const std::string& kept = stored[crashed_name];
  // The dump takes its 65536 bytes of the 1048576 first, which leaves 983040 for the tail of the
  // crashed log.
  EXPECT_EQ(kept.size(), (1U << 20) - 64 * 1024);
  // The filler right before the crash lines shows that the cut was made at the front and the end
  // kept intact.
  EXPECT_TRUE(kept.ends_with("h" + crash_lines));
  EXPECT_FALSE(stored.contains("exec-service.4141.log.2024-05-05.txt"));
  const std::string& note = stored[std::string(DirectoryCompress::cap_note_name)];
  // Spelled out, the note says that the log was cut to its last 983040 of 3145764 bytes, the
  // latter being 3 MiB and 36.
  EXPECT_NE(note.find(fmt::format("cut to its last {} of {} bytes: ", kept.size(), (3U << 20) + crash_lines.size())),
            std::string::npos)
      << note;
  EXPECT_NE(note.find("/" + crashed_name + "\n"), std::string::npos) << note;
  EXPECT_NE(note.find("left out, 5 bytes: "), std::string::npos) << note;
}

TEST_F(ReportRoadTest, FailuresFollowTheirPrecedence) {
  struct Case {
    std::string name;
    std::vector<FaultRule> faults;
    std::string expected;
    bool archive_awaited;
  };
  // The report is not awaited after a failed chat list: its archive may still be under way, so
  // that case comes last, after the one that counts the archives.
  for (auto& [name, faults, expected, archive_awaited] : std::vector<Case>{
           {"folder after archive", {envelope("root_meta", "drive down")}, "drive down", true},
           {"chat list before report", {envelope("chat_list", "chat list down"), envelope("root_meta", "drive down")},
            "chat list down", false},
       }) {
    SCOPED_TRACE(name);
    start({{"oc_a", "crash-info", "", owner, false, {owner}}});
    // Added after start(), since the faults belong to the fake it has just made.
    for (auto& fault : faults) fake->add_fault(fault);
    const auto sent = send();
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().to_string().find(expected), std::string::npos) << sent.error();
    // Both failures come before the upload, so no prepare request may have been made.
    EXPECT_TRUE(fake->requests_to("prepare").empty());
    EXPECT_TRUE(fake->messages().empty());
    if (!archive_awaited) continue;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir::get_file_processing_directory_path())) {
      files += entry.path().filename().string().starts_with("crash-info-") ? 1 : 0;
    }
    // The folder's error is returned after the archive work is done, so the archive files are
    // there although nothing was uploaded. The count relies on start() having emptied the
    // directory.
    EXPECT_EQ(files, 2U);
  }
}

// The report's business tasks still running.
std::size_t live_business_tasks() {
  using crossed_shared_zoviviroz::crossed_system_run_time::ConstTaskCenter;
  using crossed_shared_zoviviroz::crossed_system_run_time::ConstTaskInfo;
  // Asks the process-wide task center, so tasks of an earlier test that still run would be counted
  // too. No answer counts as no tasks.
  const auto live = ConstTaskCenter::live_task_ids(ConstTaskInfo::business_priority);
  return live ? live->size() : 0;
}

// A step that returns at its first failure stops the tasks it started, so that nothing of the
// report runs on unawaited: no drive walk goes on, no archive is uploaded for a card never posted.
TEST_F(ReportRoadTest, AFailureEndsTheReportsOtherTasksWithIt) {
  struct Case {
    std::string name;
    bool chat_list_fails;
    std::string expected;
    std::string never_asked;
  };
  // The last field is the request that the waiting walk or the upload would lead to if it went on:
  // the upload's prepare in the first case, the listing of a folder's children in the second.
  for (const auto& [name, chat_list_fails, expected, never_asked] : std::vector<Case>{
           {"chat list fails while the drive walk waits", true, "chat list down", "prepare"},
           {"archive fails while the drive walk waits", false, "tar file create error: ", "children"},
       }) {
    SCOPED_TRACE(name);
    start({{"oc_a", "crash-info", "", owner, false, {owner}}});
    // Exchanges of 30 s, so that the drive's first answer, 20 s late, still comes within them:
    // the walk would go on long after the failure.
    ::setenv("NIMBO_ROBOT_TIME_SCALE", "2", 1);
    FaultRule late;
    late.endpoint = "root_meta";
    late.action.delay = 20s;
    // With its first answer held back for 20 s, the walk is still waiting when the other step
    // fails.
    fake->add_fault(late);
    if (chat_list_fails) fake->add_fault(envelope("chat_list", "chat list down"));
    const std::string processing = dir::get_file_processing_directory_path();
    if (!chat_list_fails) {
      // A plain file where the archives go: the tar file cannot be created.
      fs::remove_all(processing);
      tar_reading::write_file(processing, "not a directory");
    }
    const auto sent = send();
    if (!chat_list_fails) {
      // The directory is put back before the ASSERT, because the next start() lists it.
      fs::remove(processing);
      fs::create_directories(processing);
    }
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().to_string().find(expected), std::string::npos) << sent.error();
    // Whatever was left running has ended once no task of the report is live.
    const auto give_up = std::chrono::steady_clock::now() + 40s;
    while (live_business_tasks() != 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
    // The wait of 40 s is twice the 20 s delay, so a walk that had gone on would have got its
    // answer by then. With no task left, the request count below is final.
    EXPECT_EQ(live_business_tasks(), 0U);
    EXPECT_TRUE(fake->requests_to(never_asked).empty()) << fake->requests_to(never_asked).size();
  }
}

TEST_F(ReportRoadTest, ArchiveFailureWinsWhileTheFolderIsStillMade) {
  start({{"oc_a", "crash-info", "", owner, false, {owner}}});
  // A plain file where the archives go: the tar file cannot be created.
  const std::string processing = dir::get_file_processing_directory_path();
  fs::remove_all(processing);
  // Placed after start(), which has to list the processing directory while it still is one.
  tar_reading::write_file(processing, "not a directory");
  const auto sent = send();
  fs::remove(processing);
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().to_string().find("tar file create error: "), std::string::npos) << sent.error();
  EXPECT_TRUE(fake->requests_to("prepare").empty());
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  // Asks the fake afresh on each call, because the folder may not be there yet when send() returns
  // with the archive's error.
  const auto has_shared_folder = [&] {
    const auto children = fake->children_of(fake->root_token());
    return std::any_of(children.begin(), children.end(), [](const FakeEntry& e) { return e.name == "robot-shared-resource"; });
  };
  while (!has_shared_folder() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(has_shared_folder());
}

TEST_F(ReportRoadTest, SecondOfThreePostsFailingEndsTheDelivery) {
  start({{"oc_1", "crash-info one", "", owner, false, {owner}},
         {"oc_2", "crash-info two", "", owner, false, {owner}},
         {"oc_3", "crash-info three", "", owner, false, {owner}}});
  auto refused = envelope("message", "post refused");
  // Lets the first post through and refuses the second.
  refused.occurrence = 2;
  fake->add_fault(refused);
  const auto sent = send();
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().to_string().find("post refused"), std::string::npos) << sent.error();
  EXPECT_EQ(message_chats(), (std::vector<std::string>{"oc_1"}));
  // Two requests but one message: the refused post was made, and the third chat was never tried.
  // Cards already posted stay.
  EXPECT_EQ(fake->requests_to("message").size(), 2U);
}

TEST_F(ReportRoadTest, FailedUploadTriesAreLoggedAndRetried) {
  start({{"oc_a", "crash-info", "", owner, false, {owner}}});
  auto refused = envelope("prepare", "prepare refused");
  // Three refusals, then the fourth try goes through.
  refused.times = 3;
  fake->add_fault(refused);
  const auto sent = send();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(fake->requests_to("prepare").size(), 4U);
  EXPECT_EQ(message_chats(), (std::vector<std::string>{"oc_a"}));
  // Waits for the last of the retry lines; the two before it were logged earlier by the same
  // upload.
  const std::string logged = log_text_with({"retry count: 2, error: "});
  for (const char* line : {"retry count: 0, error: ", "retry count: 1, error: ", "retry count: 2, error: "}) {
    EXPECT_NE(logged.find(line), std::string::npos) << line;
  }
  // The count starts at 0 and a line is logged per failed try, so three failures end at 2 and the
  // successful fourth try logs none.
  EXPECT_EQ(logged.find("retry count: 3, error: "), std::string::npos);
}

TEST_F(ReportRoadTest, StalledUploadEndsAtTheReportDeadline) {
  start({{"oc_a", "crash-info", "", owner, false, {owner}}});
  FaultRule stall;
  stall.endpoint = "prepare";
  stall.action.kind = FaultAction::Kind::Stall;
  fake->add_fault(stall);
  const auto started = std::chrono::steady_clock::now();
  // A deadline of 5 s in place of the usual 60 s; the bound of 15 s below could not be met by
  // waiting for the default.
  const auto sent = send(5s);
  ASSERT_FALSE(sent);
  // The report's limit or the robot client's own check of the same deadline, whichever comes first.
  const std::string error = sent.error().to_string();
  EXPECT_TRUE(error.find("CrossedAsyncSleep time out for ") != std::string::npos ||
              error.find("deadline reached") != std::string::npos)
      << error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  // Makes sure that the report got as far as the stalled upload, and that the deadline did not
  // strike in an earlier step.
  EXPECT_FALSE(fake->requests_to("prepare").empty());
  // The report's tasks end with its deadline: no upload try follows (one would come within a
  // scaled exchange limit and back-off, well below a second).
  const std::size_t seen = fake->requests().size();
  // False means that the total did not grow by even one request of any kind within 3 s.
  EXPECT_FALSE(fake->wait_for_requests(seen + 1, 3s));
  EXPECT_TRUE(fake->messages().empty());
}

TEST(CrashCardTest, CardJsonForAFixedDrawAndFixedSystemValues) {
  MessengerBodyCardFrameCrashInfo report;
  report.file_token = "box-9";
  // The draw gives a constant, so whatever the card takes from it is the same in each run. The web
  // base is passed in directly, which is why this test needs no environment.
  const auto card = report.to_content_card("https://tenant.example", [] { return 0.5; });
  ASSERT_TRUE(card) << card.error();
  const auto content = card->to_message_content();
  ASSERT_TRUE(content) << content.error();
  // The title holds the current time, so its shape is checked here and the text itself is copied
  // into the expected card.
  const auto title = card->header().title.content;
  ASSERT_TRUE(std::regex_match(title, std::regex(R"(^New Crash Found: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}$)"))) << title;
  namespace content_text = nimbo_shared_byte_dance::crash_report::crash_card_content;
  const auto build = nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::AutoProtoBuildInfoExtra::
      get_compiled_time_stamp_target();
  ASSERT_TRUE(build);
  // Built by the same helpers as the card's own text, so the comparison below pins how the card is
  // put together and not the wording of these blocks.
  const auto system = content_text::json_markdown(content_text::system_info_json(content_text::system_info_of(report.system)));
  using Json = nlohmann::ordered_json;
  const auto markdown = [](const std::string& text) {
    Json element = Json::object();
    // Content goes in before tag: ordered_json writes keys in the order of insertion, and the dump
    // is compared as text.
    element["content"] = text;
    element["tag"] = "markdown";
    return element;
  };
  Json line = Json::object();
  line["tag"] = "hr";
  Json expected = Json::object();
  // The order of these assignments is the expected key order of the card: open_ids, header,
  // config, elements.
  expected["open_ids"] = nullptr;
  expected["header"]["title"]["tag"] = "plain_text";
  expected["header"]["title"]["content"] = title;
  expected["header"]["template"] = "red";
  expected["config"]["enable_forward"] = false;
  expected["elements"] = Json::array({markdown(*content_text::json_markdown(content_text::build_info_json(*build))), line,
                                      markdown(*system), line,
                                      markdown("[Dump Download Page](https://tenant.example/file/box-9)")});
  // Compares the strings and not parsed values, so a changed key order or spacing fails as well.
  EXPECT_EQ(*content, expected.dump());
  // The report's system values were never filled in, so the memory size shows as zero.
  EXPECT_NE(system->find("\"total_memory\": \"0 Mb(s)\""), std::string::npos);
}

}  // namespace
