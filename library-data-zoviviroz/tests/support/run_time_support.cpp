/*
 * Helpers for tests of logging and threads: a shared data root, the collected log text, the thread
 * names and a polling wait.
 */
#include "support/run_time_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"

namespace nimbo_test {

const std::string& use_temporary_data_root() {
  // Both statics are initialised once, root first, so the variable is set from a finished path.
  // The directory is removed when statics are destroyed at exit.
  static const TempDirectory root;
  static const bool set = [] { return ::setenv("CRISP_DATA_ROOT", root.path().c_str(), 1) == 0; }();
  (void)set;
  return root.path();
}

std::string log_text_below(const std::string& directory) {
  std::string text;
  for (const auto& file : files_below(directory)) {
    // Files come sorted by relative path, which fixes the order of the joined text.
    if (file.find(".log.") != std::string::npos) text += read_text_file(directory + "/" + file);
  }
  return text;
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string name = read_text_file(task.path().string() + "/comm");
    // The kernel ends comm with a newline, which is not part of the name.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace nimbo_test
