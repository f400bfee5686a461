/*
 * Creates uniquely named directories, removes them again, and reads and writes whole files in
 * binary mode, so that bytes pass unchanged.
 */
#include "support/temp_directory.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace nimbo_test {

TempDirectory::TempDirectory() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, hence the mutable
  // string.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/nimbo-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  m_path = pattern;
}

TempDirectory::~TempDirectory() {
  // The error_code overloads report failures here instead of throwing out of the destructor.
  std::error_code ignored;
  // Permissions a test took away must not stop the clean-up.
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Each directory gets its permissions back before the iterator steps into it. Symlinks are
    // skipped because permissions() follows them and would change a target outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    }
  }
  std::filesystem::remove_all(m_path, ignored);
}

void write_text_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open is at its end at once, which yields "".
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace nimbo_test
