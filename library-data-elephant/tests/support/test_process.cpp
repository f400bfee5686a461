/*
 * Gives a test process its own data directory, gathers the log text written there and ends the
 * runtime; asking for the log text first also creates the directory.
 */
#include "support/test_process.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_test/temporary_data_root.hpp"

namespace elephant_test {


const std::string& temporary_data_root() {
  static const nimbo_test::TemporaryDataRoot root("elephant-test", false);
  return root.path();
}

std::string logged_text() {
  std::string text;
  std::error_code error;
  // With the error code, a directory that cannot be opened gives an empty text instead of an
  // exception.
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
  // Throwing keeps a failed final wait from passing unnoticed.
  if (!ended) throw std::runtime_error(ended.error().to_string());
}

}  // namespace elephant_test
