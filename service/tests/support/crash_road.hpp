#pragma once

#include <sys/wait.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fake_open_api.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"

// What the tests of a real service's crash share: its launch parameter, the loopback stand-in of
// the chat service its crash server reports to, and the crash server's end. Only the programs
// that link the stand-in include it.
namespace service_test {

// Rooted at `root`, logging at Debug, on the console too.
inline std::string crash_launch_text(const std::string& root) {
  using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequest;
  ServiceParameterRequest parameter;
  parameter.mutable_directory_config()->set_service_rooting_directory_path(root);
  parameter.mutable_log_level_zizud_info()->set_log_level_field(ServiceParameterRequest::LogLevelMessage::Debug);
  parameter.set_console_log_output(true);
  std::string text;
  for (const unsigned char byte : parameter.SerializePartialAsString()) text += fmt::format("{:02X}", byte);
  return text;
}

// One crash chat and another.
inline nimbo_test::open_api_fake::FakeScenario crash_robot_scenario() {
  nimbo_test::open_api_fake::FakeScenario scenario;
  scenario.app_id = "cli_crash_test";
  scenario.app_secret = "crash-test-secret";
  scenario.owner_open_id = "ou_owner";
  scenario.chats = {{"oc_crash", "crash-info alerts", "", std::nullopt, false, {}},
                    {"oc_other", "lunch", "", std::nullopt, false, {}}};
  return scenario;
}

// The environment of a service under `directory` whose crash server reports to `robot`.
inline std::map<std::string, std::optional<std::string>> crash_robot_env(const nimbo_test::open_api_fake::FakeOpenApi& robot,
                                                                         const std::string& directory) {
  return {{"CRISP_DATA_ROOT", directory + "/env-root"}, {"HOME", directory + "/home"},
          {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
          {"NIMBO_ROBOT_API_BASE", robot.base_url()},
          {"NIMBO_ROBOT_TENANT_WEB_BASE", "https://tenant.example"},
          {"NIMBO_ROBOT_APP_ID", "cli_crash_test"},
          {"NIMBO_ROBOT_APP_SECRET", "crash-test-secret"},
          {"NIMBO_ROBOT_OWNER_OPEN_ID", "ou_owner"}};
}

// A child of this process that is not `known` and has ended (a crash server, adopted as this
// process is its subreaper): its exit code (128 + signal).
inline std::optional<int> reap_other_child(pid_t known, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended > 0 && ended != known) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// The dumps the output says were saved, in order of writing.
inline std::vector<std::string> saved_dumps(const std::string& output) {
  static constexpr std::string_view said = "dump file save to: ";
  std::vector<std::string> dumps;
  for (std::size_t at = output.find(said); at != std::string::npos; at = output.find(said, at + 1)) {
    const auto from = at + said.size();
    dumps.push_back(output.substr(from, output.find('\n', from) - from));
  }
  return dumps;
}

}  // namespace service_test
