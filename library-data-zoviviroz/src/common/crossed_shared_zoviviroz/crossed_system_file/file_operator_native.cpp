/*
 * Wraps POSIX file calls so that failures come back as error values with the system's text. Local
 * helpers open, read and write descriptors and pass on a bare errno, and the public operations
 * turn that number into a located error, often with the step and path. FileHandle owns a
 * descriptor and closes it on every exit path. The recursive walk at the end collects accepted
 * file paths into the caller's set.
 */
#include "crossed_shared_zoviviroz/crossed_system_file/file_operator_native.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>

#include "crossed_shared_zoviviroz/crossed_system_file/system_error_text.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace crossed_shared_zoviviroz::crossed_system_file {
namespace {

using crossed_error_system::CrateResult;
using crossed_error_system::CrateVoid;
using crossed_error_system::located_error;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// "<step> error: <system error>: <path>"
std::string step_message(std::string_view step, int error_number, std::string_view path) {
  // The step brings its own trailing colon and space, as in "read_file error: ".
  return std::string(step) + system_error_text(error_number) + ": " + std::string(path);
}

// What the system writes (logs, stores with the device id, captures) is its user's alone.
constexpr mode_t new_file_mode = 0600;
// The owner's execute bit is needed to enter the directory and create entries in it.
constexpr mode_t new_directory_mode = 0700;

// The errno of a failed open, or the open descriptor.
std::expected<FileHandle, int> open_file(std::string_view path, int flags) {
  // The view need not end in a null byte, so it is copied first. O_CLOEXEC keeps the descriptor
  // out of programs started by exec, and the mode matters only when O_CREAT makes a new file.
  const int descriptor = ::open(std::string(path).c_str(), flags | O_CLOEXEC, new_file_mode);
  if (descriptor < 0) return std::unexpected(errno);
  return FileHandle(descriptor);
}

// 0, or the errno of the failed write; short writes and interruptions are continued.
int write_all_bytes(int descriptor, std::span<const std::uint8_t> contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(descriptor, contents.data(), contents.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    // A zero-byte write makes no progress and would repeat forever, so it becomes an error.
    if (written == 0) return EIO;
    contents = contents.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

std::expected<std::vector<std::uint8_t>, int> read_all_bytes(int descriptor) {
  std::vector<std::uint8_t> bytes;
  struct stat status {};
  // The size is only a hint that saves reallocations. The loop below reads until end of file, so a
  // file that grows or reports size 0 is still read whole.
  if (::fstat(descriptor, &status) == 0 && status.st_size > 0) bytes.reserve(static_cast<std::size_t>(status.st_size));
  std::uint8_t chunk[65536];
  while (true) {
    const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) return bytes;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

// mkdir with every missing parent; 0 or the errno. An existing directory is no error;
// anything else standing at the path is EEXIST.
int make_directories(const std::string& path) {
  if (::mkdir(path.c_str(), new_directory_mode) == 0) return 0;
  int error = errno;
  // A parent is missing: create it first, then try again. With only "a" present, "a/b/c" fails,
  // the recursion makes "a/b", and the second mkdir makes "a/b/c".
  if (error == ENOENT) {
    std::string parent = path;
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    const auto slash = parent.rfind('/');
    // A bare name or a child of the root has no parent left to create, which also ends the
    // recursion.
    if (slash == std::string::npos || slash == 0) return error;
    parent.resize(slash);
    if (const int parent_error = make_directories(parent); parent_error != 0) return parent_error;
    if (::mkdir(path.c_str(), new_directory_mode) == 0) return 0;
    error = errno;
  }
  // Also covers another process creating the directory between the two attempts. stat follows
  // links, so a link to a directory is accepted.
  if (error == EEXIST) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return 0;
  }
  return error;
}

struct CloseDirectory {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// Device and inode together identify a directory whatever path led to it; the ordering lets it be
// a std::set key.
struct DirectoryId {
  dev_t device;
  ino_t inode;
  friend auto operator<=>(const DirectoryId&, const DirectoryId&) = default;
};

struct FileWalk {
  std::set<std::string>& set;
  const FileAccept& accept;
  // Every directory walked so far: one reached again through a link is not walked again, so a
  // graph of links costs one visit per directory, not one per path.
  std::set<DirectoryId> directories_walked;
  int depth = 0;

  CrateVoid walk(const std::string& path, bool top) {
    struct stat status {};
    // Whatever is not a directory goes to the predicate, including a path that stat cannot
    // resolve, so a missing top path is no error here.
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      if (accept(path)) set.insert(path);
      return {};
    }
    // The top directory is at depth 0, so levels 0 to 63 are read. This test comes before the
    // directory is recorded, so one reached too deep can still be walked through a shorter path.
    if (depth >= file_walk_depth_limit) return {};
    // Recorded before its entries are read, so a link inside it that leads back here stops at
    // once.
    if (!directories_walked.insert(DirectoryId{status.st_dev, status.st_ino}).second) return {};

    std::unique_ptr<DIR, CloseDirectory> directory(::opendir(path.c_str()));
    if (!directory) {
      // Only the starting directory reports a failed open; one further down is skipped and the
      // walk goes on.
      if (top) return located_error("read_dir error: " + system_error_text(errno));
      return {};
    }
    ++depth;
    while (const dirent* entry = ::readdir(directory.get())) {
      const std::string_view name = entry->d_name;
      // Following ".." would climb out of the starting directory.
      if (name == "." || name == "..") continue;
      (void)walk(path + "/" + crossed_system_trait::utf8_lossy(name), false);
    }
    --depth;
    return {};
  }
};

}  // namespace

// The source is left with -1, which the destructor does not close, so each descriptor has one
// owner.
FileHandle::FileHandle(FileHandle&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    if (m_descriptor >= 0) ::close(m_descriptor);
    m_descriptor = std::exchange(other.m_descriptor, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (m_descriptor >= 0) ::close(m_descriptor);
}

// Writes from the current position; after an error, part of the contents may already be in the
// file.
CrateVoid FileHandle::write_all(std::span<const std::uint8_t> contents) {
  if (const int error = write_all_bytes(m_descriptor, contents); error != 0) {
    return located_error(system_error_text(error));
  }
  return {};
}

CrateVoid FileHandle::write_all(std::string_view contents) { return write_all(as_bytes(contents)); }

CrateResult<std::vector<std::uint8_t>> FileHandle::read_to_end() {
  auto bytes = read_all_bytes(m_descriptor);
  if (!bytes) return located_error(system_error_text(bytes.error()));
  return std::move(*bytes);
}

// After a write the position is behind the new data, so call this before read_to_end to get that
// data back.
CrateVoid FileHandle::rewind() {
  if (::lseek(m_descriptor, 0, SEEK_SET) < 0) return located_error(system_error_text(errno));
  return {};
}

CrateVoid FileOperatorNative::read_path(std::string_view path) {
  auto file = open_file(path, O_RDONLY);
  if (!file) return located_error(step_message("read_file error: ", file.error(), path));
  return {};
}

CrateResult<std::string> FileOperatorNative::from_file_result(std::string_view path) {
  auto file = open_file(path, O_RDONLY);
  if (!file) return located_error(step_message("from_file_result error: ", file.error(), path));
  auto bytes = read_all_bytes(file->native_handle());
  if (!bytes) {
    return located_error("read_to_string error: " + system_error_text(bytes.error()) +
                         ", file_name: " + std::string(path));
  }
  std::string text(bytes->begin(), bytes->end());
  // A result from utf8_check means the text is invalid.
  if (crossed_system_trait::utf8_check(text)) {
    return located_error(
        "read_to_string error: Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }, "
        "file_name: " +
        std::string(path));
  }
  return text;
}

CrateResult<std::vector<std::uint8_t>> FileOperatorNative::from_file_byte_result(std::string_view path) {
  auto file = open_file(path, O_RDONLY);
  if (!file) return located_error(step_message("from_file_byte_result error: ", file.error(), path));
  auto bytes = read_all_bytes(file->native_handle());
  if (!bytes) return located_error(system_error_text(bytes.error()));
  return std::move(*bytes);
}

CrateVoid FileOperatorNative::create_directory_ignoring_exist(std::string_view path) {
  if (const int error = make_directories(std::string(path)); error != 0) {
    return located_error(step_message("create_dir_all error: ", error, path));
  }
  return {};
}

CrateVoid FileOperatorNative::new_file_result(std::string_view path, std::span<const std::uint8_t> contents) {
  // O_TRUNC empties an existing file at open, so its old contents are gone even if the write then
  // fails.
  auto file = open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file) return located_error(step_message("new_file_result error: ", file.error(), path));
  if (const int error = write_all_bytes(file->native_handle(), contents); error != 0) {
    return located_error(system_error_text(error));
  }
  return {};
}

CrateVoid FileOperatorNative::new_file_result(std::string_view path, std::string_view contents) {
  return new_file_result(path, as_bytes(contents));
}

CrateResult<FileHandle> FileOperatorNative::new_read_write_result(std::string_view path) {
  auto file = open_file(path, O_RDWR | O_CREAT | O_TRUNC);
  if (!file) return located_error(step_message("new_read_write_result error: ", file.error(), path));
  return std::move(*file);
}

CrateVoid FileOperatorNative::append_to_file_result(std::string_view path, std::span<const std::uint8_t> contents) {
  // O_APPEND moves to the current end before each write, so data that others have appended is not
  // overwritten.
  auto file = open_file(path, O_RDWR | O_CREAT | O_APPEND);
  if (!file) return located_error(step_message("append_to_file_result error: ", file.error(), path));
  if (const int error = write_all_bytes(file->native_handle(), contents); error != 0) {
    return located_error(step_message("append_to_file_result write_all error: ", error, path));
  }
  return {};
}

CrateVoid FileOperatorNative::append_to_file_result(std::string_view path, std::string_view contents) {
  return append_to_file_result(path, as_bytes(contents));
}

CrateVoid FileOperatorNative::remove_directory(std::string_view path) {
  const std::string owned(path);
  struct stat status {};
  int error = 0;
  // lstat describes the entry itself; stat would report a link to a directory as the directory,
  // and the link branch would never run.
  if (::lstat(owned.c_str(), &status) != 0) {
    error = errno;
  } else if (S_ISLNK(status.st_mode)) {
    // A link is removed itself; what it points to stays.
    if (::unlink(owned.c_str()) != 0) error = errno;
  } else if (!S_ISDIR(status.st_mode)) {
    error = ENOTDIR;
  } else {
    std::error_code removal;
    // The error_code overload reports failure through its argument, and its value stays 0 on
    // success.
    std::filesystem::remove_all(owned, removal);
    error = removal.value();
  }
  if (error != 0) return located_error(step_message("remove directory error: ", error, path));
  return {};
}

CrateVoid FileOperatorNative::remove_file(std::string_view path) {
  const std::string owned(path);
  // The entry itself, not what a link points to: a dangling link is removed too.
  struct stat status {};
  if (::lstat(owned.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};
    return located_error(step_message("try_exists not exist: ", errno, path));
  }
  if (::unlink(owned.c_str()) != 0) return located_error(step_message("remove file error: ", errno, path));
  return {};
}

CrateVoid FileOperatorNative::copy_file(std::string_view source, std::string_view target) {
  const auto failure = [&](int error) {
    return located_error(system_error_text(error) + ": " + std::string(source) + ", " + std::string(target));
  };
  auto from = open_file(source, O_RDONLY);
  if (!from) return failure(from.error());
  struct stat status {};
  if (::fstat(from->native_handle(), &status) != 0) return failure(errno);
  // Only regular files are copied. The check runs before the target is opened, so a refused source
  // leaves the target as it was.
  if (!S_ISREG(status.st_mode)) return failure(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  // Opening the target truncates it: when it is the source itself (the same path, a link or a
  // hard link), the contents would be lost.
  struct stat target_status {};
  // A target that cannot be examined, such as one not yet created, passes on to the open below.
  if (::stat(std::string(target).c_str(), &target_status) == 0 && target_status.st_dev == status.st_dev &&
      target_status.st_ino == status.st_ino) {
    return located_error("source and target are the same file: " + std::string(source) + ", " + std::string(target));
  }
  auto to = open_file(target, O_WRONLY | O_CREAT | O_TRUNC);
  if (!to) return failure(to.error());
  // A new target starts as 0600 and an existing one keeps its old mode, so the bits are set
  // explicitly, unaffected by the umask. The mask drops the file type: 0100644 becomes 0644.
  if (::fchmod(to->native_handle(), status.st_mode & 07777) != 0) return failure(errno);

  std::uint8_t chunk[65536];
  while (true) {
    const ssize_t got = ::read(from->native_handle(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failure(errno);
    if (got == 0) return {};
    // Writes just the bytes read, since the last chunk is usually shorter than the buffer.
    if (const int error = write_all_bytes(to->native_handle(), std::span(chunk, static_cast<std::size_t>(got)));
        error != 0) {
      return failure(error);
    }
  }
}

CrateVoid mut_file_set_extended(std::string_view path, std::set<std::string>& set, const FileAccept& accept) {
  // Starts at depth 0 with no directory recorded; paths already in the caller's set stay.
  FileWalk walk{set, accept, {}};
  return walk.walk(std::string(path), true);
}

bool file_readable(const std::string& path) { return FileOperatorNative::read_path(path).has_value(); }

}  // namespace crossed_shared_zoviviroz::crossed_system_file
