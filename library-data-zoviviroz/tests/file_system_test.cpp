/*
 * Runs the file system helpers against real files in temporary directories: creating, removing,
 * reading, writing, copying and walking. Results are checked with the standard library or small
 * local helpers where possible, so a helper is seldom judged by its own word. Failures are
 * compared as full error texts, with patterns put together from a source location, an operating
 * system error and the escaped paths. The walk tests collect paths through one shared function,
 * and the directory copies run with standard output captured. One permission case needs an
 * unprivileged user and therefore runs as a probe in another process.
 */
#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"
#include "nimbo_test/console_capture.hpp"

namespace {

using crossed_shared_zoviviroz::crossed_system_file::file_readable;
using crossed_shared_zoviviroz::crossed_system_file::FileSystem;
using crossed_shared_zoviviroz::crossed_system_file::mut_file_set_extended;
using nimbo_test::read_text_file;
using nimbo_test::TempDirectory;
using nimbo_test::write_text_file;
namespace fs = std::filesystem;

// A regular expression for the start of each native error; the line number is left open so that
// edits to that source file do not break the tests.
const std::string native_location =
    R"(zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_file/file_operator_native\.cpp:\d+: )";
const std::string not_found = R"(Os \{ code: 2, kind: NotFound, message: "No such file or directory" \})";

// Puts a backslash before each character that is special in a regular expression, so "a.txt"
// becomes "a\.txt" and a path matches only itself.
std::string quoted(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The pattern must cover the whole text, which is why patterns that leave the end open finish in
// ".*". The ASSERT returns from this helper only, before error() is called on a success; the
// calling test carries on.
template <typename Result>
void expect_error(const Result& result, const std::string& pattern) {
  ASSERT_FALSE(result.has_value()) << "expected an error like " << pattern;
  EXPECT_TRUE(std::regex_match(result.error().to_string(), std::regex(pattern))) << result.error();
}

// lstat looks at the link and not at its target, so a dangling link counts as existing. A check
// that follows links would call it missing.
bool exists_itself(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

TEST(CreateDirectory, ExistingNewAndBlocked) {
  TempDirectory root;
  // A directory that is already there counts as success, so callers need not check first.
  EXPECT_TRUE(FileSystem::create_directory(root.path()).has_value());
  EXPECT_TRUE(FileSystem::create_directory(root / "a/b/c").has_value());
  EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
  EXPECT_TRUE(FileSystem::create_directory(root / "a/b/c/").has_value());
  fs::create_directory_symlink(root / "a", root / "link");
  EXPECT_TRUE(FileSystem::create_directory(root / "link").has_value()) << "a link to a directory is a directory";

  write_text_file(root / "file", "x");
  // A plain file in the way is an error and is not replaced, as the unchanged contents show.
  expect_error(
      FileSystem::create_directory(root / "file"),
      native_location + "create_dir_all error: Os \\{ code: 17, kind: AlreadyExists, .*\\}: " + quoted(root / "file"));
  EXPECT_EQ(read_text_file(root / "file"), "x");
  // Here the file stands in the middle of the path, which gives code 20 instead of 17.
  expect_error(FileSystem::create_directory(root / "file/below"),
               native_location +
                   "create_dir_all error: Os \\{ code: 20, kind: NotADirectory, .*\\}: " + quoted(root / "file/below"));
}

TEST(RemoveFile, MissingFilesLinksAndDirectories) {
  TempDirectory root;
  // Removing what is not there succeeds; remove_directory treats the same case as an error.
  EXPECT_TRUE(FileSystem::remove_file(root / "missing").has_value());

  write_text_file(root / "file", "x");
  EXPECT_TRUE(FileSystem::remove_file(root / "file").has_value());
  EXPECT_FALSE(exists_itself(root / "file"));

  fs::create_directory(root / "dir");
  // A directory is refused with code 21, so this call cannot take away a tree by mistake.
  expect_error(
      FileSystem::remove_file(root / "dir"),
      native_location + "remove file error: Os \\{ code: 21, kind: IsADirectory, .*\\}: " + quoted(root / "dir"));

  fs::create_symlink(root / "nowhere", root / "dangling");
  EXPECT_TRUE(FileSystem::remove_file(root / "dangling").has_value());
  EXPECT_FALSE(exists_itself(root / "dangling")) << "the dangling link itself is removed";

  write_text_file(root / "target", "kept");
  // Removing a link must leave its target alone, so the contents of the target are read back
  // afterwards.
  fs::create_symlink(root / "target", root / "link");
  EXPECT_TRUE(FileSystem::remove_file(root / "link").has_value());
  EXPECT_FALSE(exists_itself(root / "link"));
  EXPECT_EQ(read_text_file(root / "target"), "kept");
}

TEST(RemoveDirectory, TreesLinksAndErrors) {
  TempDirectory root;
  // Unlike remove_file, a missing path is reported here.
  expect_error(FileSystem::remove_directory(root / "missing"),
               native_location + "remove directory error: " + not_found + ": " + quoted(root / "missing"));
  fs::create_directories(root / "tree/a/b");
  write_text_file(root / "tree/a/b/file", "x");
  write_text_file(root / "tree/top", "y");
  EXPECT_TRUE(FileSystem::remove_directory(root / "tree").has_value());
  EXPECT_FALSE(exists_itself(root / "tree"));

  fs::create_directories(root / "kept/inner");
  fs::create_directory_symlink(root / "kept", root / "link");
  // Only the link goes. Descending through it would empty the directory it points to.
  EXPECT_TRUE(FileSystem::remove_directory(root / "link").has_value());
  EXPECT_FALSE(exists_itself(root / "link"));
  EXPECT_TRUE(fs::is_directory(root / "kept/inner")) << "what a link points to stays";

  write_text_file(root / "file", "x");
  expect_error(FileSystem::remove_directory(root / "file"),
               native_location + "remove directory error: Os \\{ code: 20, kind: NotADirectory, .*");
}

TEST(WriteAndRead, NewFilesAndFoldersAreTheUsersAlone) {
  TempDirectory root;
  // Whatever the umask lets through, nothing is made readable by others.
  const mode_t previous = ::umask(0);
  // With the umask cleared, the modes found below are exactly those the calls asked for. "made" is
  // created only as a parent on the way to "made/below", so parents are covered too.
  ASSERT_TRUE(FileSystem::create_directory(root / "made/below").has_value());
  ASSERT_TRUE(FileSystem::new_file_result(root / "made/new", "x").has_value());
  ASSERT_TRUE(FileSystem::append_to_file_result(root / "made/appended", "y").has_value());
  ::umask(previous);
  struct Case {
    const char* path;
    fs::perms perms;
  };
  // In octal, 0700 for the folders and 0600 for the files, whether a file came from writing or
  // from appending.
  const Case cases[] = {{"made", fs::perms::owner_all},
                        {"made/below", fs::perms::owner_all},
                        {"made/new", fs::perms::owner_read | fs::perms::owner_write},
                        {"made/appended", fs::perms::owner_read | fs::perms::owner_write}};
  for (const auto& c : cases) EXPECT_EQ(fs::status(root / c.path).permissions(), c.perms) << c.path;
}

TEST(WriteAndRead, NewAppendAndRead) {
  TempDirectory root;
  const std::string file = root / "file";
  ASSERT_TRUE(FileSystem::new_file_result(file, "first").has_value());
  ASSERT_TRUE(FileSystem::append_to_file_result(file, " second").has_value());
  EXPECT_EQ(FileSystem::from_file_result(file).value(), "first second");
  // Writing an empty text still replaces the old contents, leaving a file of length zero.
  ASSERT_TRUE(FileSystem::new_file_result(file, "").has_value());
  EXPECT_EQ(FileSystem::from_file_result(file).value(), "") << "truncated";

  // Appending creates the file when it does not exist yet.
  ASSERT_TRUE(FileSystem::append_to_file_result(root / "created", "new").has_value());
  EXPECT_EQ(read_text_file(root / "created"), "new");

  // 0xFF can never occur in UTF-8, so reading as text has to fail with InvalidData, while the byte
  // reader returns all three bytes. The zero in the middle shows that neither writing nor reading
  // stops at a null byte.
  const std::vector<std::uint8_t> bytes{0xFF, 0x00, 0x41};
  ASSERT_TRUE(FileSystem::new_file_result(root / "bytes", bytes).has_value());
  EXPECT_EQ(FileSystem::from_file_byte_result(root / "bytes").value(), bytes);
  expect_error(FileSystem::from_file_result(root / "bytes"),
               native_location + "read_to_string error: .*InvalidData.*, file_name: " + quoted(root / "bytes"));

  // Long enough that a reader which took one small block and stopped would return too little.
  std::string large(300000, 'z');
  ASSERT_TRUE(FileSystem::new_file_result(root / "large", large).has_value());
  EXPECT_EQ(FileSystem::from_file_result(root / "large").value(), large);
}

// Each call meets the same missing parent folder. The writing calls do not create it, and each
// text names the call that failed, so the errors can be told apart.
TEST(WriteAndRead, OpeningErrors) {
  TempDirectory root;
  const std::string missing = root / "missing/file";
  expect_error(FileSystem::new_file_result(missing, "x"),
               native_location + "new_file_result error: " + not_found + ": " + quoted(missing));
  expect_error(FileSystem::append_to_file_result(missing, "x"),
               native_location + "append_to_file_result error: " + not_found + ": " + quoted(missing));
  expect_error(FileSystem::read_file(missing),
               native_location + "read_file error: " + not_found + ": " + quoted(missing));
  expect_error(FileSystem::from_file_result(missing),
               native_location + "from_file_result error: " + not_found + ": " + quoted(missing));
  expect_error(FileSystem::from_file_byte_result(missing),
               native_location + "from_file_byte_result error: " + not_found + ": " + quoted(missing));
  expect_error(FileSystem::new_read_write_result(missing),
               native_location + "new_read_write_result error: " + not_found + ": " + quoted(missing));

  // A directory opens for reading but cannot be read.
  EXPECT_TRUE(FileSystem::read_file(root.path()).has_value());
  // Opening worked, so the failure comes from the reading step and the text says read_to_string,
  // not from_file_result.
  expect_error(FileSystem::from_file_result(root.path()),
               native_location + "read_to_string error: Os \\{ code: 21, kind: IsADirectory, .*\\}, file_name: " +
                   quoted(root.path()));
}

// Permission bits do not bind root, so the case runs in a fresh process that, started as root,
// first becomes the unprivileged user "nobody".
constexpr const char* permission_folder_variable = "NIMBO_PERMISSION_FOLDER";
// Serves as user id and as group id, both in the probe and in the chown of the test that starts
// it.
constexpr uid_t nobody = 65534;

NIMBO_PROBE_SCENARIO(append_without_read_permission) {
  // The order matters: groups first, then the group id, and the user id last, because the first
  // two calls need the privileges that setresuid gives up. Setting the real, effective and saved
  // ids together leaves no way back to root.
  if (::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)) {
    std::printf("dropping root failed: errno %d\n", errno);
    // The parent test accepts only 0, so it fails and shows the printed errno.
    return 2;
  }
  // The variable must be set, since a null pointer cannot become a string; the test below sets it
  // before starting the probe.
  const std::string file = std::string(std::getenv(permission_folder_variable)) + "/write-only";
  // Written after the change of user, so the file belongs to the unprivileged user and the owner
  // bits apply to it. The next line then leaves it writable but not readable.
  write_text_file(file, "x");
  fs::permissions(file, fs::perms::owner_write);
  // Writing alone would be allowed. The expected refusal shows that appending opens the file for
  // reading as well.
  const auto appended = FileSystem::append_to_file_result(file, "y");
  std::printf("error=[%s]\n", appended ? "none" : appended.error().to_string().c_str());
  return 0;
}

TEST(WriteAndRead, AppendingNeedsReadPermission) {
  TempDirectory root;
  // When the tests run as root the folder belongs to root, and the probe could not create its file
  // there after dropping to the other user.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(root.path().c_str(), nobody, nobody), 0) << std::strerror(errno);
  }
  nimbo_test::ProbeOptions options;
  options.env[permission_folder_variable] = root.path();
  const auto result = nimbo_test::run_probe("append_without_read_permission", options);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // Picks the text between the brackets of the "error=[...]" line. Had the append succeeded, it
  // would be "none" and the match would fail.
  EXPECT_TRUE(std::regex_match(nimbo_test::printed(result.output, "error"),
                               std::regex(native_location + "append_to_file_result error: Os \\{ code: 13, kind: PermissionDenied, .*")))
      << result.output;
}

// Opening must drop the old contents: otherwise writing the 5 characters of "fresh" over "old
// contents" would leave "freshontents".
TEST(WriteAndRead, ReadWriteHandle) {
  TempDirectory root;
  write_text_file(root / "file", "old contents");
  auto handle = FileSystem::new_read_write_result(root / "file").value();
  ASSERT_TRUE(handle.write_all("fresh").has_value());
  // After the write the position is at the end, so reading without the rewind would return
  // nothing.
  ASSERT_TRUE(handle.rewind().has_value());
  const auto bytes = handle.read_to_end().value();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "fresh");
}

