/*
 * Checks how WebSocketConfig creates, reuses and replaces its store file. Each scenario runs in a
 * forked child with its own data root, because a value read once is shared within a process and
 * would hide what the file holds. The child prints the device id among its log output; the parent
 * collects everything through a pipe, cuts the id out and compares the store file byte for byte.
 * Successive children on the same TempRoot act as restarts of one program.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "crossed_shared_crab/crossed_system_const/compiled_info.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"
#include "nimbo_shared_elephant/config_system/web_socket_config.hpp"

namespace {

using crossed_shared_crab::crossed_system_const::CompiledInfo;
using nimbo_shared_elephant::config_system::WebSocketConfig;
using testing::HasSubstr;
using testing::MatchesRegex;
namespace fs = std::filesystem;

// The exit code stays -1 when no pipe could be made. The output holds stdout and stderr together,
// so log records and printed markers can be searched in one text.
struct Outcome {
  int exit_code = -1;
  std::string output;
};

// Runs `body` in a forked child whose data root is `root`, so each run is a fresh process.
Outcome in_fresh_process(const std::string& root, const std::function<void()>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("CRISP_DATA_ROOT", root.c_str(), 1);
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    // Comes after the environment and both streams are set, so that logging starts with the
    // child's own data root and its output reaches the pipe.
    crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::check_log_init();
    body();
    // _Exit runs no destructors or exit handlers, so the log and the C streams have to be flushed
    // by hand. Leaving normally would also run the parent's copied clean-up in the child,
    // including the removal of the TempRoot folder.
    crossed_shared_zoviviroz::crossed_system_log::LogThread::flush();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  ::close(ends[1]);
  Outcome outcome;
  char buffer[4096];
  pollfd readable{ends[0], POLLIN, 0};
  // Ends when the child closes its side of the pipe or stays silent for 60 seconds. The kill after
  // the loop then keeps waitpid from blocking on a hung child.
  while (::poll(&readable, 1, 60000) > 0) {
    const ssize_t count = ::read(ends[0], buffer, sizeof(buffer));
    if (count <= 0) break;
    outcome.output.append(buffer, static_cast<std::size_t>(count));
  }
  ::kill(child, SIGKILL);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Death by signal is mapped as shells do it: SIGKILL, number 9, gives 137.
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

class TempRoot {
 public:
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "config-system-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a mutable string. On
    // failure the path stays empty.
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempRoot() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  [[nodiscard]] const std::string& path() const { return m_path; }
  // The file name repeats the suffix that FileNamesOfTheStores checks, so the two have to change
  // together.
  [[nodiscard]] std::string store() const {
    return m_path + "/shared-file-system/crisp-data-root/data-cached/web-socket-config/WebSocketConfig-10.29.json.txt";
  }

 private:
  std::string m_path;
};

// A file that cannot be opened reads as empty text, which then fails the comparison with
// store_text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is closed at the end of the statement, so the next child sees the whole text. The
// folder must already exist, since a failed write is not reported.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void print_device_id() { std::printf("device_id=[%s]\n", WebSocketConfig::read()->device_info.device_id.c_str()); }

// 11 is the length of the opening marker. For "device_id=[kept-id]" and a newline, the end is
// found at 18, and 18 - 0 - 11 = 7 characters are kept.
std::string device_id_in(const std::string& output) {
  const auto start = output.find("device_id=[");
  if (start == std::string::npos) return "<absent>";
  return output.substr(start + 11, output.find("]\n", start) - start - 11);
}

// A host file holding "box" and a newline gives "box-". Without the file there is no dash either.
std::string host_part() {
  std::ifstream in("/etc/hostname");
  if (!in) return "";
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  return std::string(crossed_shared_zoviviroz::crossed_system_trait::trim_unicode_white_space(text)) + "-";
}

std::string store_text(std::int64_t second, const std::string& id) {
  return "{\n    \"compiled_time_sec\": {\n        \"device_crate_compiled_time_sec\": " + std::to_string(second) +
         "\n    },\n    \"device_info\": {\n        \"device_id\": \"" + id + "\"\n    }\n}";
}

// Time stamps and host names can hold dots and plus signs, which a regular expression would read
// as operators.
std::string escaped(std::string text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.+*?()[]{}|^$").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

TEST(WebSocketConfigStore, CreatedOnceThenReused) {
  TempRoot root;
  const auto first = in_fresh_process(root.path(), print_device_id);
  ASSERT_EQ(first.exit_code, 0) << first.output;
  const std::string id = device_id_in(first.output);
  const std::string second = std::to_string(CompiledInfo::crate_crab_compiled_time_sec());
  EXPECT_THAT(id, MatchesRegex(escaped(host_part() + second + "-" + std::string(CompiledInfo::crate_crab_compiled_time_stamp())) +
                               "-[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}\\+0800-[A-Za-z0-9]{4}"));
  EXPECT_EQ(read_file(root.store()), store_text(CompiledInfo::crate_crab_compiled_time_sec(), id));
  // A missing store is reported as an error once. The second run finds the file and must log none.
  EXPECT_THAT(first.output, HasSubstr("\"rank\": \"ERROR\""));

  const auto again = in_fresh_process(root.path(), print_device_id);
  EXPECT_EQ(device_id_in(again.output), id);
  EXPECT_THAT(again.output, testing::Not(HasSubstr("\"rank\": \"ERROR\"")));
  EXPECT_EQ(read_file(root.store()), store_text(CompiledInfo::crate_crab_compiled_time_sec(), id));
}

TEST(WebSocketConfigStore, StoreOfAnotherBuildIsReplaced) {
  TempRoot root;
  in_fresh_process(root.path(), print_device_id);
  const std::int64_t build = CompiledInfo::crate_crab_compiled_time_sec();
  // One second earlier and one day later are both replaced, so the stores are compared for
  // equality and a newer one is not kept.
  for (const std::int64_t other : {build - 1, build + 86400}) {
    write_file(root.store(), store_text(other, "old-device"));
    const auto outcome = in_fresh_process(root.path(), print_device_id);
    EXPECT_NE(device_id_in(outcome.output), "old-device");
    EXPECT_THAT(outcome.output, MatchesRegex("(.|\n)*web_socket_config\\.cpp:[0-9]+: " + std::to_string(other) +
                                             " != " + std::to_string(build) + "(.|\n)*"));
    EXPECT_EQ(read_file(root.store()), store_text(build, device_id_in(outcome.output)));
  }
}

TEST(WebSocketConfigStore, ArrayFormAndPartialWritesLeftBehind) {
  TempRoot root;
  in_fresh_process(root.path(), [] {});
  // The child above read no config, so nothing has made the store's folder yet.
  fs::create_directories(fs::path(root.store()).parent_path());
  // Values stand by position here instead of by name: first the compile second, then the device
  // id. The second is this build's own, otherwise the store would be replaced.
  write_file(root.store(), "[[" + std::to_string(CompiledInfo::crate_crab_compiled_time_sec()) + "], [\"kept-id\"]]");
  // A write that died half way leaves only its temporary file; the store stays whole.
  write_file(root.store() + ".4242.4242.tmp", "{\n    \"compiled_time_sec\": {");
  const auto outcome = in_fresh_process(root.path(), print_device_id);
  EXPECT_EQ(device_id_in(outcome.output), "kept-id");
}

TEST(WebSocketConfigStore, ReadGivesEveryThreadTheSameValue) {
  TempRoot root;
  const auto outcome = in_fresh_process(root.path(), [] {
    std::vector<std::thread> threads;
    std::vector<const WebSocketConfig*> seen(8);
    // The index is captured by value because the loop goes on changing it. Each thread writes just
    // its own slot, so no lock is needed.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = WebSocketConfig::read().get(); });
    for (auto& thread : threads) thread.join();
    std::printf("distinct=[%zu]\n", std::set<const WebSocketConfig*>(seen.begin(), seen.end()).size());
    print_device_id();
  });
  EXPECT_THAT(outcome.output, HasSubstr("distinct=[1]\n"));
  EXPECT_EQ(read_file(root.store()), store_text(CompiledInfo::crate_crab_compiled_time_sec(), device_id_in(outcome.output)));
}

TEST(WebSocketConfigStore, FileNamesOfTheStores) {
  using nimbo_shared_elephant::config_system::NimboDeviceInfo;
  using nimbo_shared_zoviviroz::nimbo_trait_storage::TraitBasicStorage;
  // These names are how a store is found again on disk. After a change, existing files would no
  // longer be read.
  EXPECT_EQ(TraitBasicStorage<WebSocketConfig>::suffix(), "WebSocketConfig-10.29.json.txt");
  EXPECT_EQ(TraitBasicStorage<NimboDeviceInfo>::suffix(), "NimboDeviceInfo-7.28.json.txt");
}

TEST(ElephantBuiltIn, StampOfThisBuild) {
  EXPECT_EQ(nimbo_shared_elephant::config_system::ElephantBuiltIn::crate_elephant_compiled_time_stamp(),
            CompiledInfo::crate_crab_compiled_time_stamp());
}
