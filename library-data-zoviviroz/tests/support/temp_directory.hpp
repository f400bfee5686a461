#pragma once

#include <string>

namespace nimbo_test {

// A fresh directory under the temporary directory, removed with everything in it at the end.
class TempDirectory {
 public:
  TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  ~TempDirectory();

  [[nodiscard]] const std::string& path() const { return m_path; }
  // path() + "/" + relative
  [[nodiscard]] std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

 private:
  std::string m_path;
};

// Writes `contents` to `path`, replacing it; aborts the test program when it cannot.
void write_text_file(const std::string& path, const std::string& contents);
// The whole file, or "" when it cannot be read.
std::string read_text_file(const std::string& path);

}  // namespace nimbo_test