TEST(CopyFile, ContentsAndPermissions) {
  TempDirectory root;
  write_text_file(root / "source", "payload");
  fs::permissions(root / "source", fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  // The old target is longer than the source, so leftovers would show if it were not truncated.
  write_text_file(root / "target", "a much longer old payload");
  ASSERT_TRUE(FileSystem::copy_file(root / "source", root / "target").has_value());
  EXPECT_EQ(read_text_file(root / "target"), "payload");
  // The target existed before with other permissions, so the source's execute bit can only have
  // come from the copy.
  EXPECT_EQ(fs::status(root / "target").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);

  // Both paths are named, source first, although only the source is missing.
  expect_error(FileSystem::copy_file(root / "missing", root / "other"),
               native_location + not_found + ": " + quoted(root / "missing") + ", " + quoted(root / "other"));
}

// Opening the target for writing would truncate the source when both are one file, so the copy has
// to be refused before that.
TEST(CopyFile, OntoItselfIsRefusedAndKeepsTheContents) {
  TempDirectory root;
  write_text_file(root / "source", "payload");
  fs::create_symlink(root / "source", root / "link");
  fs::create_hard_link(root / "source", root / "hard");
  // One file under four names: the same path, a symbolic link, a hard link and a path with a
  // doubled slash. Comparing path texts would catch only the first, and resolving links would
  // still miss the hard link.
  for (const std::string& target : {root / "source", root / "link", root / "hard", root.path() + "//source"}) {
    expect_error(FileSystem::copy_file(root / "source", target),
                 native_location + "source and target are the same file: " + quoted(root / "source") + ", " +
                     quoted(target));
    EXPECT_EQ(read_text_file(root / "source"), "payload") << target;
  }
}

// Every file would be its own target here, so the refusal made for single files has to stop the
// directory copy as well.
TEST(CopyDirectory, OntoItselfLosesNothing) {
  TempDirectory root;
  fs::create_directories(root / "source/a");
  write_text_file(root / "source/a/y", "y");
  nimbo_test::capture_stdout();
  const auto copied = FileSystem::copy_directory_common(root / "source", root / "source");
  nimbo_test::captured_stdout();
  expect_error(copied, ".*copy_directory_generic copy file error: .*same file.*");
  EXPECT_EQ(read_text_file(root / "source/a/y"), "y");
}

// Returns the paths that the filter accepted below a starting path. A walk that reports an error
// fails the calling test, so dangling links, loops and trees that are too deep must all count as
// success.
std::set<std::string> walk(const std::string& path,
                           const crossed_shared_zoviviroz::crossed_system_file::FileAccept& accept) {
  std::set<std::string> set;
  EXPECT_TRUE(mut_file_set_extended(path, set, accept).has_value());
  return set;
}

const auto accept_all = [](const std::string&) { return true; };

TEST(FileWalk, FilesMissingPathsAndOrder) {
  TempDirectory root;
  write_text_file(root / "file", "x");
  // A starting path that is a file yields itself.
  EXPECT_EQ(walk(root / "file", accept_all), std::set<std::string>{root / "file"});
  // A missing path is still offered to the filter: accept_all keeps it, and file_readable turns it
  // down.
  EXPECT_EQ(walk(root / "missing", accept_all), std::set<std::string>{root / "missing"});
  EXPECT_TRUE(walk(root / "missing", file_readable).empty());

  fs::create_directories(root / "tree/b");
  fs::create_directories(root / "tree/a/empty");
  write_text_file(root / "tree/b/x", "");
  write_text_file(root / "tree/a/y", "");
  write_text_file(root / "tree/a.txt", "");
  write_text_file(root / "tree/\xC3\xA9", "");
  // "a.txt" comes before "a/y" because the dot, 0x2E, is smaller than the slash, 0x2F. The last
  // name starts with byte 0xC3 and sorts after the ASCII names, since bytes compare as unsigned.
  const std::vector<std::string> expected{root / "tree/a.txt", root / "tree/a/y", root / "tree/b/x",
                                          root / "tree/\xC3\xA9"};
  const auto found = walk(root / "tree", accept_all);
  EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), expected) << "byte order, directories left out";

  const auto only_x = walk(root / "tree", [](const std::string& path) { return path.ends_with("/x"); });
  EXPECT_EQ(only_x, std::set<std::string>{root / "tree/b/x"});
  // Names are joined to the starting path as it was given, so its trailing slash stays and shows
  // up doubled in the results.
  EXPECT_TRUE(walk(root.path() + "/tree/", accept_all).contains(root.path() + "/tree//b/x"));
}

