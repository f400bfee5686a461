// The robot's drive tree: find-or-create, the owner's grant, today's folder and its rotation.

#include "support/robot_test_support.hpp"

namespace {

using namespace robot_test;
using SystemTime = std::chrono::system_clock::time_point;

// The fields are read as UTC, because sys_days counts from the system_clock epoch without any
// local zone.
SystemTime utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  return std::chrono::sys_days(std::chrono::year(year) / month / day) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

// 03:00 UTC is 11:00 at plus eight, so both clocks agree on the date and the daily folder in these
// tests is 2024-06-01.
const SystemTime june_first = utc(2024, 6, 1, 3, 0, 0);

class RobotTree : public RobotFixture {
 protected:
  void SetUp() override {
    RobotFixture::SetUp();
    // The reply date is 30 seconds ahead of june_first. That is close enough for rotation to run;
    // a test that needs a larger gap sets its own date.
    api->set_reply_date("Sat, 01 Jun 2024 03:00:30 GMT");
  }
  [[nodiscard]] robot::MessengerRobotClient clocked(SystemTime now = june_first) const {
    // The time is captured by value, so the hook stays valid after this function has returned.
    return client().with_hooks({.now = [now] { return now; }, .random = {}});
  }
  // Looks a child up by name and reports duplicates as a test failure without stopping. With
  // duplicates the last match is returned, with no match an empty optional.
  [[nodiscard]] std::optional<fake::FakeEntry> only_child(const std::string& parent, const std::string& name) const {
    std::optional<fake::FakeEntry> found;
    for (const auto& child : api->children_of(parent)) {
      if (child.name == name) {
        EXPECT_FALSE(found) << "two entries named " << name;
        found = child;
      }
    }
    return found;
  }
};

TEST_F(RobotTree, EmptyDriveGetsTheWholeTreeInOrder) {
  const auto target = run(clocked().get_crash_info_target_directory());
  ASSERT_TRUE(target) << target.error().to_string();
  // Each level is listed before it is created: root, then the shared folder, then today's folder.
  // The grant follows the shared folder at once, so the owner has access before anything is put
  // below it.
  const std::vector<std::string> expected = {"root_meta", "children", "create_folder", "grant",        "children",
                                             "create_folder", "children", "create_folder"};
  EXPECT_EQ(endpoints(), expected);
  const auto shared = only_child(api->root_token(), "robot-shared-resource");
  ASSERT_TRUE(shared);
  const auto today = only_child(shared->token, "2024-06-01");
  ASSERT_TRUE(today);
  const auto crash = only_child(today->token, "crash-directory");
  ASSERT_TRUE(crash);
  EXPECT_EQ(*target, crash->token);
  EXPECT_EQ(api->grants(shared->token), (std::vector<std::pair<std::string, std::string>>{{std::string(test_owner), "full_access"}}));
  // Index 3 is the grant in the expected order above.
  EXPECT_EQ(api_requests()[3].raw_query, "type=folder");

  // A healthy drive: listings and the grant only, the same folder.
  const auto calls = api_requests().size();
  // A second walk finds every level by name and creates nothing. The grant is still sent, so it is
  // repeated on each walk and not tied to folder creation.
  const auto again = run(clocked().get_crash_info_target_directory());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *target);
  const auto all = endpoints();
  // Skips the requests of the first walk, whose number was taken before the second began.
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(calls), all.end()),
            (std::vector<std::string>{"root_meta", "children", "grant", "children", "children"}));
}

TEST_F(RobotTree, RootKeepsOnlyTheSharedFoldersAndTheFirstIsUsed) {
  const auto root = api->root_token();
  // The name alone does not make an entry the shared folder. This one is a file, so it is deleted
  // with type=file although its name matches.
  api->add_entry(root, "robot-shared-resource", "file", "x", "a-file");
  api->add_entry(root, "robot-shared-resource", "folder", "", "b-first");
  api->add_entry(root, "robot-shared-resource", "folder", "", "c-second");
  api->add_entry(root, "junk", "folder", "", "d-junk");
  const auto shared = run(clocked().get_resource_space_directory());
  ASSERT_TRUE(shared) << shared.error().to_string();
  // With two shared folders the first is used and the other is left alone.
  EXPECT_EQ(*shared, "b-first");
  EXPECT_FALSE(api->entry("a-file"));
  EXPECT_FALSE(api->entry("d-junk"));
  EXPECT_TRUE(api->entry("c-second"));  // may hold another run's uploads
  const auto deletes = api->requests_to("delete");
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[0].raw_query, "type=file");
  EXPECT_EQ(deletes[1].raw_query, "type=folder");
  EXPECT_EQ(LogCapture::instance().count("delete file or folder: robot-shared-resource, a-file, file"), 1u);
  EXPECT_TRUE(api->requests_to("create_folder").empty());
}

