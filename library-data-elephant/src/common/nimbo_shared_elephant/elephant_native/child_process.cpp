/*
 * Runs external programs through posix_spawn, without a shell, and waits for them to end. Both run
 * functions first record the child's redirections, then let spawn find the program, add the
 * working directory and build the argument and environment arrays. When output is collected, the
 * order is fixed: start, close the parent's write ends, drain both pipes, then wait. A child that
 * ends with a non-zero status is still a successful run, and callers must look at the ExitStatus.
 */
#include "nimbo_shared_elephant/elephant_native/child_process.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_file/system_error_text.hpp"

extern char** environ;

namespace nimbo_shared_elephant::elephant_native::child_process {

namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_system_file::system_error_text;

// Takes the number as an argument because posix_spawn returns its error code, while calls such as
// waitpid leave theirs in errno.
std::unexpected<CrateError> system_failure(int error_number) {
  return std::unexpected(CrateError::from_str(system_error_text(error_number)));
}

// The regular-file test is needed because directories usually carry the execute bit too. stat
// follows symbolic links, so a link to an executable file counts.
bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The parent's environment with PATH replaced when the command sets one.
std::vector<std::string> child_environment(const PreparedCommand& command) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // Comparing five characters includes the "=", so a variable such as PATHS is kept. Dropping
    // the old entry leaves the child with a single PATH.
    if (command.path_value && std::strncmp(*entry, "PATH=", 5) == 0) continue;
    entries.emplace_back(*entry);
  }
  if (command.path_value) entries.push_back("PATH=" + *command.path_value);
  return entries;
}

// The pointers lead into the given strings, which must stay alive and unchanged while the array is
// in use. The closing null marks the end, so two texts give three pointers.
std::vector<char*> pointers_of(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Closes the descriptors it holds on every path.
struct FileActions {
  posix_spawn_file_actions_t actions{};
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// An end of -1 is not open or already closed. close_end sets it so that the destructor cannot
// close the same number again after the system has given it to another file.
struct Pipe {
  std::array<int, 2> ends{-1, -1};
  ~Pipe() {
    for (const int end : ends) {
      if (end >= 0) ::close(end);
    }
  }
  void close_end(int index) {
    if (ends[index] >= 0) ::close(ends[index]);
    ends[index] = -1;
  }
};

// Nothing is started when the lookup fails. The found path is what gets executed, while argv[0]
// keeps the name as given: "git" may run /usr/bin/git and still see "git". The directory change
// applies to the child alone.
CrateResult<pid_t> spawn(const PreparedCommand& command, FileActions& actions) {
  const auto program = find_on_path(command.program, command.path_value);
  if (!program) return system_failure(ENOENT);
  if (posix_spawn_file_actions_addchdir_np(&actions.actions, command.working_directory.c_str()) != 0) {
    return system_failure(errno);
  }
  std::vector<std::string> argv_texts{command.program};
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  auto argv = pointers_of(argv_texts);
  auto env_texts = child_environment(command);
  auto envp = pointers_of(env_texts);
  pid_t pid = -1;
  const int started = posix_spawn(&pid, program->c_str(), &actions.actions, nullptr, argv.data(), envp.data());
  if (started != 0) return system_failure(started);
  return pid;
}

// Also releases the ended child's process entry, so call it once per pid. A signal that interrupts
// the wait only repeats it.
CrateResult<ExitStatus> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return system_failure(errno);
  }
  return ExitStatus{status};
}

// Reads both pipes to their end, whichever has data first.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  std::array<char, 65536> buffer{};
  int open = 2;
  // Each round reads at most 65536 bytes per pipe, so 70000 bytes need at least two rounds. A
  // closed write end also sets revents, and the read then returns 0.
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so a finished pipe no longer wakes the loop. The
        // descriptor itself remains open and is closed by its Pipe.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

// The wait status is an encoded value, on Linux 256 for exit code 1, so it must be read through
// the macros. A child ended by a signal is never a success.
bool ExitStatus::success() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::string ExitStatus::description() const {
  if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return fmt::format("signal: {}", WTERMSIG(wait_status));
  return fmt::format("wait status: {}", wait_status);
}

// A name with a slash is not searched for: "/bin/ls" is tested as it is and "./ls" is refused. The
// process's own PATH is used only if no value is given; a given but empty value finds nothing.
std::optional<std::string> find_on_path(const std::string& program, const std::optional<std::string>& path_value) {
  if (program.find('/') != std::string::npos) {
    return program.front() == '/' && is_executable_file(program) ? std::optional{program} : std::nullopt;
  }
  std::string path;
  if (path_value) {
    path = *path_value;
  } else if (const char* inherited = std::getenv("PATH"); inherited != nullptr) {
    path = inherited;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    // The minimum turns "no further colon" into the end of the text. With ":/usr/bin", the first
    // component is empty and skipped, the second runs from 1 to 9, and start then becomes 10,
    // which ends the loop.
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string directory = path.substr(start, end - start);
    if (!directory.empty() && directory.front() == '/') {
      std::string candidate = directory + "/" + program;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

CrateResult<CollectedOutput> run_collecting(const PreparedCommand& command) {
  Pipe out;
  Pipe err;
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 on 1 and
  // 2 do not carry the flag and stay open.
  if (::pipe2(out.ends.data(), O_CLOEXEC) != 0 || ::pipe2(err.ends.data(), O_CLOEXEC) != 0) return system_failure(errno);
  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.actions, out.ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions.actions, err.ends[1], 2);
  auto pid = spawn(command, actions);
  if (!pid) return std::unexpected(std::move(pid.error()));
  // While the parent holds a write end, its reads never reach end of file, and drain would wait
  // forever.
  out.close_end(1);
  err.close_end(1);
  CollectedOutput collected;
  // Draining must come before waiting: a child blocked on a full pipe would never exit.
  drain(out.ends[0], err.ends[0], collected.standard_output, collected.standard_error);
  auto status = wait_for(*pid);
  if (!status) return std::unexpected(std::move(status.error()));
  collected.status = *status;
  return collected;
}

// With both output streams sent to /dev/null there is no pipe to empty, so waiting can begin at
// once.
CrateResult<ExitStatus> run_status(const PreparedCommand& command) {
  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions.actions, 2, "/dev/null", O_WRONLY, 0);
  auto pid = spawn(command, actions);
  if (!pid) return std::unexpected(std::move(pid.error()));
  return wait_for(*pid);
}

}  // namespace nimbo_shared_elephant::elephant_native::child_process