TEST(FileWalk, LinksAreFollowedButNeverInCircles) {
  TempDirectory root;
  fs::create_directories(root / "data/sub");
  write_text_file(root / "data/sub/f", "");
  fs::create_directory_symlink(root / "data/sub", root / "data/alias");
  // Closes a circle: data holds sub, and sub/loop leads back to data.
  fs::create_directory_symlink(root / "data", root / "data/sub/loop");
  fs::create_symlink(root / "nowhere", root / "data/dangling");

  fs::create_directories(root / "other");
  write_text_file(root / "other/g", "");
  fs::create_directory_symlink(root / "other", root / "data/outside");

  const auto found = walk(root / "data", accept_all);
  EXPECT_TRUE(found.contains(root / "data/outside/g")) << "a link to a directory is walked like one";
  // Which of the two names wins depends on the one visited first, so the test asks only that
  // exactly one of them appears.
  EXPECT_EQ(found.contains(root / "data/sub/f") + found.contains(root / "data/alias/f"), 1)
      << "a directory reached twice is walked once";
  EXPECT_FALSE(found.contains(root / "data/sub/loop/sub/f")) << "a link back to a directory being walked is skipped";
  EXPECT_FALSE(found.contains(root / "data/alias/loop/sub/f"));
  EXPECT_TRUE(found.contains(root / "data/dangling"));
  // The three are outside/g, the dangling link, and f under one of its two names.
  EXPECT_EQ(found.size(), 3U);
}

