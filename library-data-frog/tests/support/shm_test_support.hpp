#pragma once

#include "nimbo_test/temporary_data_root.hpp"

// Helpers of the shared-memory tests: a temporary data root, the objects in /dev/shm, the frame
// pattern that makes torn frames visible, and the peer process that reads or writes a channel.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <fstream>
#include <sstream>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"

extern char** environ;

namespace shm_test {

// A data root in the temporary directory, so that logging never writes below the home
// directory: the one a parent test process handed down, else a new one of this process (made,
// and CRISP_DATA_ROOT set, when a test file is loaded; removed at exit).
inline const std::string& data_root() {
  struct Root {
    std::string path;
    bool owned = false;
    ~Root() {
      std::error_code ignored;
      if (owned) std::filesystem::remove_all(path, ignored);
    }
  };
  static const Root root = [] {
    if (const char* inherited = std::getenv("SHM_TEST_DATA_ROOT"); inherited != nullptr && *inherited != 0) {
      setenv("CRISP_DATA_ROOT", inherited, 1);
      return Root{inherited, false};
    }
    std::string pattern = nimbo_test::make_temporary_directory("shm-test");
    setenv("CRISP_DATA_ROOT", pattern.c_str(), 1);
    setenv("SHM_TEST_DATA_ROOT", pattern.c_str(), 1);
    return Root{pattern, true};
  }();
  return root.path;
}
inline const bool data_root_ready = !data_root().empty();

// Logging to the log file only, at every level (the first set-up of the process wins).
inline void log_to_file_at_trace() {
  crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder().build_with_level_filter(
      crossed_shared_zoviviroz::crossed_system_log::LevelFilter::Trace);
}

// What this process has written into its log file so far.
inline std::string log_file_text() {
  const std::string path = crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path() + "/" +
                           crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::file_log_path();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether /dev/shm holds an object of this name ("/" and 15 characters).
inline bool shm_exists(const std::string& name) {
  return std::filesystem::exists(std::filesystem::path("/dev/shm") / name.substr(1));
}

// Frame pattern: 8-byte word k of frame c holds c ^ (k × φ64); the last bytes repeat c's low byte.
inline std::uint64_t pattern_word(std::uint64_t counter, std::uint64_t index) {
  return counter ^ (index * 0x9E3779B97F4A7C15ULL);
}

inline void fill_frame(std::uint8_t* bytes, std::size_t length, std::uint64_t counter) {
  const std::size_t words = length / 8;
  for (std::size_t index = 0; index < words; ++index) {
    const std::uint64_t word = pattern_word(counter, index);
    std::memcpy(bytes + index * 8, &word, 8);
  }
  std::memset(bytes + words * 8, static_cast<int>(counter & 0xFF), length % 8);
}

// The counter of an intact frame, or none when any byte disagrees with it (a torn frame).
inline std::optional<std::uint64_t> check_frame(const std::uint8_t* bytes, std::size_t length) {
  if (length < 8) return std::nullopt;
  std::uint64_t counter = 0;
  std::memcpy(&counter, bytes, 8);
  const std::size_t words = length / 8;
  for (std::size_t index = 1; index < words; ++index) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + index * 8, 8);
    if (word != pattern_word(counter, index)) return std::nullopt;
  }
  for (std::size_t at = words * 8; at < length; ++at) {
    if (bytes[at] != static_cast<std::uint8_t>(counter & 0xFF)) return std::nullopt;
  }
  return counter;
}

// Where the deliverables and test programs land: NIMBO_BIN_DIR, else this program's own folder.
inline std::filesystem::path bin_directory() {
  if (const char* bin = std::getenv("NIMBO_BIN_DIR"); bin != nullptr && *bin != 0) return bin;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// How a peer is started: its standard output on a pipe, or, on `terminal`, a session of its own
// whose controlling terminal is a pseudo-terminal that its output goes to (read from the master
// side, which hang_up() closes); under nohup (SIGHUP ignored from its start) when `nohup`.
struct PeerStart {
  bool terminal = false;
  bool nohup = false;
};

// A running shm-peer process.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& args, PeerStart start = {}) {
    const std::string peer = (bin_directory() / "shm-peer").string();
    std::vector<std::string> all;
    if (start.nohup) all.emplace_back("/usr/bin/nohup");
    all.push_back(peer);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    int kept = -1;
    if (start.terminal) {
      kept = open_terminal(actions, attributes);
    } else {
      int pipe_ends[2];
      if (pipe(pipe_ends) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        m_out = pipe_ends[0];
        kept = pipe_ends[1];
      }
    }
    if (m_out < 0 || posix_spawn(&m_pid, all[0].c_str(), &actions, &attributes, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (kept >= 0) close(kept);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() {
    if (m_pid > 0 && !m_status) {
      kill(m_pid, SIGKILL);
      wait_exit(std::chrono::seconds(10));
    }
    if (m_out >= 0) close(m_out);
  }

  [[nodiscard]] bool started() const { return m_pid > 0; }
  [[nodiscard]] pid_t pid() const { return m_pid; }

  // The next line of its output, waiting at most `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{m_out, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(m_out, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // The first output line that starts with `prefix`, without the prefix.
  std::optional<std::string> read_value(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto line = read_line(left);
      if (!line) return std::nullopt;
      if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
    }
    return std::nullopt;
  }

  // The wait status once it has ended, waiting at most `limit` (none when it still runs).
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_status && m_pid > 0) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = status;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      usleep(10'000);
    }
    return m_status;
  }

  void signal(int number) const {
    if (m_pid > 0) kill(m_pid, number);
  }

  // The terminal's master side closed: the peer's terminal hangs up.
  void hang_up() {
    if (m_out >= 0) close(m_out);
    m_out = -1;
  }

 private:
  // The master side of a new pseudo-terminal, raw, kept as the output; the peer opens the slave
  // side as its standard output in a new session, which makes it the controlling terminal. The
  // descriptor to close once the peer is started (none: -1).
  int open_terminal(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slave[64] = {};
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave, sizeof slave) != 0) {
      if (master >= 0) close(master);
      return -1;
    }
    termios mode{};
    if (tcgetattr(master, &mode) == 0) {
      cfmakeraw(&mode);
      tcsetattr(master, TCSANOW, &mode);
    }
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    m_terminal = slave;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_terminal.c_str(), O_RDWR, 0);
    m_out = master;
    return -1;
  }

  std::string m_terminal;
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
  std::optional<int> m_status;
};

}  // namespace shm_test
