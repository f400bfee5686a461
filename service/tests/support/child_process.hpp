#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service_test {

struct ChildOptions {
  std::vector<std::string> args;
  // Variables to set (a value) or to remove (nullopt); the rest of the environment is kept.
  std::map<std::string, std::optional<std::string>> env;
};

// A program running as a child process with its standard output and standard error on one pipe.
// Every wait is bounded; the destructor ends a child that still runs (SIGTERM, then SIGKILL).
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const ChildOptions& options);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Whether the output holds `text` before `limit` has passed.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit);
  // The output read so far (reading what is there now).
  const std::string& output();
  // The exit code, or 128 + the signal that ended it; none when it still runs after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // Asks the child to end (SIGTERM) and waits for it.
  std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
  [[nodiscard]] pid_t pid() const { return m_pid; }

 private:
  // Reads what the pipe holds, waiting at most `limit` for the first bytes; false at its end.
  bool read_some(std::chrono::milliseconds limit);

  pid_t m_pid = -1;
  int m_output_fd = -1;
  std::string m_output;
  std::optional<int> m_status;
};

// Where the deliverables, the fake plugins and the test programs land.
std::string bin_directory();

// A folder of this test program, one per name, holding links to (or copies of) the named files
// of the bin folder: a program run from there finds only the plugins placed with it.
std::string isolated_directory(const std::string& name, const std::vector<std::string>& files);

// Runs the fresh-process scenario of this test program from a copy of it in an isolated folder
// (beside the schema library, without any plugin).
struct IsolatedResult {
  int exit_code = -1;
  std::string output;
};
IsolatedResult run_isolated_probe(const std::string& scenario, ChildOptions options = {});

}  // namespace service_test