TEST(FileWalk, AGraphOfLinksIsWalkedOncePerDirectory) {
  // Each level links twice to the next: 2^levels paths lead to the bottom.
  constexpr int levels = 16;
  TempDirectory root;
  // Each level holds one file of its own, so the size of the result counts the directories walked.
  for (int level = 0; level <= levels; ++level) {
    fs::create_directories(root / fmt::format("level{}", level));
    write_text_file(root / fmt::format("level{}/file", level), "");
  }
  for (int level = 0; level < levels; ++level) {
    for (const char* link : {"left", "right"}) {
      fs::create_directory_symlink(root / fmt::format("level{}", level + 1), root / fmt::format("level{}/{}", level, link));
    }
  }
  // 17 directories, level0 to level16, give 17 files. Walking each path separately would give 1 +
  // 2 + 4 and so on up to 65536, or 131071 in all.
  EXPECT_EQ(walk(root / "level0", accept_all).size(), static_cast<std::size_t>(levels + 1));
}

// The tree goes 70 folders down. The file in the first must be found and the one at the bottom
// must not, while the walk still succeeds. The exact depth of the limit is not pinned here.
TEST(FileWalk, DeepTreesStopAtTheLimit) {
  TempDirectory root;
  std::string deep = root.path();
  for (int level = 0; level < 70; ++level) deep += "/d";
  fs::create_directories(deep);
  write_text_file(deep + "/bottom", "");
  write_text_file(root / "d/top", "");
  const auto found = walk(root.path(), accept_all);
  EXPECT_TRUE(found.contains(root / "d/top"));
  EXPECT_FALSE(found.contains(deep + "/bottom"));
}

