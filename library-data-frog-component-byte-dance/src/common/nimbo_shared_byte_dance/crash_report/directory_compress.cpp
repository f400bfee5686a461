/*
 * Packs a directory into a tar file and, on request, a gzip copy that is also returned in memory.
 * The job's tar method picks one of three ways: a walk of the whole tree under a size cap, a list
 * of readable files added one by one, or an external program. The two built-in ways write through
 * libarchive into a sink that passes each block to the file and then to the gzip stream, so
 * compression needs no second read. The external program writes the file itself, so its result is
 * read back for compression. The gzip stream may be finished only after the tar is closed, because
 * closing still emits bytes.
 */
#include "nimbo_shared_byte_dance/crash_report/directory_compress.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/system_error_text.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/gnu_zip_compress.hpp"

extern char** environ;

namespace nimbo_shared_byte_dance::crash_report {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_file::FileHandle;
using crossed_shared_zoviviroz::crossed_system_file::FileSystem;
using crossed_shared_zoviviroz::crossed_system_file::system_error_text;
using crossed_shared_zoviviroz::crossed_system_trait::TraitBaseString;
using nimbo_shared_zoviviroz::nimbo_system_compress::GNUZipCompress;

namespace {

// Buffer size for reading file content, both into the tar and from a finished tar into gzip.
constexpr std::size_t copy_chunk = 256 * 1024;
// The size in which libarchive collects output before it calls the sink, so small headers do not
// each cost a write call.
constexpr int output_block_bytes = 64 * 1024;

// The gzip stream fed while the tar is written, so the archive is read once.
class GzipFeed {
 public:
  // Compressing consumes the writer and hands back its successor, which has to be stored again
  // before the next call. After a failure the stored writer is moved from, so the stream must not
  // be fed or finished any more.
  CrateVoid feed(std::span<const std::uint8_t> bytes) {
    auto fed = std::move(*m_writer).compress_slice(bytes);
    if (!fed) return std::unexpected(std::move(fed.error()));
    m_writer.emplace(std::move(*fed));
    return {};
  }
  // Consumes the writer, so it is called once, after the last feed.
  CrateResult<std::vector<std::uint8_t>> finish() { return std::move(*m_writer).take_byte(); }

