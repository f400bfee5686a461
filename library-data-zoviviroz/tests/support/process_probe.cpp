/*
 * Runs named scenarios in a child copy of the test program and collects their output and exit
 * code. Static initialisers fill the scenario table, run_probe() starts the child with the name in
 * its environment, and the child's ProbeEnvironment looks the name up and exits before any test.
 * The parent reads one pipe until it ends or the deadline passes, then reaps the child.
 */
#include "support/process_probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"

extern char** environ;

namespace nimbo_test {
namespace {

constexpr const char* scenario_variable = "NIMBO_PROBE_SCENARIO";

std::unordered_map<std::string, std::function<int()>>& scenarios() {
  // A function-local static exists from its first use, so registrations from other source files
  // work whatever order their initialisers run in.
  static std::unordered_map<std::string, std::function<int()>> registered;
  return registered;
}

// Runs the scenario named in the environment before the first test, then ends the process.
class ProbeEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const char* name = std::getenv(scenario_variable);
    if (name == nullptr) return;
    const auto found = scenarios().find(name);
    // 99 tells an unknown scenario name apart from a scenario's own result.
    const int code = found == scenarios().end() ? 99 : found->second();
    // _Exit skips destructors and stdio flushing, so the log and the C streams are flushed by hand
    // first.
    crossed_shared_zoviviroz::crossed_system_log::LogThread::flush();
    std::fflush(nullptr);
    std::_Exit(code);
  }
};

// Runs during static initialisation, before main starts the tests. GoogleTest takes ownership of
// the environment object.
const bool environment_added = [] {
  testing::AddGlobalTestEnvironment(new ProbeEnvironment);
  return true;
}();

std::vector<std::string> probe_environment(const std::string& scenario, const ProbeOptions& options) {
  std::map<std::string, std::optional<std::string>> changes = options.env;
  // Set last, so it wins over an entry of the same name in options.env.
  changes[scenario_variable] = scenario;
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string key = text.substr(0, text.find('='));
    // Changed keys are left out here and added below if they have a value, so no key appears twice
    // and nullopt removes it.
    if (!changes.contains(key)) entries.push_back(text);
  }
  for (const auto& [key, value] : changes) {
    if (value) entries.push_back(key + "=" + *value);
  }
  return entries;
}

// The pointers refer into `texts`, which must outlive them unchanged. The closing null is what
// execve needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

bool register_probe(const std::string& name, std::function<int()> scenario) {
  // A duplicate name keeps the first scenario and returns false.
  return scenarios().emplace(name, std::move(scenario)).second;
}

ProbeResult run_probe(const std::string& scenario, const ProbeOptions& options) {
  // All strings and arrays are built before fork, because the child of a threaded process should
  // not allocate memory.
  std::vector<std::string> args = {"/proc/self/exe"};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = probe_environment(scenario, options);
  auto argv = pointers(args);
  auto envp = pointers(env);
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  // dup2 clears close-on-exec on the copies, so output survives execve while the original pipe
  // ends close.
  if (child == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::dup2(pipe_ends[1], STDERR_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails.
    std::_Exit(98);
  }
  ::close(pipe_ends[1]);
  ProbeResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  while (true) {
    // Recomputed each round, so steady output cannot extend the 60 seconds.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{pipe_ends[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(child, SIGKILL);
      result.output += "\n[probe killed after 60 s]";
      break;
    }
    const ssize_t count = ::read(pipe_ends[0], buffer, sizeof(buffer));
    // Zero means that every write end is closed, which needs the parent's own copy closed as
    // above.
    if (count <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A signal is reported as the shell does: SIGKILL, 9, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProbeOptions rooted_at(const std::string& root, std::vector<std::string> args) {
  return ProbeOptions{.args = std::move(args), .env = {{"CRISP_DATA_ROOT", root}, {"HOME", root + "/home"}}};
}

std::string printed(const std::string& output, const std::string& key) {
  const auto start = output.find(key + "=[");
  if (start == std::string::npos) return "<absent>";
  // For "root=[/x]\n" and key "root", start is 0 and from is 4 + 2 = 6; "]\n" is found at 8, so
  // two characters, "/x", are returned.
  const auto from = start + key.size() + 2;
  return output.substr(from, output.find("]\n", from) - from);
}

std::vector<std::string> files_below(const std::string& directory) {
  std::vector<std::string> files;
  std::error_code error;
  // A directory that cannot be opened gives the end iterator and so an empty list.
  for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error)) files.push_back(std::filesystem::relative(it->path(), directory).string());
  }
  // Directory order is unspecified; sorting makes results comparable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace nimbo_test
