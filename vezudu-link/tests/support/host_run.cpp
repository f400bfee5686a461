/*
 * Starts the host program with its standard output on a pipe and turns the lines into events. All
 * reading goes through read_more: wait_for stops at a wanted event, finish drains the rest and
 * collects the exit code, and named and log_texts search only what has been read so far.
 * FrameWriter works in the test process and publishes frames under a serialized ident, handing out
 * the text a reader needs. The remaining helpers make frames, parameter texts and temporary roots.
 */
#include "support/host_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"
#include "nimbo_test/temporary_data_root.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_alloc_result.pb.h"

extern char** environ;

namespace vezudu_test {

namespace {

using Clock = std::chrono::steady_clock;
using nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip;

// Applies to one read_more call, so it starts anew with each event, and once more to the wait for
// the exit in finish.
constexpr auto run_limit = std::chrono::seconds(60);

// Passed to the insert export as a callback: `target` is the message given beside it, filled from
// the serialized bytes; 0 means parsed.
std::int32_t parse_alloc_result(void* target, const std::uint8_t* bytes, std::size_t length) {
  return static_cast<business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult*>(target)
                 ->ParseFromArray(bytes, static_cast<int>(length))
             ? 0
             : -1006;
}

const std::uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

}  // namespace

// The child gets the pipe as standard output and a file below the data root as standard error. The
// data root must therefore exist already.
HostRun::HostRun(const std::vector<std::string>& arguments, const std::string& data_root) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  m_errors_path = data_root + "/host-stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // Appending keeps the output of earlier runs when one test starts several hosts on the same
  // root.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errors_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<std::string> words{host_program()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into `words`, which must not change from here until the spawn.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment{"CRISP_DATA_ROOT=" + data_root, "HOME=" + data_root};
  for (char** at = environ; *at != nullptr; ++at) {
    const std::string_view entry(*at);
    // Inherited values of the two variables are dropped, so the child sees each name once, with
    // the test's root.
    if (!entry.starts_with("CRISP_DATA_ROOT=") && !entry.starts_with("HOME=")) environment.emplace_back(entry);
  }
  std::vector<char*> envp;
  // Pointers are taken only when the vector is complete, since growth could move the strings.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Reports failure through its return value, not errno, and uses argv[0] as a path without
  // searching PATH.
  const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent's write end is closed next; while it stayed open, the pipe would never report its
  // end after the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  m_fd = pipe_fds[0];
  if (spawned != 0) {
    m_pid = -1;
    throw std::runtime_error("posix_spawn " + words[0]);
  }
}

HostRun::~HostRun() {
  // An exit code means that the child was already reaped and its pid may belong to another
  // process. Otherwise it is killed and reaped here, which is how a test may leave a long run
  // early.
  if (m_pid > 0 && !m_exit_code) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  if (m_fd >= 0) ::close(m_fd);
}

