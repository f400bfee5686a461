// Every test program of this library keeps its data tree below a temporary data root, never
// below the home directory. A root handed down by a parent test process is kept.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TemporaryDataRoot {
  std::string path;
  TemporaryDataRoot() {
    if (std::getenv("CRISP_DATA_ROOT") != nullptr) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "gibbon-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("CRISP_DATA_ROOT", pattern.c_str(), 1);
    path = pattern;
  }
  ~TemporaryDataRoot() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

const TemporaryDataRoot data_root;

}  // namespace
