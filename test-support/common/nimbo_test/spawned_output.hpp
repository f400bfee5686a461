#pragma once

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace nimbo_test {

// A program started with the caller's environment and its standard output on a pipe, as the
// benchmarks start what they measure. pid -1 when it could not be started.
struct SpawnedOutput {
  pid_t pid = -1;
  int output = -1;
};

inline SpawnedOutput spawn_with_output(const std::vector<std::string>& argv) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  SpawnedOutput spawned;
  if (posix_spawn(&spawned.pid, args[0], &actions, nullptr, args.data(), environ) != 0) spawned.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  spawned.output = ends[0];
  return spawned;
}

// Everything the program printed on standard output until it ended; nothing when it could not be
// started or did not end with status 0.
inline std::optional<std::string> output_of(const std::vector<std::string>& argv) {
  const SpawnedOutput spawned = spawn_with_output(argv);
  std::string output;
  char buffer[4096];
  for (ssize_t got = 0; spawned.pid > 0 && (got = ::read(spawned.output, buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  if (spawned.output >= 0) ::close(spawned.output);
  int status = 0;
  if (spawned.pid <= 0 || ::waitpid(spawned.pid, &status, 0) != spawned.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return output;
}

}  // namespace nimbo_test
