#include "support/test_process.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"

namespace elephant_test {

namespace {

struct OwnedDirectory {
  std::string path;
  OwnedDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "elephant-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
    ::setenv("CRISP_DATA_ROOT", path.c_str(), 1);
  }
  ~OwnedDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::string& temporary_data_root() {
  static const OwnedDirectory root;
  return root.path;
}

std::string logged_text() {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temporary_data_root(), error)) {
    if (!entry.is_regular_file() || entry.path().filename().string().find(".log.") == std::string::npos) continue;
    std::ifstream file(entry.path());
    std::ostringstream contents;
    contents << file.rdbuf();
    text += contents.str();
  }
  return text;
}

void end_run_time() {
  auto ended = crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative::wait_on_future();
  if (!ended) throw std::runtime_error(ended.error().to_string());
}

}  // namespace elephant_test
