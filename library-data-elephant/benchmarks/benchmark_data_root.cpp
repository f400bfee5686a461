// The benchmarks log like the system does; keep their log files out of the home directory.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct BenchmarkDataRoot {
  std::string path;
  BenchmarkDataRoot() {
    if (std::getenv("CRISP_DATA_ROOT") != nullptr) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "elephant-benchmark-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path = pattern;
    ::setenv("CRISP_DATA_ROOT", path.c_str(), 1);
  }
  ~BenchmarkDataRoot() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

const BenchmarkDataRoot data_root;

}  // namespace
