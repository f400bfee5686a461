#pragma once

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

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

}  // namespace nimbo_test