TEST(CopyDirectory, FilteredCopy) {
  TempDirectory root;
  fs::create_directories(root / "source/.git");
  fs::create_directories(root / "source/empty");
  write_text_file(root / "source/.DS_Store", "junk");
  write_text_file(root / "source/notes.txt", "notes");
  write_text_file(root / "source/.git/config", "config");
  // Output printed during the copy is captured to keep it out of the test report, and the captured
  // text is dropped.
  nimbo_test::capture_stdout();
  ASSERT_TRUE(FileSystem::copy_directory_common(root / "source", root / "target/deep").has_value());
  nimbo_test::captured_stdout();
  EXPECT_EQ(read_text_file(root / "target/deep/notes.txt"), "notes");
  // A folder whose name starts with a dot does not keep its files from being copied; only the
  // file's own name counts.
  EXPECT_EQ(read_text_file(root / "target/deep/.git/config"), "config");
  EXPECT_FALSE(exists_itself(root / "target/deep/.DS_Store"));
  EXPECT_FALSE(exists_itself(root / "target/deep/empty")) << "a directory without accepted files is not made";

  // The filter takes a backslash as a separator too, so it sees "notes" and ".hidden" as names.
  // After "a/" the name is empty, does not begin with a dot and is accepted.
  EXPECT_TRUE(FileSystem::default_copy_filter("a\\b\\notes"));
  EXPECT_FALSE(FileSystem::default_copy_filter("a\\b\\.hidden"));
  EXPECT_TRUE(FileSystem::default_copy_filter("a/"));
}

