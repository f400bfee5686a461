/*
 * Starts programs as child processes for tests, collects what they print and reports how they
 * ended. The constructor spawns the child with both output streams on one pipe, and the waiting
 * methods all drain that pipe into one growing buffer through the same short read step. Once the
 * child has been reaped, its exit status is kept and answers later calls. The free functions at
 * the end build folders with chosen files and run a copy of the current executable from one of
 * them.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/temp_directory.hpp"

extern char** environ;

namespace service_test {

namespace {

using Clock = std::chrono::steady_clock;

// The map leaves one entry per name, so a change replaces the inherited value. Splitting at the
// first equals sign keeps later ones in the value: "A=b=c" gives name "A" and value "b=c".
std::vector<std::string> merged_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> merged;
  for (const auto& [name, value] : variables) merged.push_back(name + "=" + value);
  return merged;
}

// The result points into the given strings, so they must outlive it and stay unchanged. The
// closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Exit code 3 stays 3, while SIGKILL (9) gives 137.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const ChildOptions& options) {
  int pipe_fds[2];
  // Close-on-exec keeps the original pipe ends out of the new program; the copies made by dup2
  // below stay open there.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  std::vector<std::string> args = {program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  auto env = merged_environment(options.env);
  auto argv = pointers(args);
  auto envp = pointers(env);
  const int spawned = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  m_output_fd = pipe_fds[0];
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
}

ChildProcess::~ChildProcess() {
  (void)stop(std::chrono::seconds(5));
  if (!m_status) {
    ::kill(m_pid, SIGKILL);
    (void)wait_exit(std::chrono::seconds(5));
  }
  ::close(m_output_fd);
}

// A timeout also returns true, so callers must compare the buffer size to learn whether anything
// arrived.
bool ChildProcess::read_some(std::chrono::milliseconds limit) {
  pollfd descriptor{m_output_fd, POLLIN, 0};
  if (::poll(&descriptor, 1, static_cast<int>(limit.count())) <= 0) return true;
  char buffer[65536];
  const ssize_t count = ::read(m_output_fd, buffer, sizeof buffer);
  if (count <= 0) return false;
  m_output.append(buffer, static_cast<std::size_t>(count));
  return true;
}

// Searches everything collected since the start, so text printed before the call also matches.
bool ChildProcess::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (m_output.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // Slices of at most 100 ms: a silent child with a 250 ms limit is polled for about 100, 100
    // and 50 ms.
    if (!read_some(std::min(left, std::chrono::milliseconds(100)))) return m_output.find(text) != std::string::npos;
  }
  return true;
}

const std::string& ChildProcess::output() {
  while (true) {
    const std::size_t before = m_output.size();
    // An unchanged size means the pipe is empty for now.
    if (!read_some(std::chrono::milliseconds(0)) || m_output.size() == before) break;
  }
  return m_output;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!m_status) {
    int status = 0;
    // Checked before the deadline, so even a zero limit notices a child that has already ended.
    const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
    if (ended == m_pid) {
      m_status = exit_code_of(status);
      break;
    }
    if (Clock::now() >= deadline) break;
    // Keep the pipe drained so that the child never blocks on a full pipe.
    read_some(std::chrono::milliseconds(20));
  }
  // Picks up what the child wrote just before it ended.
  output();
  return m_status;
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds limit) {
  // After reaping, the pid may belong to another process, so no signal is sent then.
  if (!m_status) ::kill(m_pid, SIGTERM);
  return wait_exit(limit);
}

std::string bin_directory() {
  if (const char* bin = std::getenv("NIMBO_BIN_DIR"); bin != nullptr && *bin != '\0') return bin;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

std::string isolated_directory(const std::string& name, const std::vector<std::string>& files) {
  // Static, so a repeated name gets the same folder again.
  static std::map<std::string, nimbo_test::TempDirectory> directories;
  const std::string& directory = directories[name].path();
  for (const auto& file : files) {
    const auto target = std::filesystem::path(directory) / std::filesystem::path(file).filename();
    if (std::filesystem::exists(target)) continue;
    const auto source = std::filesystem::path(file).is_absolute() ? std::filesystem::path(file)
                                                                    : std::filesystem::path(bin_directory()) / file;
    std::error_code linked;
    // Hard links cannot cross file systems, hence the copy as fallback.
    std::filesystem::create_hard_link(source, target, linked);
    if (linked) std::filesystem::copy_file(source, target);
  }
  return directory;
}

IsolatedResult run_isolated_probe(const std::string& scenario, ChildOptions options) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string directory = isolated_directory("probe", {self, "libnimbo-proto.so"});
  options.env["NIMBO_PROBE_SCENARIO"] = scenario;
  ChildProcess child(directory + "/" + std::filesystem::path(self).filename().string(), options);
  const auto code = child.wait_exit(std::chrono::seconds(60));
  // No real result is negative, so -1 marks a child still running after 60 seconds.
  return IsolatedResult{code.value_or(-1), child.output()};
}

}  // namespace service_test
