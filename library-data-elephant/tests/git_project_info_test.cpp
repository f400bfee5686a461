#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "nimbo_shared_elephant/elephant_native/child_process.hpp"
#include "nimbo_shared_elephant/elephant_native/git_project_info.hpp"
#include "support/test_process.hpp"

namespace {

namespace fs = std::filesystem;
using nimbo_shared_elephant::elephant_native::git_project_info::GitProjectInfo;
namespace child_process = nimbo_shared_elephant::elephant_native::child_process;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A file that cannot be opened reads as empty text, so a test in which no command ran sees an
// empty record instead of an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream replaces the old content and closes at the end of the statement, so a child
// started next reads the whole text.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A file created through a stream has no execute bit; without the mode change it could not be
// started as a program.
void make_executable(const fs::path& path, const std::string& text) {
  write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

// The PATH of the process, put back after each test.
class SavedPath {
 public:
  SavedPath() {
    // The text is copied at once, because a later setenv may invalidate the pointer that getenv
    // returned.
    if (const char* path = std::getenv("PATH")) m_path = path;
  }
  ~SavedPath() {
    if (m_path) {
      ::setenv("PATH", m_path->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  [[nodiscard]] const std::string& value() const { return *m_path; }

 private:
  // No value means PATH was unset, which differs from PATH set to an empty string; the destructor
  // needs that difference to restore either state.
  std::optional<std::string> m_path;
};

// A stand-in "git" that records each call (arguments, working directory, PATH) and answers with
// the output, error text and status scripted for its first argument.
class FakeGit : public ::testing::Test {
 protected:
  void SetUp() override {
    elephant_test::temporary_data_root();
    // The process id and test name keep test processes that run side by side out of each other's
    // folders.
    m_root = fs::temp_directory_path() / ("fake-git-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The record of calls is only appended to, so a folder left by an earlier run with the same
    // process id would add calls that this test never made.
    fs::remove_all(m_root);
    fs::create_directories(m_root / "bin");
    fs::create_directories(m_root / "script");
    // The space in the folder name shows up any place where the path is split into words, and
    // gives the project name test a character to replace.
    fs::create_directories(m_root / "My Project");
    // Answers are looked up by the first argument alone, so listing tags and deleting a tag both
    // print what was scripted for "tag". A subcommand without a script prints nothing and exits
    // with 0. The raw string is interrupted once to insert the script folder, and ${PATH-<unset>}
    // records an unset PATH differently from an empty one.
    make_executable(m_root / "bin" / "git", R"SH(#!/bin/bash
script=")SH" + (m_root / "script").string() + R"SH("
{
  printf 'call'; for a in "$@"; do printf ' <%s>' "$a"; done; printf '\n'
  printf 'cwd %s\n' "$PWD"
  printf 'path %s\n' "${PATH-<unset>}"
} >> "$script/calls"
[ -f "$script/out.$1" ] && cat "$script/out.$1"
[ -f "$script/err.$1" ] && cat "$script/err.$1" >&2
exit "$(cat "$script/status.$1" 2>/dev/null || echo 0)"
)SH");
    ::setenv("PATH", ((m_root / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(m_root); }

  // All three files are rewritten on each call, so scripting a subcommand again also clears its
  // earlier error text and status.
  void script(const std::string& subcommand, const std::string& out, const std::string& err = "", int status = 0) {
    write_file(m_root / "script" / ("out." + subcommand), out);
    write_file(m_root / "script" / ("err." + subcommand), err);
    write_file(m_root / "script" / ("status." + subcommand), std::to_string(status));
  }
  // Keeps the argument lines and drops the cwd and path lines; running "git log -1" is returned as
  // "call <log> <-1>". The brackets make the borders of each argument visible, including arguments
  // that contain spaces.
  [[nodiscard]] std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(m_root / "script" / "calls"));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("call")) lines.push_back(line);
    }
    return lines;
  }
  [[nodiscard]] std::string project() const { return (m_root / "My Project").string(); }
  [[nodiscard]] GitProjectInfo info() const { return GitProjectInfo::from_project_directory_path(project()); }

  // As a member it is built before SetUp changes PATH and destroyed after TearDown, so changes
  // made inside a test body are undone too.
  SavedPath m_saved;
  fs::path m_root;
};

TEST_F(FakeGit, EachOperationRunsItsArgumentsInTheProjectFolderWithTheExtendedPath) {
  script("log", "commit 0123456789012345678901234567890123456789\n");
  script("tag", "v1\nv2\n");
  ASSERT_TRUE(info().last_commit_info().has_value());
  ASSERT_TRUE(info().find_commit_id("abc").has_value());
  ASSERT_TRUE(info().remove_tag("v0").has_value());
  ASSERT_TRUE(info().sync_tag_to_remote().has_value());
  ASSERT_TRUE(info().retain_last_tag(1).has_value());
  // Retaining one of v1 and v2 synchronises first, lists the tags by age and then removes v1, the
  // older one. The full refs/tags/ name limits the remote deletion to a tag even if a branch has
  // the same name, and --end-of-options makes git read what follows as a name even when it starts
  // with a dash.
  EXPECT_THAT(calls(), ElementsAre("call <log> <-1>", "call <show> <--end-of-options> <abc>",
                                   "call <push> <origin> <--delete> <refs/tags/v0>",
                                   "call <tag> <--delete> <--end-of-options> <v0>", "call <fetch>",
                                   "call <push> <origin> <--tags>", "call <fetch>", "call <push> <origin> <--tags>",
                                   "call <fetch> <--tags>", "call <tag> <--sort=creatordate>",
                                   "call <push> <origin> <--delete> <refs/tags/v1>",
                                   "call <tag> <--delete> <--end-of-options> <v1>"));
  const std::string log = read_file(m_root / "script" / "calls");
  EXPECT_THAT(log, HasSubstr("cwd " + project() + "\n"));
  EXPECT_THAT(log, HasSubstr("path " + (m_root / "bin").string() + ":/usr/bin:/bin:/opt/homebrew/bin\n"));
  EXPECT_THAT(log, Not(HasSubstr("cwd /\n")));
  const std::string logged = elephant_test::logged_text();
  EXPECT_THAT(logged, HasSubstr("current tag: [\"v1\", \"v2\"]"));
  EXPECT_THAT(logged, HasSubstr("remove tag success: v1"));
  EXPECT_THAT(logged, HasSubstr("begin to remove tag: v0"));
}

TEST_F(FakeGit, ProjectNameIsTheSafeLastComponentOrTheFolderName) {
  script("remote", "https://h/x/My Project.git\n");
  EXPECT_EQ(info().project_name().value(), "My-Project.git");
  // The trailing slash leaves an empty last component, so the name comes from the folder "My
  // Project", with its space turned into a hyphen.
  script("remote", "https://h/x/\n");
  EXPECT_EQ(info().project_name().value(), "My-Project");
  // A git that runs and exits with 2 is logged by its status, and the folder name is still
  // returned as a value, not an error.
  script("remote", "", "error: No such remote 'origin'\n", 2);
  EXPECT_EQ(info().project_name().value(), "My-Project");
  EXPECT_THAT(elephant_test::logged_text(), HasSubstr("git remote get-url origin error: exit status: 2"));
  ::setenv("PATH", "/nonexistent", 1);
  // Here git cannot be started at all, which is a different failure from a bad exit status, yet it
  // ends in the same fallback.
  EXPECT_EQ(info().project_name().value(), "My-Project");
  EXPECT_THAT(elephant_test::logged_text(), HasSubstr("No such file or directory"));
  EXPECT_THAT(elephant_test::logged_text(), HasSubstr(", using: My-Project"));
}

TEST_F(FakeGit, LastCommitIdIsTheFirstFortyByteWordFromTheWordCommitOn) {
  const std::string id(40, 'a');
  const std::string other(40, 'b');
  struct Case {
    std::string listing;
    std::optional<std::string> id;
  };
  // In the second case the forty b's stand before the word "commit" and are passed over, so the
  // a's are found. "commitment" does not count as that word, and thirty-nine bytes are one too few
  // for an id.
  const std::vector<Case> cases{
      {"commit " + id + "\nAuthor: x\n", id},
      {other + " commits\ncommit " + id, id},
      {"commitment " + other, std::nullopt},
      {"no word here " + other, std::nullopt},
      {"commit " + std::string(39, 'c'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    script("log", c.listing);
    auto found = info().last_commit_id();
    if (c.id) {
      EXPECT_EQ(found.value(), *c.id) << c.listing;
    } else {
      ASSERT_FALSE(found.has_value()) << c.listing;
      EXPECT_THAT(found.error().to_string(), HasSubstr(" is empty")) << c.listing;
    }
  }
}

// A non-zero status such as 128 is an answer, reported as the value false; the error side is left
// for a command that could not be started.
TEST_F(FakeGit, FindCommitIdReportsTheStatusAndFailsOnlyWhenGitCannotStart) {
  script("show", "", "fatal: bad object\n", 128);
  EXPECT_FALSE(info().find_commit_id("nope").value());
  EXPECT_THAT(elephant_test::logged_text(), HasSubstr("commit id show, target: nope, exit status: 128"));
  script("show", "", "", 0);
  EXPECT_TRUE(info().find_commit_id("HEAD").value());
}

TEST_F(FakeGit, AMissingProjectFolderFailsEveryCommandToStart) {
  const auto missing = GitProjectInfo::from_project_directory_path((m_root / "absent").string());
  auto last = missing.last_commit_info();
  ASSERT_FALSE(last.has_value());
  EXPECT_THAT(last.error().to_string(), HasSubstr("last_commit error: Os { code: 2"));
  auto sync = missing.sync_tag_to_remote();
  ASSERT_FALSE(sync.has_value());
  EXPECT_THAT(sync.error().to_string(), HasSubstr("fetch tag error: "));
  auto remove = missing.remove_tag("v1");
  ASSERT_FALSE(remove.has_value());
  EXPECT_THAT(remove.error().to_string(), HasSubstr("push origin delete tag error: "));
  EXPECT_THAT(remove.error().to_string(), HasSubstr(", refs/tags/v1"));
  EXPECT_FALSE(missing.find_commit_id("x").has_value());
}

// An empty PATH component traditionally means the current directory, which for these commands is
// the project folder. The planted git leaves a file named "ran" beside itself if it is ever
// started.
TEST_F(FakeGit, AGitFileInTheProjectFolderIsNeverRunThroughAnEmptyPathComponent) {
  make_executable(fs::path(project()) / "git", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
  ::setenv("PATH", "", 1);
  auto last = info().last_commit_info();
  ASSERT_FALSE(last.has_value());
  EXPECT_FALSE(fs::exists(fs::path(project()) / "ran"));
  // The list begins with an empty component and ends with a relative one; neither may yield a
  // program.
  EXPECT_EQ(child_process::find_on_path("git", std::string(":/opt/homebrew/bin:relative/bin")), std::nullopt);
  ::unsetenv("PATH");
  EXPECT_FALSE(info().last_commit_info().has_value());
  // An unset PATH stays without a value instead of becoming a list made only of the extra folder.
  EXPECT_EQ(info().base_git_command().path_value, std::nullopt);
}

// Retaining zero tags would delete all three, so this shows that a rejected push ends the work
// early: after the fetch and the push there is no listing and no deletion.
TEST_F(FakeGit, RetainStopsBeforeDeletingWhenTheTagsCouldNotBeSynchronised) {
  script("tag", "a\nb\nc\n");
  script("push", "", "rejected\n", 1);
  auto kept = info().retain_last_tag(0);
  ASSERT_FALSE(kept.has_value());
  EXPECT_THAT(kept.error().to_string(), HasSubstr("git push origin --tags error: exit status: 1"));
  EXPECT_THAT(calls(), ElementsAre("call <fetch>", "call <push> <origin> <--tags>"));
}

TEST_F(FakeGit, RemoveTagWithAFailedPushStillDeletesLocallyAndLogsBothStreams) {
  script("push", "to origin\n", "error: unable to delete 'v9': remote ref does not exist\n", 1);
  // The name holds a shell separator; it must reach git as one argument, since a shell would
  // create "injected" in the project folder.
  ASSERT_TRUE(info().remove_tag("a;touch injected").has_value());
  EXPECT_FALSE(fs::exists(fs::path(project()) / "injected"));
  EXPECT_THAT(calls().back(), HasSubstr("<tag> <--delete> <--end-of-options> <a;touch injected>"));
  const std::string logged = elephant_test::logged_text();
  // The push's output and error text are both logged, although its failure does not stop the local
  // deletion.
  EXPECT_THAT(logged, HasSubstr("remove_tag info: to origin\n"));
  EXPECT_THAT(logged, HasSubstr("remove_tag error: error: unable to delete 'v9'"));
}

// Against this machine's real git: a repository with a bare origin.
class RealGit : public ::testing::Test {
 protected:
  // Pointing git away from the global and system configuration keeps personal settings from
  // changing the results. That also removes any configured identity, so author and committer come
  // from the environment; a commit needs them.
  void SetUp() override {
    elephant_test::temporary_data_root();
    m_root = fs::temp_directory_path() / ("real-git-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "t", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "t@localhost", 1);
    ::setenv("GIT_COMMITTER_NAME", "t", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "t@localhost", 1);
    run("git init -q --bare origin.git && git init -q work && cd work && git remote add origin ../origin.git");
  }
  void TearDown() override { fs::remove_all(m_root); }

  // The cd happens in the shell that system() starts, so the test's own directory stays as it is.
  // The assertion returns from this helper only, and the calling test carries on after a failure.
  void run(const std::string& command) {
    ASSERT_EQ(std::system(("cd '" + m_root.string() + "' && " + command + " >/dev/null 2>&1").c_str()), 0) << command;
  }
  // The redirection binds to the last command of the && chain, which is the one whose output is
  // wanted. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  std::string output(const std::string& command) {
    const auto file = m_root / "out.txt";
    EXPECT_EQ(std::system(("cd '" + m_root.string() + "' && " + command + " > '" + file.string() + "'").c_str()), 0);
    return read_file(file);
  }
  [[nodiscard]] GitProjectInfo info() const { return GitProjectInfo::from_project_directory_path((m_root / "work").string()); }

  SavedPath m_saved;
  fs::path m_root;
};

TEST_F(RealGit, RetainKeepsTheNewestTagsLocallyAndOnOrigin) {
  // Created in this order, one day apart, so name order and age order differ.
  int day = 1;
  for (const char* tag : {"r9", "r10", "r11", "r12"}) {
    // A lightweight tag takes its creatordate from the commit it points to, so the committer date
    // sets its age. --allow-empty avoids having to change a file for each commit.
    run("cd work && GIT_COMMITTER_DATE='2026-01-0" + std::to_string(day) + "T10:00:00' git commit -q --allow-empty -m " +
        tag + " && git tag " + tag);
    ++day;
  }
  // The tags must exist on origin before the deletion there can be observed; naming main
  // explicitly makes the push independent of git's default branch name.
  run("cd work && git push -q origin HEAD:refs/heads/main --tags");
  ASSERT_TRUE(info().retain_last_tag(2).has_value());
  // Of four tags the two oldest, r9 and r10, go. Sorting by name would give r10, r11, r12, r9 and
  // keep r12 and r9 instead.
  EXPECT_EQ(output("cd work && git tag --sort=creatordate"), "r11\nr12\n");
  EXPECT_EQ(output("git --git-dir=origin.git tag --sort=creatordate"), "r11\nr12\n");
  EXPECT_THAT(elephant_test::logged_text(), HasSubstr("current tag: [\"r9\", \"r10\", \"r11\", \"r12\"]"));
  EXPECT_THAT(elephant_test::logged_text(), HasSubstr("remove tag success: r10"));

  const auto id = info().last_commit_id();
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(*id + "\n", output("cd work && git rev-parse HEAD"));
  EXPECT_TRUE(info().find_commit_id(*id).value());
  const auto injected = m_root / "injected.txt";
  // "git show" has an --output option that writes a file; taken as a revision name instead, the
  // text matches nothing and the answer is false.
  EXPECT_FALSE(info().find_commit_id("--output=" + injected.string()).value());
  EXPECT_FALSE(fs::exists(injected));
  EXPECT_EQ(info().project_name().value(), "origin.git");
}

// A pipe holds a limited amount, far less than these outputs. A parent that read standard output
// to its end first would wait for a child that is itself blocked on writing 3,000,000 bytes to
// standard error.
TEST(ChildProcess, BothStreamsAreDrainedTogetherSoALoudChildNeverStalls) {
  const child_process::PreparedCommand command{
      "sh", {"-c", "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; exit 3"}, std::nullopt, "/"};
  // Exit status 3 still gives a value, because collecting succeeds whenever the child ran;
  // success() is what tells the statuses apart.
  const auto collected = child_process::run_collecting(command).value();
  EXPECT_EQ(collected.standard_error.size(), 3000000u);
  EXPECT_EQ(collected.standard_output.size(), 2000000u);
  EXPECT_EQ(collected.status.description(), "exit status: 3");
  EXPECT_FALSE(collected.status.success());
}

}  // namespace