// Today is 2024-06-01. 2024-01-26 lies 127 days back and stays, 2024-01-25 lies 128 days back and
// goes. Tomorrow's folder stays too, while a name without zero padding, such as 2024-6-1, is not
// taken as a date and is deleted.
TEST_F(RobotTree, RotationKeepsTheWindowAndNothingNewerThanToday) {
  const auto shared = api->add_entry(api->root_token(), "robot-shared-resource", "folder");
  struct Case {
    std::string name;
    std::string type;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"2024-06-01", "folder", true},  {"2024-01-26", "folder", true},  {"2024-01-25", "folder", false},
      {"2024-6-1", "folder", false},   {"misc", "folder", false},       {"2024-06-02", "folder", true},
      {"a.txt", "file", false},        {"2024-05-31", "folder", true},
  };
  std::map<std::string, std::string> tokens;
  // Tokens are stored by name, so the names in the table must differ or one entry would hide
  // another.
  for (const auto& item : cases) tokens[item.name] = api->add_entry(shared, item.name, item.type);
  const auto today = run(clocked().get_today_resource_drop_directory());
  ASSERT_TRUE(today) << today.error().to_string();
  EXPECT_EQ(*today, tokens["2024-06-01"]);
  for (const auto& item : cases) EXPECT_EQ(api->entry(tokens[item.name]).has_value(), item.kept) << item.name;
  auto& log = LogCapture::instance();
  EXPECT_EQ(log.count("delete folder not valid: 2024-01-25, folder"), 1u);
  EXPECT_EQ(log.count("delete file: a.txt, file"), 1u);
  EXPECT_EQ(log.count("get_today_resource_drop_directory resource folder children:\n["), 1u);
  EXPECT_TRUE(api->requests_to("create_folder").empty());
}

TEST_F(RobotTree, ClockFarFromTheServersDeletesNothing) {
  const auto shared = api->add_entry(api->root_token(), "robot-shared-resource", "folder");
  const auto old = api->add_entry(shared, "2023-01-01", "folder");
  const auto file = api->add_entry(shared, "notes.txt", "file");
  // Two hours and one second ahead of the fixed clock at 03:00:00. Rotation deletes by date, so a
  // clock that disagrees this much with the server must not decide what is old.
  api->set_reply_date("Sat, 01 Jun 2024 05:00:01 GMT");
  const auto today = run(clocked().get_today_resource_drop_directory());
  ASSERT_TRUE(today) << today.error().to_string();
  EXPECT_TRUE(api->entry(old));
  EXPECT_TRUE(api->entry(file));
  EXPECT_TRUE(api->requests_to("delete").empty());
  // Only the deletion is skipped: today's folder is still created, named after the client's own
  // clock.
  EXPECT_EQ(api->entry(*today)->name, "2024-06-01");
  EXPECT_EQ(LogCapture::instance().count("daily folder rotation skipped"), 1u);
  api->set_reply_date("");
  // Clock and entries are as before and only the reply date differs. Both entries go now, which
  // shows that the date held the deletion back.
  ASSERT_TRUE(run(clocked().get_today_resource_drop_directory()));
  EXPECT_FALSE(api->entry(old));
  EXPECT_FALSE(api->entry(file));
}

TEST_F(RobotTree, TodayIsTheDateAtPlusEight) {
  // 15:59:59 UTC is 23:59:59 at plus eight, still the same day. One second later it is midnight
  // there and the name moves on; the third case carries this over the year's end.
  EXPECT_EQ(robot::MessengerRobotClient::daily_folder_name(utc(2024, 6, 1, 15, 59, 59)), "2024-06-01");
  EXPECT_EQ(robot::MessengerRobotClient::daily_folder_name(utc(2024, 6, 1, 16, 0, 0)), "2024-06-02");
  EXPECT_EQ(robot::MessengerRobotClient::daily_folder_name(utc(2023, 12, 31, 16, 0, 0)), "2024-01-01");
}

TEST_F(RobotTree, LastTodayFolderHoldsTheCrashFolderAndFilesDoNotCount) {
  const auto shared = api->add_entry(api->root_token(), "robot-shared-resource", "folder");
  // Two folders bear today's name. Here the last one is used, unlike the shared folder in the
  // root, where the first wins.
  const auto first = api->add_entry(shared, "2024-06-01", "folder", "", "t1");
  const auto second = api->add_entry(shared, "2024-06-01", "folder", "", "t2");
  // A file with the crash folder's name must neither be returned as the target nor block the
  // creation of the folder beside it.
  const auto file = api->add_entry(second, "crash-directory", "file", "x");
  const auto target = run(clocked().get_crash_info_target_directory());
  ASSERT_TRUE(target) << target.error().to_string();
  EXPECT_TRUE(api->entry(first));
  EXPECT_TRUE(api->entry(file));
  const auto created = api->entry(*target);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->parent, second);
  EXPECT_EQ(created->type, "folder");
  EXPECT_EQ(created->name, "crash-directory");
  EXPECT_TRUE(api->requests_to("delete").empty());
}

TEST_F(RobotTree, FailuresStopTheWalk) {
  // The refusal comes after the shared folder was created, so the walk fails but the folder
  // remains. The rule applies once, which lets the next walk reuse that folder and get past the
  // grant.
  fake::FaultRule refused = fault("grant", envelope_reply(1063001, "no permission"));
  refused.times = 1;
  api->add_fault(refused);
  EXPECT_FALSE(run(clocked().get_resource_space_directory()));
  const auto shared = only_child(api->root_token(), "robot-shared-resource");
  ASSERT_TRUE(shared);

  const auto a = api->add_entry(shared->token, "x1", "file", "", "a");
  const auto b = api->add_entry(shared->token, "x2", "file", "", "b");
  const auto c = api->add_entry(shared->token, "x3", "file", "", "c");
  // Occurrence 2 refuses the second delete only. The first file is gone by then, the third is not
  // tried, and today's folder is not created, because an error ends the walk at that step.
  api->add_fault(fault("delete", envelope_reply(1061004, "forbidden"), 2));
  EXPECT_FALSE(run(clocked().get_today_resource_drop_directory()));
  EXPECT_FALSE(api->entry(a));
  EXPECT_TRUE(api->entry(b));
  EXPECT_TRUE(api->entry(c));
  EXPECT_EQ(api->requests_to("delete").size(), 2u);
  EXPECT_FALSE(only_child(shared->token, "2024-06-01"));
}

}  // namespace