// The target itself is made even when there is nothing to copy, in contrast to empty folders
// inside the source.
TEST(CopyDirectory, EmptySourceMakesTheTarget) {
  TempDirectory root;
  fs::create_directory(root / "source");
  nimbo_test::capture_stdout();
  ASSERT_TRUE(FileSystem::copy_directory_common(root / "source", root / "target").has_value());
  nimbo_test::captured_stdout();
  EXPECT_TRUE(fs::is_directory(root / "target"));
  EXPECT_TRUE(fs::is_empty(root / "target"));
}

TEST(CopyDirectory, CopiesInOrderAndStopsAtTheFirstFailure) {
  TempDirectory root;
  fs::create_directories(root / "source/a");
  fs::create_directories(root / "source/b");
  write_text_file(root / "source/a/y", "y");
  write_text_file(root / "source/b/x", "x");
  fs::create_directories(root / "target/a/y");  // a directory where a/y goes
  nimbo_test::capture_stdout();
  const auto copied = FileSystem::copy_directory_common(root / "source", root / "target");
  nimbo_test::captured_stdout();
  // The native error is wrapped by a second one from the directory copy. Each layer adds source
  // and target, which is why both paths appear twice.
  expect_error(copied, R"(zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_file/file_system\.cpp:\d+: )"
                       "copy_directory_generic copy file error: " +
                           native_location + ".*: " + quoted(root / "source/a/y") + ", " + quoted(root / "target/a/y") +
                           ", " + quoted(root / "source/a/y") + ", " + quoted(root / "target/a/y"));
  EXPECT_FALSE(exists_itself(root / "target/b/x")) << "a/y comes first, and the copy stops there";
}

TEST(CopyDirectory, TargetInsideSourceAndFileSource) {
  TempDirectory root;
  fs::create_directories(root / "source");
  write_text_file(root / "source/f", "f");
  nimbo_test::capture_stdout();
  // The target lies inside the tree being copied. The copy must not take its own output for more
  // source, or it would nest backup in backup.
  ASSERT_TRUE(FileSystem::copy_directory_common(root / "source", root / "source/backup").has_value());
  EXPECT_EQ(read_text_file(root / "source/backup/f"), "f");
  EXPECT_FALSE(exists_itself(root / "source/backup/backup"));

  write_text_file(root / "single", "s");
  // A single file as the source is an error, yet the target directory already exists by the time
  // the copy fails.
  const auto copied = FileSystem::copy_directory_common(root / "single", root / "out");
  nimbo_test::captured_stdout();
  expect_error(copied, ".*copy_directory_generic copy file error: .*");
  EXPECT_TRUE(fs::is_directory(root / "out"));
}

}  // namespace
