#pragma once

// Runs the render-page-sim program of the build with a given standard input and reads back its
// JSON lines.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace render_page_sim_run {

// Starts `program` with `args`, standard input from `in_path` and standard output (and error)
// into `out_path`; the child's id, or -1.
inline pid_t spawn_with_files(const std::string& program, const std::vector<std::string>& args, const std::string& in_path,
                              const std::string& out_path, char** env = environ) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), env) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

inline std::string bin_directory() {
  const char* bin = std::getenv("NIMBO_BIN_DIR");
  EXPECT_NE(bin, nullptr);
  return bin == nullptr ? "." : bin;
}

struct SimRun {
  int status = -1;
  std::vector<nlohmann::json> lines;
};

// The simulator's JSON lines (events and the outcome) in the output file `out_path`.
inline std::vector<nlohmann::json> sim_lines(const std::string& out_path) {
  std::vector<nlohmann::json> lines;
  std::ifstream out(out_path);
  for (std::string line; std::getline(out, line);) {
    if (!line.starts_with("{\"")) continue;
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded() && (parsed.contains("event") || parsed.contains("result"))) lines.push_back(parsed);
  }
  return lines;
}

// Runs the simulator with `input` on its standard input and its output in a file.
inline SimRun run_sim(const std::vector<std::string>& args, const std::string& input) {
  const auto directory = std::filesystem::temp_directory_path() / ("render-page-sim-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto in_path = (directory / "in.txt").string();
  const auto out_path = (directory / "out.txt").string();
  std::ofstream(in_path) << input;
  SimRun run;
  const pid_t child = spawn_with_files(bin_directory() + "/render-page-sim", args, in_path, out_path);
  if (child > 0) ::waitpid(child, &run.status, 0);
  run.lines = sim_lines(out_path);
  std::filesystem::remove_all(directory);
  return run;
}

inline std::vector<std::string> events(const SimRun& run) {
  std::vector<std::string> out;
  for (const auto& line : run.lines) {
    out.push_back(line.contains("event") ? line["event"].get<std::string>() + " " + line.value("id", "")
                                         : "result " + line["result"].get<std::string>());
  }
  return out;
}

}  // namespace render_page_sim_run
