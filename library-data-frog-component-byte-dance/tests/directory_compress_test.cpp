/*
 * Runs DirectoryCompress on small trees in a fresh temporary directory and reads the archives
 * back, with the tar_reading helpers and in places with the system's tar and gzip. A job is made
 * from a source directory, a name, a TarMethod and an output directory.
 * generate_and_save_tar_file_path writes the .tar and returns its path;
 * gz_file_output_file_path_and_content also writes the .tar.gz and returns its path and bytes. Log
 * lines are counted through one shared LogCapture, so a test clears it before the call whose lines
 * it counts.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../library-data-frog/tests/support/log_capture.hpp"
#include "nimbo_shared_byte_dance/crash_report/directory_compress.hpp"
#include "nimbo_test/temporary_data_root.hpp"
#include "support/tar_reading.hpp"

namespace {

using nimbo_shared_byte_dance::crash_report::DirectoryCompress;
using nimbo_shared_byte_dance::crash_report::TarMethod;
using namespace tar_reading;
namespace fs = std::filesystem;

// `logs` is the archived directory, and its last path part opens the entry names, which is why the
// tests look for "logs/...". `out` stands beside it, not inside, so that a written archive doesn't
// become input of a later run.
class DirectoryCompressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)log_capture::LogCapture::instance();
    m_root = nimbo_test::make_temporary_directory("archive-test");
    logs = m_root + "/logs";
    out = m_root + "/out";
    fs::create_directories(logs);
    fs::create_directories(out);
  }
  void TearDown() override { fs::remove_all(m_root); }

  DirectoryCompress job(TarMethod method, const std::string& name = "crash-info 2024-05-06 07-08-09") const {
    // The default name folds to "crash-info-2024-05-06-07-08-09", which several tests spell out to
    // open the .tar directly.
    return DirectoryCompress::from_directory_path(logs, name, std::move(method), out);
  }

  static std::vector<std::string> names(const std::vector<TarEntry>& entries) {
    std::vector<std::string> list;
    for (const auto& entry : entries) list.push_back(entry.name);
    return list;
  }

  std::string m_root;
  std::string logs;
  std::string out;
};

TEST_F(DirectoryCompressTest, EmptyDirectoryGivesOnlyTheEndMarkerOrOneDirectoryEntry) {
  const auto file_by_file = job(TarMethod::file_by_file()).generate_and_save_tar_file_path();
  ASSERT_TRUE(file_by_file) << file_by_file.error();
  // A tar ends with two zero blocks of 512 bytes. Without files the file-by-file method writes
  // nothing else, not even an entry for the directory.
  EXPECT_EQ(read_file(*file_by_file), std::string(1024, '\0'));

  const auto whole = job(TarMethod::whole_directory()).generate_and_save_tar_file_path();
  ASSERT_TRUE(whole) << whole.error();
  std::size_t end_zeros = 0;
  const auto entries = read_entries(read_file(*whole), &end_zeros);
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].name, "logs/");
  EXPECT_EQ(entries[0].type, '5');
  // One 512-byte header for "logs/", which has no content blocks, then the 1024-byte end marker.
  EXPECT_EQ(read_file(*whole).size(), 512U + 1024U);
  EXPECT_EQ(end_zeros, 1024U);
}

TEST_F(DirectoryCompressTest, NameFoldingGivesTheFileNames) {
  struct Case {
    std::string name;
    std::string file_name;
  };
  // A run of blanks and punctuation becomes one dash, and none is left at either end: in the
  // second name ":\t" gives a single dash and the outer blanks give none.
  for (const auto& [name, file_name] : std::vector<Case>{{"crash-info 2024-05-06 07-08-09", "crash-info-2024-05-06-07-08-09"},
                                                         {"  crash  info:\t1 ", "crash-info-1"},
                                                         {"%%% ---", ""}}) {
    const auto made = job(TarMethod::whole_directory(), name);
    EXPECT_EQ(made.file_name, file_name);
    const auto gz = made.gz_file_output_file_path_and_content();
    ASSERT_TRUE(gz) << gz.error();
    EXPECT_EQ(gz->first, out + "/" + file_name + ".tar.gz");
    EXPECT_TRUE(fs::exists(out + "/" + file_name + ".tar"));
  }
}

TEST_F(DirectoryCompressTest, GzipHoldsTheTarWithGnuHeadersAndToolsAcceptIt) {
  write_file(logs + "/exec-service.1.log.txt", "{\"message\": \"cpu info: Cpu {}\"}\n");
  fs::create_directories(logs + "/sub");
  write_file(logs + "/sub/b.txt", std::string(3000, 'b'));
  const auto gz = job(TarMethod::whole_directory()).gz_file_output_file_path_and_content();
  ASSERT_TRUE(gz) << gz.error();
  const std::string tar = read_file(out + "/crash-info-2024-05-06-07-08-09.tar");
  // The forms of the result must agree: the returned bytes, the .tar.gz on disk and the .tar that
  // was compressed.
  EXPECT_EQ(gunzip(std::string(gz->second.begin(), gz->second.end())), tar);
  EXPECT_EQ(read_file(gz->first), std::string(gz->second.begin(), gz->second.end()));
  const auto entries = read_entries(tar);
  // The GNU magic ends in a NUL, so the length 8 is given; without it the string would stop at 7
  // characters and no entry would match.
  for (const auto& entry : entries) EXPECT_EQ(entry.magic, std::string("ustar  \0", 8)) << entry.name;

  // Starts at -1 so that the check for 0 passes only when command_output has stored an exit
  // status.
  int status = -1;
  const std::string listed = command_output("tar -tzf '" + gz->first + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(listed.find("logs/exec-service.1.log.txt"), std::string::npos) << listed;
  EXPECT_NE(listed.find("logs/sub/b.txt"), std::string::npos) << listed;
  EXPECT_EQ(command_output("tar -xzOf '" + gz->first + "' logs/exec-service.1.log.txt"),
            "{\"message\": \"cpu info: Cpu {}\"}\n");
  command_output("gzip -t '" + gz->first + "'", &status);
  EXPECT_EQ(status, 0);
}

TEST_F(DirectoryCompressTest, RerunOverwritesBothFiles) {
  write_file(logs + "/a.txt", std::string(5000, 'a'));
  ASSERT_TRUE(job(TarMethod::whole_directory()).gz_file_output_file_path_and_content());
  // The second content is far shorter than the first, so an output file opened without truncation
  // would keep the old archive's tail.
  write_file(logs + "/a.txt", "short");
  const auto gz = job(TarMethod::whole_directory()).gz_file_output_file_path_and_content();
  ASSERT_TRUE(gz);
  const auto entries = read_entries(gunzip(read_file(gz->first)));
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[1].content, "short");
  EXPECT_EQ(read_entries(read_file(out + "/crash-info-2024-05-06-07-08-09.tar")).size(), 2U);
  // Just the .tar and the .tar.gz may remain: no temporary file and no second pair under another
  // name.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

TEST_F(DirectoryCompressTest, FileByFileStoresSortedPathsUnderTheDirectoryName) {
  // The directory's own name also stands higher up and lower down in the paths.
  const std::string nested = m_root + "/logs-parent/logs";
  fs::create_directories(nested + "/z/logs");
  write_file(nested + "/z/logs/inner.txt", "inner");
  write_file(nested + "/b.txt", "b");
  write_file(nested + "/a.txt", "a");
  const auto tar = DirectoryCompress::from_directory_path(nested, "x", TarMethod::file_by_file(), out)
                       .generate_and_save_tar_file_path();
  ASSERT_TRUE(tar) << tar.error();
  const auto entries = read_entries(read_file(*tar));
  // Names are the path below the given directory with that directory's own name in front. Cutting
  // the full path at its first or last "logs" would give wrong names here. Unlike the
  // whole-directory method, this one stores no entry for a directory such as "logs/z/".
  EXPECT_EQ(names(entries), (std::vector<std::string>{"logs/a.txt", "logs/b.txt", "logs/z/logs/inner.txt"}));
  EXPECT_EQ(entries[2].content, "inner");
}

TEST_F(DirectoryCompressTest, LinksInsideAreFilesLinksOutsideAndCyclesAreLeftOut) {
  write_file(logs + "/target.txt", "target bytes");
  write_file(m_root + "/secret.txt", "outside");
  fs::create_directories(logs + "/sub");
  // Three links, three outcomes: the one to a file inside is stored with its target's bytes, the
  // one to a file outside is dropped with a log line, and the one back to `logs` is dropped, as
  // following it would never end.
  fs::create_symlink(logs + "/target.txt", logs + "/link.txt");
  fs::create_symlink(m_root + "/secret.txt", logs + "/outside.txt");
  fs::create_symlink(logs, logs + "/sub/loop");
  log_capture::LogCapture::instance().clear();
  const auto tar = job(TarMethod::whole_directory()).generate_and_save_tar_file_path();
  ASSERT_TRUE(tar) << tar.error();
  const auto entries = read_entries(read_file(*tar));
  const auto link = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "logs/link.txt"; });
  ASSERT_NE(link, entries.end());
  // Type '0' is a regular file. A symbolic link entry would have type '2' and carry no bytes of
  // its own.
  EXPECT_EQ(link->type, '0');
  EXPECT_EQ(link->content, "target bytes");
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.name.find("outside"), std::string::npos);
    EXPECT_EQ(entry.name.find("loop"), std::string::npos);
  }
  EXPECT_EQ(entries.size(), 4U);  // logs/, target, link, sub/
  EXPECT_EQ(log_capture::LogCapture::instance().count({"outside the directory", "outside.txt"}), 1U);
}

// The cap counts file contents, not tar headers or the note. Files take their share in order: the
// minidump, the names in kept_first, then the rest from newest to oldest. A file that no longer
// fits is cut to as many of its last bytes as remain, or left out when none do. The minidump is
// stored whole even under a cap of 0.
TEST_F(DirectoryCompressTest, SizeCapKeepsMinidumpsTheNamedLogThenTheNewestAndNamesWhatItCut) {
  const auto age = [](const std::string& path, int seconds_ago) {
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago);
    fs::last_write_time(path, when);
  };
  // Different letters in the two halves show which end survives a cut.
  const std::string crashed = std::string(4096, 'h') + std::string(4096, 'T');
  struct Case {
    std::uint64_t cap;
    std::map<std::string, std::string> stored;  // name below "logs/" -> content
    std::vector<std::string> note_lines;
  };
  // In the first case the cap is 18432: the dump takes 4096, crashed.log 8192 and new.log 4096,
  // which leaves 2048 for the end of middle.log and nothing for old.log. In the second, 5120 less
  // the dump leaves 1024 for the end of crashed.log.
  const std::vector<Case> cases = {
      {4096 + 8192 + 4096 + 2048,
       {{"crash-1.dump.txt", std::string(4096, 'd')},
        {"crashed.log", crashed},
        {"new.log", std::string(4096, 'n')},
        {"middle.log", std::string(2048, 'm')}},
       {"cut to its last 2048 of 4096 bytes: logs/middle.log", "left out, 4096 bytes: logs/old.log"}},
      {4096 + 1024,
       {{"crash-1.dump.txt", std::string(4096, 'd')}, {"crashed.log", std::string(1024, 'T')}},
       {"cut to its last 1024 of 8192 bytes: logs/crashed.log", "left out, 4096 bytes: logs/new.log",
        "left out, 4096 bytes: logs/middle.log", "left out, 4096 bytes: logs/old.log"}},
      {0, {{"crash-1.dump.txt", std::string(4096, 'd')}},
       {"left out, 8192 bytes: logs/crashed.log", "left out, 4096 bytes: logs/new.log"}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.cap);
    write_file(logs + "/old.log", std::string(4096, 'o'));
    write_file(logs + "/middle.log", std::string(4096, 'm'));
    write_file(logs + "/new.log", std::string(4096, 'n'));
    write_file(logs + "/crashed.log", crashed);
    write_file(logs + "/crash-1.dump.txt", std::string(4096, 'd'));
    // Ages are set after the writes, since writing a file renews its time. The dump and
    // crashed.log are made the oldest, so their place at the front can't come from their age.
    age(logs + "/old.log", 300);
    age(logs + "/middle.log", 200);
    age(logs + "/new.log", 100);
    age(logs + "/crashed.log", 350);
    age(logs + "/crash-1.dump.txt", 400);
    auto capped = job(TarMethod::whole_directory());
    capped.archive_size_cap = item.cap;
    capped.kept_first = {"crashed.log"};
    log_capture::LogCapture::instance().clear();
    const auto tar = capped.generate_and_save_tar_file_path();
    ASSERT_TRUE(tar) << tar.error();
    std::map<std::string, std::string> stored;
    std::string note;
    for (const auto& entry : read_entries(read_file(*tar))) {
      if (entry.type != '0') continue;
      // A cut file's header must announce the cut size, or a reader would look for the next entry
      // at the wrong offset.
      EXPECT_EQ(entry.content.size(), entry.size) << entry.name;
      if (entry.name == "logs/" + std::string(DirectoryCompress::cap_note_name)) {
        note = entry.content;
      } else {
        // The 5 characters dropped are "logs/", which leaves the names used as keys in the cases.
        stored[entry.name.substr(5)] = entry.content;
      }
    }
    EXPECT_EQ(stored, item.stored);
    EXPECT_TRUE(note.starts_with("The archive's size cap of " + std::to_string(item.cap) + " bytes cut or left out")) << note;
    // The expected lines may be only part of the note (the cap of 0 names two of four files), so
    // each is searched for; the added newline makes the match reach the end of its line.
    for (const auto& line : item.note_lines) EXPECT_NE(note.find(line + "\n"), std::string::npos) << line << "\n" << note;
    EXPECT_EQ(log_capture::LogCapture::instance().count({"archive size cap", "old.log"}), 1U);
  }
  // Everything within the cap: no note.
  auto roomy = job(TarMethod::whole_directory());
  // The cap stays at its default here: naming a file in kept_first doesn't by itself bring a note
  // into the archive.
  roomy.kept_first = {"crashed.log"};
  const auto tar = roomy.generate_and_save_tar_file_path();
  ASSERT_TRUE(tar) << tar.error();
  for (const auto& entry : read_entries(read_file(*tar))) EXPECT_EQ(entry.name.find(DirectoryCompress::cap_note_name), std::string::npos);
}

// A tar header gives a file's size before its content. Bytes appended after that size was taken
// must not be copied as well, or the next header would be misplaced and the rest of the archive
// unreadable.
TEST_F(DirectoryCompressTest, FileGrowingWhileArchivedKeepsTheArchiveWhole) {
  const std::string growing = logs + "/growing.log";
  // 8 MiB make it likely that the writer appends while the file is being read.
  write_file(growing, std::string(8 << 20, 'g'));
  write_file(logs + "/after.log", "after");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Inside the lambda this stream hides the fixture's `out` directory.
    std::ofstream out(growing, std::ios::binary | std::ios::app);
    const std::string chunk(4096, 'w');
    while (!stop.load()) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())).flush();
  });
  const auto gz = job(TarMethod::whole_directory()).gz_file_output_file_path_and_content();
  // The writer is stopped and joined before the first ASSERT: a failing one returns from the test,
  // and destroying a thread that is still joinable ends the process.
  stop = true;
  writer.join();
  ASSERT_TRUE(gz) << gz.error();
  int status = -1;
  command_output("tar -tzf '" + gz->first + "' > /dev/null", &status);
  EXPECT_EQ(status, 0);
  std::size_t end_zeros = 0;
  const auto entries = read_entries(gunzip(read_file(gz->first)), &end_zeros);
  EXPECT_EQ(end_zeros, 1024U);
  bool after_found = false;
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.content.size(), entry.size) << entry.name;
    if (entry.name == "logs/after.log") after_found = entry.content == "after";
  }
  EXPECT_EQ(entries.size(), 3U);
  EXPECT_TRUE(after_found);
}

TEST_F(DirectoryCompressTest, ExternalCommandWritesPlainTarAndReportsItsExit) {
  write_file(logs + "/a.txt", "from tar");
  const auto gz = job(TarMethod::external_command("tar")).gz_file_output_file_path_and_content();
  ASSERT_TRUE(gz) << gz.error();
  const std::string tar = read_file(out + "/crash-info-2024-05-06-07-08-09.tar");
  const auto entries = read_entries(tar);
  ASSERT_FALSE(entries.empty());
  // POSIX and GNU headers both start with "ustar" and differ after it; which of them appears is up
  // to the installed tar.
  EXPECT_EQ(entries[0].magic.substr(0, 5), "ustar");
  EXPECT_EQ(gunzip(read_file(gz->first)), tar);

  const std::string failing = m_root + "/failing-tar";
  write_file(failing, "#!/bin/sh\nexit 2\n");
  ::chmod(failing.c_str(), 0700);
  log_capture::LogCapture::instance().clear();
  const auto failed = job(TarMethod::external_command(failing)).generate_and_save_tar_file_path();
  ASSERT_FALSE(failed);
  // The command runs in the parent directory with just "logs" as its argument, so the stored names
  // don't carry the full path.
  EXPECT_NE(failed.error().to_string().find("command exit: 2, arg: logs, current directory: " + m_root),
            std::string::npos)
      << failed.error();
  EXPECT_EQ(log_capture::LogCapture::instance().count({"tar compress command exit status: ", "2"}), 1U);

  const auto missing = job(TarMethod::external_command(m_root + "/no-such-program")).generate_and_save_tar_file_path();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("No such file"), std::string::npos) << missing.error();
}

TEST_F(DirectoryCompressTest, FailuresNameTheirStep) {
  // The first job has a source but no output directory, the second the reverse. Each error must
  // carry the path concerned, so that its text alone tells the two apart.
  const auto no_output = DirectoryCompress::from_directory_path(logs, "x", TarMethod::whole_directory(),
                                                                m_root + "/missing")
                             .generate_and_save_tar_file_path();
  ASSERT_FALSE(no_output);
  EXPECT_NE(no_output.error().to_string().find("tar file create error: "), std::string::npos);
  EXPECT_NE(no_output.error().to_string().find(m_root + "/missing/x.tar"), std::string::npos);

  const auto no_directory = DirectoryCompress::from_directory_path(m_root + "/gone", "x", TarMethod::whole_directory(),
                                                                   out)
                                .generate_and_save_tar_file_path();
  ASSERT_FALSE(no_directory);
  EXPECT_NE(no_directory.error().to_string().find(", " + m_root + "/gone"), std::string::npos);
}

}  // namespace
