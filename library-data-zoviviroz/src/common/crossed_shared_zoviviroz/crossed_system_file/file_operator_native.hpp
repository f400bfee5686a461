#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/trait_file_operator.hpp"

namespace crossed_shared_zoviviroz::crossed_system_file {

// An open file, closed when the handle goes.
class FileHandle {
 public:
  explicit FileHandle(int descriptor) : m_descriptor(descriptor) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  [[nodiscard]] int native_handle() const { return m_descriptor; }
  crossed_error_system::CrateVoid write_all(std::span<const std::uint8_t> contents);
  crossed_error_system::CrateVoid write_all(std::string_view contents);
  // Everything from the current position to the end.
  crossed_error_system::CrateResult<std::vector<std::uint8_t>> read_to_end();
  crossed_error_system::CrateVoid rewind();

 private:
  int m_descriptor;
};

// A predicate over file paths.
using FileAccept = std::function<bool(const std::string&)>;

// The platform's file operations. Paths are used as given.
struct FileOperatorNative {
  // Opens for reading and closes again: the file exists and can be read.
  static crossed_error_system::CrateVoid read_path(std::string_view path);
  static crossed_error_system::CrateResult<std::string> from_file_result(std::string_view path);
  static crossed_error_system::CrateResult<std::vector<std::uint8_t>> from_file_byte_result(std::string_view path);
  // The directory and its missing parents; an existing directory is no error, anything else is.
  static crossed_error_system::CrateVoid create_directory_ignoring_exist(std::string_view path);
  // Create or truncate, then write all of the contents.
  static crossed_error_system::CrateVoid new_file_result(std::string_view path, std::span<const std::uint8_t> contents);
  static crossed_error_system::CrateVoid new_file_result(std::string_view path, std::string_view contents);
  // Read and write, create and truncate.
  static crossed_error_system::CrateResult<FileHandle> new_read_write_result(std::string_view path);
  // Create when missing, then write all of the contents at the end (needs read permission too).
  static crossed_error_system::CrateVoid append_to_file_result(std::string_view path,
                                                               std::span<const std::uint8_t> contents);
  static crossed_error_system::CrateVoid append_to_file_result(std::string_view path, std::string_view contents);
  static crossed_error_system::CrateVoid remove_directory(std::string_view path);
  // Unlinks what stands at the path (a link itself, not its target); a missing path is success.
  static crossed_error_system::CrateVoid remove_file(std::string_view path);
  // Contents and permission bits; the target is created or replaced.
  static crossed_error_system::CrateVoid copy_file(std::string_view source, std::string_view target);
};

static_assert(TraitFileOperator<FileOperatorNative>);

// Adds to `set` every file at or below `path` that `accept` takes. Links to directories are
// followed, but never into a directory already on the current walk, and no deeper than
// `file_walk_depth_limit`; entries that cannot be read are left out.
crossed_error_system::CrateVoid mut_file_set_extended(std::string_view path, std::set<std::string>& set,
                                                      const FileAccept& accept);
inline constexpr int file_walk_depth_limit = 64;

// The readability predicate: true when read_path succeeds.
bool file_readable(const std::string& path);

}  // namespace crossed_shared_zoviviroz::crossed_system_file
