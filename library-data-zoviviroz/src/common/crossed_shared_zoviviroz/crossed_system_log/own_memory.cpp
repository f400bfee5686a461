/*
 * Copies this process's memory through the kernel, so an unreadable page gives an error return
 * instead of a signal, and finds the file mapped at an address by scanning /proc/self/maps. A copy
 * tries process_vm_readv until EPERM or ENOSYS sets a process-wide flag; copies then go through a
 * pipe.
 */
#include "crossed_shared_zoviviroz/crossed_system_log/own_memory.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>

namespace crossed_shared_zoviviroz::crossed_system_log {
namespace {

// Set once process_vm_readv is refused (a seccomp filter, a kernel without it); a refusal lasts.
std::atomic<bool> vm_read_refused{false};

// The kernel copies the bytes into a pipe, or fails with EFAULT where they are not readable.
bool read_through_pipe(std::uintptr_t address, std::span<std::uint8_t> out) noexcept {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  bool whole = true;
  for (std::size_t done = 0; whole && done < out.size();) {
    // Each piece is drained before the next is written, so the nonblocking pipe has room: with a
    // PIPE_BUF of 4096, 10000 bytes go as 4096, 4096 and 1808.
    const std::size_t piece = std::min<std::size_t>(out.size() - done, PIPE_BUF);
    const ssize_t written = ::write(ends[1], reinterpret_cast<const void*>(address + done), piece);
    // A write cut short by an unreadable page still counts; the next one starts at that page and
    // fails, so `out` may be partly filled when the result is false.
    whole = written > 0 && ::read(ends[0], out.data() + done, static_cast<std::size_t>(written)) == written;
    if (whole) done += static_cast<std::size_t>(written);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  return whole;
}

// One line of /proc/self/maps; its inode is 0 when no file is mapped.
std::optional<MappedFile> parsed_maps_line(const std::string& line) {
  MappedFile parsed;
  unsigned major_number = 0;
  unsigned minor_number = 0;
  int path_at = 0;
  // %n is not counted in the result, so 5 means that everything up to the inode was read and
  // path_at is set.
  if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x %" SCNu64 "%n", &parsed.begin, &parsed.end,
                  &major_number, &minor_number, &parsed.inode, &path_at) != 5) {
    return std::nullopt;
  }
  parsed.device = makedev(major_number, minor_number);
  const auto path = line.find_first_not_of(' ', static_cast<std::size_t>(path_at));
  if (path != std::string::npos) parsed.path = line.substr(path);
  return parsed;
}

}  // namespace

bool read_own_memory(std::uintptr_t address, std::span<std::uint8_t> out) noexcept {
  if (out.empty()) return true;
  if (!vm_read_refused.load(std::memory_order_relaxed)) {
    const iovec local{out.data(), out.size()};
    const iovec remote{reinterpret_cast<void*>(address), out.size()};
    const ssize_t read = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    // A short count means part of the range is unreadable, which the pipe could not mend; only a
    // refusal goes on to it.
    if (read >= 0 || (errno != EPERM && errno != ENOSYS)) return read == static_cast<ssize_t>(out.size());
    vm_read_refused.store(true, std::memory_order_relaxed);
  }
  return read_through_pipe(address, out);
}

std::optional<MappedFile> mapped_file_at(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::optional<MappedFile> found;
  for (std::string line; std::getline(maps, line);) {
    const auto mapping = parsed_maps_line(line);
    if (!mapping) continue;
    if (found) {
      // Mappings of 1000-3000 and 3000-5000 with the same device and inode become 1000-5000; a gap
      // or another file ends the search.
      if (mapping->begin != found->end || mapping->device != found->device || mapping->inode != found->inode) break;
      found->end = mapping->end;
    } else if (address >= mapping->begin && address < mapping->end) {
      if (mapping->inode == 0) return std::nullopt;
      found = mapping;
    }
  }
  return found;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_log
