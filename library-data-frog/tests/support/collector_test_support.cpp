#include "support/collector_test_support.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_native.hpp"

extern char** environ;

namespace collector_test {
namespace {

namespace basic = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;

constexpr const char* hub_port_variable = "NIMBO_COLLECTOR_TEST_HUB_PORT";
constexpr std::string_view bound_prefix = "hub-bound=";

// In a child started by HubProcess: runs a hub on the port until the parent closes the input
// (or kills the child), before any test of the program would run.
class HubChildEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* port_text = std::getenv(hub_port_variable);
    if (port_text == nullptr) return;
    const auto bridge = basic::WebSocketPortBridge::from_port(static_cast<std::uint16_t>(std::atoi(port_text)));
    (void)nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server::ServerWebSocket::spawn_bind_task(bridge);
    const auto bound = block_on(CrossedAsyncSleep::time_out(bridge->get_client_port(), std::chrono::seconds(10)));
    std::printf("%.*s%u\n", static_cast<int>(bound_prefix.size()), bound_prefix.data(), bound ? unsigned{*bound} : 0U);
    std::fflush(stdout);
    char ignored = 0;
    while (::read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    std::_Exit(0);
  }
};

const bool child_environment_added = [] {
  ::testing::AddGlobalTestEnvironment(new HubChildEnvironment());
  return true;
}();

// The environment of this process with the child's additions.
std::vector<std::string> child_environment(std::uint16_t port) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (!text.starts_with(hub_port_variable) && !text.starts_with("TMPDIR=")) entries.emplace_back(text);
  }
  entries.push_back(std::string(hub_port_variable) + "=" + std::to_string(port));
  // The child's temporary files land below this process's data root, which goes at its end.
  if (const char* root = std::getenv("CRISP_DATA_ROOT"); root != nullptr) entries.push_back(std::string("TMPDIR=") + root);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// The port the child printed, read within the limit.
std::optional<std::uint16_t> read_bound_port(int output, std::chrono::milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{output, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    const ssize_t got = ::read(output, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  const auto at = text.find(bound_prefix);
  if (at == std::string::npos) return std::nullopt;
  return static_cast<std::uint16_t>(std::atoi(text.c_str() + at + bound_prefix.size()));
}

}  // namespace

CommandToRenderRequest render_request(std::string text) {
  CommandToRenderRequest request;
  request.mutable_r_display_message_10_request()->set_display_message(std::move(text));
  return request;
}

CommandToRenderResponse render_response(std::string text) {
  CommandToRenderResponse response;
  response.mutable_r_display_message_10_response()->mutable_success_render_10_response()->set_append_display_message(std::move(text));
  return response;
}

std::string text_of(const CommandToRenderRequest& request) { return request.r_display_message_10_request().display_message(); }

std::string text_of(const CommandToRenderResponse& response) {
  return response.r_display_message_10_response().success_render_10_response().append_display_message();
}

CommandToFaceRenderRequest face_render_request(std::string text) {
  CommandToFaceRenderRequest request;
  request.mutable_a_display_message_10_request()->set_display_message(std::move(text));
  return request;
}

std::string bytes_of(const google::protobuf::Message& message) {
  std::string bytes;
  message.SerializePartialToString(&bytes);
  return bytes;
}

std::optional<HubProcess> HubProcess::start(std::uint16_t port, std::chrono::milliseconds limit) {
  int input[2];
  int output[2];
  if (::pipe(input) != 0) return std::nullopt;
  if (::pipe(output) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{program};
  auto argv = pointers(args);
  auto env = child_environment(port);
  auto envp = pointers(env);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(input[1]);
    ::close(output[0]);
    return std::nullopt;
  }
  HubProcess child(pid, input[1]);
  const auto bound = read_bound_port(output[0], limit);
  ::close(output[0]);
  if (bound != port) return std::nullopt;
  return child;
}

HubProcess::HubProcess(HubProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_input(std::exchange(other.m_input, -1)) {}

HubProcess::~HubProcess() { kill(); }

void HubProcess::kill() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  if (m_input >= 0) {
    ::close(m_input);
    m_input = -1;
  }
}

}  // namespace collector_test