// Adds at most one event per call. One read may bring several lines or part of one, so the
// remainder stays in m_buffer for the next call.
bool HostRun::read_more() {
  const auto deadline = Clock::now() + run_limit;
  while (true) {
    if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
      const std::string line = m_buffer.substr(0, end);
      m_buffer.erase(0, end + 1);
      // With exceptions turned off, a line that is not JSON gives a discarded value, which is no
      // object, and is skipped like an object without "event".
      auto parsed = Event::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.contains("event")) {
        m_events.push_back(std::move(parsed));
        return true;
      }
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || m_fd < 0) return false;
    pollfd watched{m_fd, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
    // Zero is the end of the output and a negative value an error. Setting m_fd to -1 keeps the
    // destructor from closing it twice and makes later calls return false once the buffer holds no
    // full line.
    if (got <= 0) {
      ::close(m_fd);
      m_fd = -1;
      return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

// Tests only events read by this call, not earlier ones, so repeated calls with the same predicate
// wait for further occurrences.
bool HostRun::wait_for(const std::function<bool(const Event&)>& wanted) {
  while (read_more()) {
    if (wanted(m_events.back())) return true;
  }
  return false;
}

// Output is drained before the wait because a child blocked on a full pipe would not exit. A
// second call returns the stored code.
int HostRun::finish() {
  while (read_more()) {
  }
  if (!m_exit_code && m_pid > 0) {
    int status = 0;
    const auto deadline = Clock::now() + run_limit;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        break;
      }
      ::usleep(10000);
    }
    // Death by a signal becomes a negative number, for example -9 for SIGKILL, so it cannot pass
    // for an exit code.
    m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  return m_exit_code.value_or(-1);
}

std::vector<Event> HostRun::named(std::string_view name, std::optional<int> instance) const {
  std::vector<Event> found;
  for (const auto& event : m_events) {
    // The key is sure to exist, because read_more keeps only events that have it.
    if (event["event"] != name) continue;
    // Events that belong to no instance are left out once an instance is asked for.
    if (instance && (!event.contains("instance") || event["instance"] != *instance)) continue;
    found.push_back(event);
  }
  return found;
}

std::vector<std::string> HostRun::log_texts(std::string_view id) const {
  std::vector<std::string> texts;
  // An instance without an id logs with the bare prefix ": ", so an empty `id` selects its lines.
  const std::string prefix = std::string(id) + ": ";
  for (const auto& event : named("log")) {
    const std::string text = event["text"];
    if (text.starts_with(prefix)) texts.push_back(text.substr(prefix.size()));
  }
  return texts;
}

FrameWriter::FrameWriter(std::uint32_t stream_index) : m_manager(shared_memory_export_70_alloc_memory_writer_manager()) {
  using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::into_proto_memory_ident;
  using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::ProtoSharedMemoryIdent;
  // The same serialized ident names the stream in the insert below and in every later write.
  m_ident = into_proto_memory_ident(ProtoSharedMemoryIdent::TencentCamera, stream_index).SerializeAsString();
  business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult allocated;
  if (shared_memory_export_71_memory_writer_manager_insert(m_manager, bytes_of(m_ident), m_ident.size(), &allocated,
                                                           parse_alloc_result) != 0) {
    throw std::runtime_error("shared_memory_export_71_memory_writer_manager_insert");
  }
  m_reader_info =
      StringByteShip::from_byte_to_string_url_safe(allocated.new_reader_necessary_info().SerializeAsString()).value();
}

std::string FrameWriter::reader_info() const { return m_reader_info; }

// Only the dimensions are passed on, not the size of the vector, so `pixels` must hold width *
// height * 4 bytes.
void FrameWriter::write(const std::vector<std::uint8_t>& pixels, std::size_t width, std::size_t height,
                        std::uint32_t rotation) const {
  if (shared_memory_export_74_memory_writer_manager_write_data(m_manager, bytes_of(m_ident), m_ident.size(),
                                                               pixels.data(), width, height, 4, rotation) != 0) {
    throw std::runtime_error("shared_memory_export_74_memory_writer_manager_write_data");
  }
}

std::vector<std::uint8_t> filled_frame(std::size_t width, std::size_t height, std::uint8_t value) {
  return std::vector<std::uint8_t>(width * height * 4, value);
}

std::vector<std::uint8_t> patterned_frame(std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t at = 0; at < pixels.size(); ++at) {
    const std::size_t pixel = at / 4;
    // The sum wraps at 256. At x 10, y 20, channel 1 it is 70 + 260 + 61 = 391, stored as 135; one
    // pixel to the right adds 7 and one row down adds 13.
    pixels[at] = static_cast<std::uint8_t>((pixel % width) * 7 + (pixel / width) * 13 + (at % 4) * 61);
  }
  // Opaque, so that premultiplied colours survive a round trip through PNG untouched.
  for (std::size_t at = 3; at < pixels.size(); at += 4) pixels[at] = 255;
  return pixels;
}

std::string vezudu_arg(const std::string& root, int video_buffer_format) {
  using business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum_Trace;
  using business::parameter_launching::service_parameter::ServiceParameterRequest_VideoBufferFormat;
  VezuduParameterRequest parameter;
  parameter.mutable_vezudu_directory_config()->set_service_rooting_directory_path(root);
  parameter.mutable_log_level_vezudu_info()->set_log_level_field(ServiceParameterRequest_LogLevelMessage_LogLevelEnum_Trace);
  // The tests use 1 for frames in BGRA order and 2 for RGBA.
  parameter.set_video_buffer_format(static_cast<ServiceParameterRequest_VideoBufferFormat>(video_buffer_format));
  parameter.set_console_log_output(false);
  return StringByteShip::from_byte_to_string_url_safe(parameter.SerializeAsString()).value();
}

void HostRootTest::TearDown() {
  std::error_code ignored;
  // The error code form does not throw when something cannot be removed. Hosts local to the test
  // body are already gone by now.
  std::filesystem::remove_all(root, ignored);
}

std::string HostRootTest::make_root() { return nimbo_test::make_temporary_directory("vezudu-host"); }

std::string host_program() {
  const char* bin = std::getenv("NIMBO_BIN_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/vezudu-test-host";
}

std::string log_files_text(const std::string& root) {
  std::string text;
  std::error_code error;
  // Given an error code, a root that cannot be opened yields no entries and so an empty text. The
  // order of files is unspecified, so search the result for substrings.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !name.starts_with("exec-")) continue;
    std::ifstream file(entry.path());
    std::stringstream content;
    content << file.rdbuf();
    text += content.str();
  }
  return text;
}

}  // namespace vezudu_test