 private:
  std::optional<GNUZipCompress> m_writer{GNUZipCompress::new_compress()};
};

// A write may take only part of the bytes, so the loop goes on with the rest. An interrupted call
// is repeated, and a result of zero counts as a failure so that the loop cannot spin forever.
CrateVoid write_all(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return located_error(system_error_text(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// Where the tar bytes go: the tar file, and the gzip stream when one is fed.
struct TarSink {
  // Borrowed, like the gzip stream: the sink closes neither, and both must outlive the builder.
  int descriptor;
  GzipFeed* gzip;
  // Holds the real reason of a failed write, since the libarchive callback can return only a
  // number.
  std::optional<CrateError> failure;

  // Called by libarchive for each output block, with the sink as its user pointer. The file comes
  // first and gzip second, so a block that failed on disk is not compressed. Success reports the
  // full length, because write_all has no partial success.
  static la_ssize_t write(struct archive*, void* self, const void* buffer, std::size_t length) {
    auto* sink = static_cast<TarSink*>(self);
    const std::span bytes(static_cast<const std::uint8_t*>(buffer), length);
    auto written = write_all(sink->descriptor, bytes);
    if (written && sink->gzip != nullptr) written = sink->gzip->feed(bytes);
    if (!written) {
      sink->failure = std::move(written.error());
      return -1;
    }
    return static_cast<la_ssize_t>(length);
  }
};

// A GNU-format tar writer over an open file. Dropped unfinished, it still ends the archive.
class TarBuilder {
 public:
  static CrateResult<std::unique_ptr<TarBuilder>> open(int descriptor, GzipFeed* gzip) {
    // Lives on the heap because libarchive keeps the address of m_sink, which must not move. Being
    // owned from the start, the archive is freed on each early return below.
    auto builder = std::unique_ptr<TarBuilder>(new TarBuilder(descriptor, gzip));
    struct archive* handle = builder->m_archive;
    if (handle == nullptr) return located_error("archive_write_new failed");
    if (archive_write_set_format_gnutar(handle) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(handle, output_block_bytes) != ARCHIVE_OK ||
        // The last block is not padded: an empty archive is exactly its 1024-byte end marker.
        archive_write_set_bytes_in_last_block(handle, 1) != ARCHIVE_OK ||
        archive_write_open(handle, &builder->m_sink, nullptr, &TarSink::write, nullptr) != ARCHIVE_OK) {
      return located_error(builder->error_text());
    }
    // Set only after a successful open, so the destructor does not close an archive that was never
    // started.
    builder->m_open = true;
    return builder;
  }

  // A copy would free the same archive twice and leave libarchive pointing at the other object's
  // sink.
  TarBuilder(const TarBuilder&) = delete;
  TarBuilder& operator=(const TarBuilder&) = delete;
  // Closing writes the end marker through the sink, so the descriptor must still be open here.
  // Errors are dropped at this point; a caller that needs them calls finish().
  ~TarBuilder() {
    if (m_open) archive_write_close(m_archive);
    archive_write_free(m_archive);
  }

  CrateVoid add_directory(const std::string& name, const struct stat& status) {
    auto entry = make_entry(name, status);
    // stat reports a size for directories too, but a directory entry has no data, so the header
    // must not announce any.
    archive_entry_set_size(entry.get(), 0);
    if (archive_write_header(m_archive, entry.get()) != ARCHIVE_OK) return located_error(error_text());
    return {};
  }

  // A regular file of the given text, owned by this process, written now.
  CrateVoid add_text(const std::string& name, std::string_view text) {
    struct stat status {};
    // The file type bits are needed as well as the permissions, since libarchive takes the entry's
    // type from the mode.
    status.st_mode = S_IFREG | 0600;
    status.st_uid = ::getuid();
    status.st_gid = ::getgid();
    status.st_mtime = ::time(nullptr);
    status.st_size = static_cast<off_t>(text.size());
    auto entry = make_entry(name, status);
    if (archive_write_header(m_archive, entry.get()) != ARCHIVE_OK) return located_error(error_text());
    if (!text.empty() && archive_write_data(m_archive, text.data(), text.size()) < 0) return located_error(error_text());
    if (archive_write_finish_entry(m_archive) != ARCHIVE_OK) return located_error(error_text());
    return {};
  }

  // Exactly the header's size is stored: a file that grew is cut, one that shrank is padded.
  CrateVoid add_file(int descriptor, const std::string& name, const struct stat& status) {
    // Reading starts at the descriptor's current offset, which add_walked_file uses to store only
    // the end of a file. The size in the status decides how many bytes are stored, whatever the
    // file's length is now.
    auto entry = make_entry(name, status);
    if (archive_write_header(m_archive, entry.get()) != ARCHIVE_OK) return located_error(error_text());
    std::vector<char> buffer(copy_chunk);
    auto remaining = static_cast<std::uint64_t>(status.st_size);
    while (remaining > 0) {
      // Never asks for more than the header still has open: for 300 KiB the first read asks for
      // 256 KiB and, if that is filled, the second for 44 KiB.
      const ssize_t got = ::read(descriptor, buffer.data(), std::min<std::uint64_t>(remaining, buffer.size()));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return located_error(system_error_text(errno));
      // The file ended before the announced size; finishing the entry fills up the rest, so the
      // next header lands in the right place.
      if (got == 0) break;
      if (archive_write_data(m_archive, buffer.data(), static_cast<std::size_t>(got)) < 0) {
        return located_error(error_text());
      }
      remaining -= static_cast<std::uint64_t>(got);
    }
    if (archive_write_finish_entry(m_archive) != ARCHIVE_OK) return located_error(error_text());
    return {};
  }

  CrateVoid finish() {
    // Cleared before the close, so the destructor does not close a second time even when this
    // close fails.
    m_open = false;
    if (archive_write_close(m_archive) != ARCHIVE_OK) return located_error(error_text());
    return {};
  }

 private:
  // A failed archive_write_new leaves a null handle here, which open() checks before anything uses
  // it.
  TarBuilder(int descriptor, GzipFeed* gzip) : m_archive(archive_write_new()), m_sink{descriptor, gzip, std::nullopt} {}

  using Entry = std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)>;
  // The status supplies type, mode, owner, times and size at once. Callers that store another size
  // change the status beforehand or the entry afterwards.
  static Entry make_entry(const std::string& name, const struct stat& status) {
    Entry entry(archive_entry_new(), &archive_entry_free);
    archive_entry_copy_pathname(entry.get(), name.c_str());
    archive_entry_copy_stat(entry.get(), &status);
    return entry;
  }

  std::string error_text() const {
    // The sink's own error goes first, because libarchive knows only that its callback failed, not
    // the system or gzip error behind it.
    if (m_sink.failure) return m_sink.failure->to_string();
    const char* text = archive_error_string(m_archive);
    return text != nullptr ? text : "archive error " + std::to_string(archive_errno(m_archive));
  }

  struct archive* m_archive;
  TarSink m_sink;
  bool m_open = false;
};

CrateResult<FileHandle> create_tar_file(const std::string& tar_path) {
  auto file = FileSystem::new_read_write_result(tar_path);
  if (!file) return located_error("tar file create error: " + file.error().to_string() + ": " + tar_path);
  return file;
}

CrateResult<FileHandle> open_for_reading(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and does not
  // change reads of regular files. O_CLOEXEC keeps the descriptor out of spawned programs.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return located_error(system_error_text(errno) + ": " + path);
  return FileHandle(descriptor);
}

// Resolves all links and dots. The result is empty when the path cannot be resolved, for example
// for a link whose target is missing.
std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Both paths must be resolved already. The check for the slash keeps siblings out: with root
// "/a/log", "/a/log/x" is inside and "/a/log2" is not.
bool inside(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// Looks for ".dump" anywhere in the last name, so "x.dump.old" counts as well as "x.dump".
bool is_minidump(const std::string& path) { return TraitBaseString::s_2_last_name(path).find(".dump") != std::string::npos; }

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// One entry of the WholeDirectory walk; a file cut by the size cap keeps its last `kept` bytes.
struct WalkItem {
  // Where the file is opened; the name below is what the archive stores.
  std::string path;
  std::string name;
  // Taken during the walk, after links were followed. Both the cap and the tar headers use this
  // size, so they agree even when the file changes later.
  struct stat status;
  std::optional<std::uint64_t> kept;
};

// The walk of WholeDirectory: links are followed when they stay inside the root, and a directory
// is entered once, so a cycle ends.
class TreeWalk {
 public:
  // The inode and device name the tar file being written, which may lie inside the walked
  // directory. Comparing them finds it under any path, including through a link.
  TreeWalk(std::string root_real, ino_t skip_inode, dev_t skip_device)
      : m_root_real(std::move(root_real)), m_skip_inode(skip_inode), m_skip_device(skip_device) {}

  CrateVoid walk(const std::string& path, const std::string& name) {
    struct stat status {};
    // stat follows a link, so a root that is itself a link is entered like a directory.
    if (::stat(path.c_str(), &status) != 0) return located_error(system_error_text(errno) + ": " + path);
    return visit(path, name, status);
  }

  // Each directory stands before its content, and the order within a directory is the one readdir
  // gives.
  std::vector<WalkItem> items;

 private:
  CrateVoid visit(const std::string& path, const std::string& name, const struct stat& status) {
    if (S_ISDIR(status.st_mode)) {
      // Device and inode identify the directory, so a link back to a parent or a second link to
      // the same place is skipped with everything below it.
      if (!m_entered.insert({status.st_dev, status.st_ino}).second) {
        NIMBO_LOG_DEBUG("archive skips a directory reached twice: {}", path);
        return {};
      }
      items.push_back({path, name, status, std::nullopt});
      return walk_children(path, name);
    }
    // Sockets, FIFOs and devices match neither branch and are left out silently.
    if (S_ISREG(status.st_mode)) {
      if (status.st_ino == m_skip_inode && status.st_dev == m_skip_device) return {};
      items.push_back({path, name, status, std::nullopt});
    }
    return {};
  }

  CrateVoid walk_children(const std::string& path, const std::string& name) {
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(path.c_str()));
    if (!directory) return located_error(system_error_text(errno) + ": " + path);
    while (true) {
      // readdir returns null both at the end and on an error, and only errno tells them apart, so
      // it has to be zero before each call.
      errno = 0;
      const dirent* entry = ::readdir(directory.get());
      if (entry == nullptr) {
        if (errno != 0) return located_error(system_error_text(errno) + ": " + path);
        return {};
      }
      const std::string child(entry->d_name);
      if (child == "." || child == "..") continue;
      if (auto visited = visit_child(path + "/" + child, name + "/" + child); !visited) return visited;
    }
  }

  CrateVoid visit_child(const std::string& path, const std::string& name) {
    struct stat status {};
    // lstat looks at the link itself; with stat a link could not be recognized and its target
    // would go unchecked.
    if (::lstat(path.c_str(), &status) != 0) return located_error(system_error_text(errno) + ": " + path);
    if (S_ISLNK(status.st_mode)) {
      const auto target = real_path(path);
      if (!target || !inside(*target, m_root_real)) {
        NIMBO_LOG_WARN("archive leaves out a link whose target is outside the directory or missing: {}", path);
        return {};
      }
      // Replaces the link's status with the target's, so the archive stores the target's content
      // under the link's name rather than a link.
      if (::stat(path.c_str(), &status) != 0) return located_error(system_error_text(errno) + ": " + path);
    }
    return visit(path, name, status);
  }

  std::string m_root_real;
  ino_t m_skip_inode;
  dev_t m_skip_device;
  std::set<std::pair<dev_t, ino_t>> m_entered;
};

// Tar data takes whole 512-byte blocks: 0 bytes stay 0, 1 byte takes 512, and 513 bytes take 1024.
// The entry's header is not counted.
std::uint64_t stored_size(const struct stat& status) {
  return (static_cast<std::uint64_t>(status.st_size) + 511) / 512 * 512;
}

// Compares the seconds and, when they are equal, the nanoseconds. Files with equal times count as
// equivalent, so the stable sort leaves them in walk order.
bool newer(const WalkItem* left, const WalkItem* right) {
  const auto& l = left->status.st_mtim;
  const auto& r = right->status.st_mtim;
  return l.tv_sec != r.tv_sec ? l.tv_sec > r.tv_sec : l.tv_nsec > r.tv_nsec;
}

// The files in the order they get room: minidumps, the files named first (in that order), then
// the newest first.
std::vector<WalkItem*> files_by_precedence(std::vector<WalkItem>& items, const std::vector<std::string>& first_names,
                                           const std::string& root_name) {
  // The pointers lead into the caller's items, so that vector must not grow or shrink while the
  // returned list is in use.
  std::vector<WalkItem*> dumps;
  // One slot per requested name makes the result follow the order of the request, not of the walk.
  // Slots without a file stay null and are erased below.
  std::vector<WalkItem*> named(first_names.size(), nullptr);
  std::vector<WalkItem*> rest;
  for (auto& item : items) {
    if (!S_ISREG(item.status.st_mode)) continue;
    if (is_minidump(item.path)) {
      dumps.push_back(&item);
      continue;
    }
    // Requested names are relative to the root: with root "log", the item "log/a.txt" is looked up
    // as "a.txt".
    const auto found = std::find(first_names.begin(), first_names.end(), item.name.substr(root_name.size() + 1));
    // If the slot is already taken, the file goes to the rest instead of replacing the earlier
    // one, so none is lost from the list.
    if (found != first_names.end() && named[found - first_names.begin()] == nullptr) {
      named[found - first_names.begin()] = &item;
    } else {
      rest.push_back(&item);
    }
  }
  std::stable_sort(rest.begin(), rest.end(), newer);
  std::erase(named, nullptr);
  dumps.insert(dumps.end(), named.begin(), named.end());
  dumps.insert(dumps.end(), rest.begin(), rest.end());
  return dumps;
}

// Fits the file content into the cap: minidumps stay whole, a file larger than the room left
// keeps its last bytes, and files past the cap are left out. Returns the text of the note that
// names them, or nothing when everything fits.
std::optional<std::string> keep_within_cap(std::vector<WalkItem>& items, std::uint64_t cap,
                                           const std::vector<std::string>& first_names, const std::string& root_name) {
  // Counts the padded content of regular files only. A total equal to the cap still fits, and then
  // the items stay untouched.
  std::uint64_t total = 0;
  for (const auto& item : items) total += S_ISREG(item.status.st_mode) ? stored_size(item.status) : 0;
  if (total <= cap) return std::nullopt;
  std::uint64_t room = cap;
  std::vector<std::string> cut;
  std::vector<std::string> cut_paths;
  std::set<std::string> left_out_paths;
  std::vector<std::string> left_out;
  for (WalkItem* file : files_by_precedence(items, first_names, root_name)) {
    const std::uint64_t size = stored_size(file->status);
    if (size <= room || is_minidump(file->path)) {
      // A minidump may be larger than the room left, and the unsigned subtraction would then wrap:
      // with room 1000 and a dump of 4096, min takes off 1000 and leaves 0.
      room -= std::min(room, size);
      continue;
    }
    // Rounded down to whole blocks, so room 1300 keeps 1024 bytes. The padded size exceeds the
    // room here, so the kept part is always shorter than the file. Less than one block of room
    // remains afterwards, so at most one file is cut, and of those after it only empty ones still
    // fit.
    const std::uint64_t kept = room / 512 * 512;
    if (kept == 0) {
      left_out_paths.insert(file->path);
      left_out.push_back(fmt::format("left out, {} bytes: {}", file->status.st_size, file->name));
      continue;
    }
    file->kept = kept;
    room -= kept;
    cut_paths.push_back(file->path);
    cut.push_back(fmt::format("cut to its last {} of {} bytes: {}", kept, file->status.st_size, file->name));
  }
  // Done after the loop, because erasing moves the items that the precedence list points to.
  // Directories never enter the set, so they stay even when all their files are left out.
  std::erase_if(items, [&](const WalkItem& item) { return left_out_paths.contains(item.path); });
  NIMBO_LOG_WARN("archive size cap {} bytes: left out {} file(s): {}; cut to their last bytes: {}", cap, left_out.size(),
                 fmt::join(left_out_paths, ", "), fmt::join(cut_paths, ", "));
  std::string note = fmt::format("The archive's size cap of {} bytes cut or left out these files:\n", cap);
  for (const auto& line : cut) note += line + "\n";
  for (const auto& line : left_out) note += line + "\n";
  return note;
}

// A file of the walk: whole, or its last `kept` bytes.
CrateVoid add_walked_file(TarBuilder& builder, const WalkItem& item) {
  auto file = open_for_reading(item.path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (!item.kept) return builder.add_file(file->native_handle(), item.name, item.status);
  // A copy with the smaller size makes the header announce just the kept bytes, while the other
  // attributes stay.
  struct stat status = item.status;
  status.st_size = static_cast<off_t>(*item.kept);
  // Skips the start of the file: with 10000 bytes and 4096 kept, reading begins at 5904. The
  // offset rests on the size seen by the walk, so bytes appended since then are not stored.
  if (::lseek(file->native_handle(), item.status.st_size - status.st_size, SEEK_SET) < 0) {
    return located_error(system_error_text(errno) + ": " + item.path);
  }
  return builder.add_file(file->native_handle(), item.name, status);
}

CrateVoid write_whole_directory(const DirectoryCompress& job, int descriptor, GzipFeed* gzip) {
  struct stat tar_status {};
  ::fstat(descriptor, &tar_status);
  auto builder = TarBuilder::open(descriptor, gzip);
  if (!builder) return located_error(builder.error().to_string() + ", " + job.directory_path);
  // The root is resolved because link targets are compared with it in resolved form; an unresolved
  // root would make links inside it look as if they led outside.
  TreeWalk tree(real_path(job.directory_path).value_or(job.directory_path), tar_status.st_ino, tar_status.st_dev);
  auto walked = tree.walk(job.directory_path, TraitBaseString::s_2_last_name(job.directory_path));
  if (!walked) return located_error(walked.error().to_string() + ", " + job.directory_path);
  const std::string root_name = TraitBaseString::s_2_last_name(job.directory_path);
  // The whole tree is walked before the first entry is written, since the cap needs all the sizes
  // to decide what stays.
  const auto note = keep_within_cap(tree.items, job.archive_size_cap, job.kept_first, root_name);
  for (const auto& item : tree.items) {
    auto added = S_ISDIR(item.status.st_mode) ? (*builder)->add_directory(item.name, item.status)
                                              : add_walked_file(**builder, item);
    if (!added) return located_error(added.error().to_string() + ", " + job.directory_path);
  }
  if (note) {
    auto added = (*builder)->add_text(root_name + "/" + std::string(DirectoryCompress::cap_note_name), *note);
    if (!added) return located_error(added.error().to_string() + ", " + job.directory_path);
  }
  // Finished explicitly to report a failed last write; the destructor would swallow it.
  if (auto finished = (*builder)->finish(); !finished) {
    return located_error("tar finish error: " + finished.error().to_string());
  }
  return {};
}

CrateVoid write_file_by_file(const DirectoryCompress& job, int descriptor, GzipFeed* gzip) {
  auto builder = TarBuilder::open(descriptor, gzip);
  if (!builder) return located_error("tar file create error: " + builder.error().to_string() + ": " + job.tar_file_path());
  // The set sorts the paths, so entries come in path order. This way stores files only, with no
  // directory entries, size cap or note.
  std::set<std::string> files;
  namespace file = crossed_shared_zoviviroz::crossed_system_file;
  if (auto listed = file::mut_file_set_extended(job.directory_path, files, file::file_readable); !listed) return listed;
  const std::string prefix = job.directory_path + "/";
  const std::string own_name = TraitBaseString::s_2_last_name(job.directory_path);
  for (const auto& path : files) {
    auto opened = open_for_reading(path);
    if (!opened) return located_error("zipping file open error: " + opened.error().to_string() + ": " + path);
    // The name below the directory, under the directory's own name.
    if (!path.starts_with(prefix)) return located_error("index not found: " + path + ", " + job.directory_path);
    // With directory "/a/log", the file "/a/log/x/y.txt" is stored as "log/x/y.txt".
    const std::string name = own_name + "/" + path.substr(prefix.size());
    struct stat status {};
    CrateVoid added;
    // Asks the open descriptor rather than the path, so the size belongs to the file that is read
    // even if the path has been replaced meanwhile.
    if (::fstat(opened->native_handle(), &status) != 0) {
      added = located_error(system_error_text(errno));
    } else {
      added = (*builder)->add_file(opened->native_handle(), name, status);
    }
    if (!added) return located_error("append_file error: " + added.error().to_string() + ", " + path);
  }
  if (auto finished = (*builder)->finish(); !finished) {
    return located_error("tar finish error: " + finished.error().to_string());
  }
  return {};
}

std::string exit_status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("wait status: {}", status);
}

CrateVoid run_external_command(const DirectoryCompress& job, const std::string& program) {
  const std::string tar_path = job.tar_file_path();
  const std::string name = TraitBaseString::s_2_last_name(job.directory_path);
  // The program runs in the parent directory and gets only the last name, so its entries start
  // with the directory's own name, as in the built-in ways.
  const std::string directory = TraitBaseString::s_2_drop_name(job.directory_path);
  // A plain tar: the ".gz" file is then its one gzip.
  std::array<std::string, 4> arguments{program, "-cf", tar_path, name};
  // posix_spawnp wants mutable character pointers and a closing null. They point into the array
  // above, which must outlive the call. No shell is involved, so spaces in names need no quoting.
  std::array<char*, 5> argv{arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
                            nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the working directory of the child alone; a chdir in this process would affect all its
  // threads.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not used here.
  if (spawned != 0) return located_error(system_error_text(spawned));
  int status = 0;
  // Waiting also reaps the child. A signal can interrupt the wait, which is then repeated.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return located_error(system_error_text(errno));
  }
  NIMBO_LOG_INFO("tar compress command exit status: {}", exit_status_text(status));
  // A child ended by a signal has no exit code; the empty value becomes an error below instead of
  // passing for success.
  const std::optional<int> code = WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
  auto exit_code = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      code, [] { return std::string("external tar command exit code"); });
  if (!exit_code) return std::unexpected(std::move(exit_code.error()));
  // Any code but zero fails the job, including the 1 with which GNU tar reports files that changed
  // while it read them.
  if (*exit_code != 0) {
    return located_error(fmt::format("command exit: {}, arg: {}, current directory: {}", *exit_code, name, directory));
  }
  return {};
}

// Writes the tar file; a builder method also feeds the gzip stream when one is given.
CrateVoid write_tar(const DirectoryCompress& job, GzipFeed* gzip) {
  // The gzip stream is not fed on this branch, since the bytes never pass through this process;
  // the caller compresses the finished file instead.
  if (const auto* command = std::get_if<TarMethod::ExternalCommand>(&job.tar_method.variant)) {
    return run_external_command(job, command->program);
  }
  // This handle owns the descriptor until the function returns, so it outlives the builder, whose
  // destructor may still write the end marker.
  auto tar = create_tar_file(job.tar_file_path());
  if (!tar) return std::unexpected(std::move(tar.error()));
  if (std::holds_alternative<TarMethod::WholeDirectory>(job.tar_method.variant)) {
    return write_whole_directory(job, tar->native_handle(), gzip);
  }
  return write_file_by_file(job, tar->native_handle(), gzip);
}

CrateVoid gzip_file(const std::string& path, GzipFeed& gzip) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::vector<std::uint8_t> buffer(copy_chunk);
  while (true) {
    const ssize_t got = ::read(file->native_handle(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return located_error(system_error_text(errno) + ": " + path);
    if (got == 0) return {};
    if (auto fed = gzip.feed(std::span(buffer).first(static_cast<std::size_t>(got))); !fed) return fed;
  }
}

}  // namespace

DirectoryCompress DirectoryCompress::from_directory_path(std::string_view directory_path, std::string_view file_name,
                                                         TarMethod tar_method,
                                                         std::string_view output_directory_path) {
  // Fields not listed, among them the size cap and the names kept first, start with their defaults
  // and can be set on the returned value.
  return DirectoryCompress{
      .directory_path = TraitBaseString::s_2_spread(TraitBaseString::s_1_std_path(directory_path)),
      .output_directory_path = TraitBaseString::s_2_spread(TraitBaseString::s_1_std_path(output_directory_path)),
      .file_name = TraitBaseString::s_2_valid_file_name(file_name),
      .tar_method = std::move(tar_method),
  };
}

std::uint64_t DirectoryCompress::archive_size_cap_setting() {
  const char* text = std::getenv("NIMBO_CRASH_ARCHIVE_CAP_MIB");
  if (text == nullptr || *text == 0) return default_archive_size_cap;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  const unsigned long long mib = std::strtoull(text, &end, 10);
  // Text after the digits shows up at end, so "12x" is refused. The minus check is needed because
  // strtoull accepts a sign and wraps the value. The upper bound keeps the shift below from losing
  // bits: 512 gives 536870912 bytes. Zero is accepted and leaves room only for minidumps and empty
  // files.
  if (errno != 0 || *end != 0 || text[0] == '-' || mib > (UINT64_MAX >> 20)) {
    NIMBO_LOG_WARN("NIMBO_CRASH_ARCHIVE_CAP_MIB is not a whole number of MiB, the default cap stays: {}", text);
    return default_archive_size_cap;
  }
  return static_cast<std::uint64_t>(mib) << 20;
}

CrateResult<std::string> DirectoryCompress::generate_and_save_tar_file_path() const {
  if (auto written = write_tar(*this, nullptr); !written) return std::unexpected(std::move(written.error()));
  return tar_file_path();
}

CrateResult<std::pair<std::string, std::vector<std::uint8_t>>> DirectoryCompress::gz_file_output_file_path_and_content()
    const {
  const std::string tar_path = tar_file_path();
  GzipFeed gzip;
  const bool external = std::holds_alternative<TarMethod::ExternalCommand>(tar_method.variant);
  // The built-in ways fill the gzip stream during this call; for the external program it stays
  // empty until the file is read back below.
  if (auto written = write_tar(*this, external ? nullptr : &gzip); !written) {
    return std::unexpected(std::move(written.error()));
  }
  NIMBO_LOG_DEBUG("finish tar file, begin to gz: {}", tar_path);
  if (external) {
    if (auto fed = gzip_file(tar_path, gzip); !fed) return std::unexpected(std::move(fed.error()));
  }
  // Must come after write_tar has returned, because closing the archive sends its last block and
  // end marker through the stream.
  auto compressed = gzip.finish();
  if (!compressed) return std::unexpected(std::move(compressed.error()));
  const std::string gz_path = tar_path + ".gz";
  if (auto saved = FileSystem::new_file_result(gz_path, *compressed); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  // The content is returned along with the path, so the caller need not read the file again. The
  // plain tar stays on disk beside the ".gz" file.
  return std::pair{gz_path, std::move(*compressed)};
}

}  // namespace nimbo_shared_byte_dance::crash_report
