// Start-up of `service` without plugins, from its start to its console report, against the
// start of a process that does nothing (/bin/true) measured the same way.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using business::parameter_launching::service_parameter::ServiceParameterRequest;

fs::path bin_directory() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The service and the schema library in a folder of their own, so that no plugin is found.
fs::path bare_service() {
  static const fs::path program = [] {
    const fs::path folder = bin_directory().parent_path() / "startup-benchmark";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* file : {"service", "libnimbo-proto.so"}) fs::create_hard_link(bin_directory() / file, folder / file);
    return folder / "service";
  }();
  return program;
}

std::string launch_parameter(const fs::path& root) {
  ServiceParameterRequest parameter;
  parameter.mutable_directory_config()->set_service_rooting_directory_path(root.string());
  parameter.mutable_log_level_zizud_info()->set_log_level_field(ServiceParameterRequest::LogLevelMessage::Info);
  parameter.set_console_log_output(true);
  std::string text;
  for (const unsigned char byte : parameter.SerializePartialAsString()) text += fmt::format("{:02X}", byte);
  return text;
}

struct Started {
  pid_t pid = -1;
  int output = -1;
};

Started start(const std::vector<std::string>& argv) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  Started started;
  if (posix_spawn(&started.pid, args[0], &actions, nullptr, args.data(), environ) != 0) started.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  started.output = ends[0];
  return started;
}

// Reads until the text has been printed or the output ends; whether it was printed.
bool read_until(int descriptor, std::string_view text) {
  std::string output;
  char buffer[65536];
  while (output.find(text) == std::string::npos) {
    pollfd ready{descriptor, POLLIN, 0};
    if (::poll(&ready, 1, 30'000) <= 0) return false;
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got <= 0) return false;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

void end(const Started& started) {
  ::kill(started.pid, SIGTERM);
  // Drained, so that its last lines never block it.
  char buffer[65536];
  while (::read(started.output, buffer, sizeof buffer) > 0) {
  }
  ::close(started.output);
  int status = 0;
  ::waitpid(started.pid, &status, 0);
}

void BM_ServiceStartUpToConsoleReport(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / fmt::format("startup-benchmark-{}", getpid());
  const std::string parameter = launch_parameter(root);
  for (auto _ : state) {
    const auto began = Clock::now();
    const Started service = start({bare_service().string(), parameter});
    const bool reported = service.pid > 0 && read_until(service.output, "[/launch-parameter]\n");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    if (service.pid > 0) end(service);
    if (!reported) state.SkipWithError("no console report");
  }
  fs::remove_all(root);
}
BENCHMARK(BM_ServiceStartUpToConsoleReport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ProcessStartUpBaseline(benchmark::State& state) {
  for (auto _ : state) {
    const auto began = Clock::now();
    const Started process = start({"/bin/true"});
    char byte = 0;
    while (process.pid > 0 && ::read(process.output, &byte, 1) > 0) {
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    if (process.pid > 0) end(process);
  }
}
BENCHMARK(BM_ProcessStartUpBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
