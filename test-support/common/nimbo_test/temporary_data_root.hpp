#pragma once

// A temporary data root for a test or benchmark program, so nothing it logs or stores lands below
// the home directory.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace nimbo_test {

// A new, empty directory "<temporary directory>/<prefix>-XXXXXX"; aborts the program when none
// can be made.
inline std::string make_temporary_directory(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Points CRISP_DATA_ROOT at a new temporary directory for the life of the value and removes the
// directory at the end. With `keep_inherited`, a root handed down by a parent process is used as
// it is (and left in place).
class TemporaryDataRoot {
 public:
  TemporaryDataRoot(std::string_view prefix, bool keep_inherited) {
    if (keep_inherited && std::getenv("CRISP_DATA_ROOT") != nullptr) return;
    m_path = make_temporary_directory(prefix);
    ::setenv("CRISP_DATA_ROOT", m_path.c_str(), 1);
  }
  TemporaryDataRoot(const TemporaryDataRoot&) = delete;
  TemporaryDataRoot& operator=(const TemporaryDataRoot&) = delete;
  ~TemporaryDataRoot() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }

  // The directory this value made, or "" when an inherited root is used.
  [[nodiscard]] const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace nimbo_test
