// Start-up of `service` from its start to its console report, as a user starts it: with the
// build's stand-ins of the outside plugins and the face-effect plugin beside it, and side by side
// without any plugin; against the start of a process that does nothing (/bin/true) measured the
// same way. "service_launch_ms" is the service's own launch time from its report.
// And the service's resident memory once the start-up's first back trace (the rooting context's
// first-use report) is named and printed, with its peak, beside the service of another build
// folder started the same way (NIMBO_BASELINE_BIN_DIR, for example a build of main).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "nimbo_test/service_launch_parameter.hpp"
#include "nimbo_test/spawned_output.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using business::parameter_launching::service_parameter::ServiceParameterResponse;

fs::path bin_directory() { return fs::read_symlink("/proc/self/exe").parent_path(); }

enum class Beside { nothing, plugins };

// The plugins, the face-effect engine and its resource folder, as the build puts them beside the
// service.
bool lies_beside_with_plugins(const fs::path& file) {
  const std::string name = file.filename().string();
  return (name.starts_with("libplugin-") && name.ends_with(".so")) || name == "libeffect.so" || name == "b-face-resource";
}

// The service and the schema library of the build folder in a folder of their own, with the
// plugins or without.
fs::path service_in_folder(Beside beside, const fs::path& built = bin_directory(), const std::string& name = "startup-benchmark") {
  const fs::path folder = bin_directory().parent_path() / (beside == Beside::plugins ? name + "-plugins" : name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* file : {"service", "libnimbo-proto.so"}) fs::copy_file(built / file, folder / file);
  if (beside == Beside::plugins) {
    for (const auto& entry : fs::directory_iterator(built)) {
      if (!lies_beside_with_plugins(entry.path())) continue;
      if (entry.is_directory()) {
        fs::create_directory_symlink(entry.path(), folder / entry.path().filename());
      } else {
        fs::create_hard_link(entry.path(), folder / entry.path().filename());
      }
    }
  }
  return folder / "service";
}

// Reads until the text has been printed or the output ends; what was read, or nothing.
std::optional<std::string> read_until(int descriptor, std::string_view text) {
  std::string output;
  char buffer[65536];
  while (output.find(text) == std::string::npos) {
    pollfd ready{descriptor, POLLIN, 0};
    if (::poll(&ready, 1, 30'000) <= 0) return std::nullopt;
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  return output;
}

// The launch time the service reports in its console report, in milliseconds, or nothing.
std::optional<double> reported_launch_ms(const std::string& output) {
  constexpr std::string_view open = "[launch-parameter]";
  const auto from = output.find(open);
  const auto to = output.find("[/launch-parameter]", from);
  if (from == std::string::npos || to == std::string::npos) return std::nullopt;
  const std::string hex = output.substr(from + open.size(), to - from - open.size());
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  ServiceParameterResponse response;
  if (!response.ParseFromString(bytes)) return std::nullopt;
  return static_cast<double>(response.launch_time_micro_sec()) / 1000.0;
}

void end(const nimbo_test::SpawnedOutput& started) {
  ::kill(started.pid, SIGTERM);
  // Drained, so that its last lines never block it.
  char buffer[65536];
  while (::read(started.output, buffer, sizeof buffer) > 0) {
  }
  ::close(started.output);
  int status = 0;
  ::waitpid(started.pid, &status, 0);
}

void BM_ServiceStartUpToConsoleReport(benchmark::State& state, Beside beside) {
  const fs::path program = service_in_folder(beside);
  const fs::path root = fs::temp_directory_path() / fmt::format("startup-benchmark-{}", getpid());
  const std::string parameter = nimbo_test::service_launch_parameter(root);
  double launch_ms = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    const nimbo_test::SpawnedOutput service = nimbo_test::spawn_with_output({program.string(), parameter});
    const auto output = service.pid > 0 ? read_until(service.output, "[/launch-parameter]\n") : std::nullopt;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    if (service.pid > 0) end(service);
    const auto reported = output ? reported_launch_ms(*output) : std::nullopt;
    if (!reported) {
      state.SkipWithError("no console report");
      break;
    }
    launch_ms += *reported;
  }
  state.counters["service_launch_ms"] = benchmark::Counter(launch_ms, benchmark::Counter::kAvgIterations);
  fs::remove_all(root);
  fs::remove_all(program.parent_path());
}
BENCHMARK_CAPTURE(BM_ServiceStartUpToConsoleReport, stand_ins_and_face_plugin_beside, Beside::plugins)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ServiceStartUpToConsoleReport, no_plugin_beside, Beside::nothing)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ProcessStartUpBaseline(benchmark::State& state) {
  for (auto _ : state) {
    const auto began = Clock::now();
    const nimbo_test::SpawnedOutput process = nimbo_test::spawn_with_output({"/bin/true"});
    char byte = 0;
    while (process.pid > 0 && ::read(process.output, &byte, 1) > 0) {
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    if (process.pid > 0) end(process);
  }
}
BENCHMARK(BM_ProcessStartUpBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// "VmRSS" and "VmHWM" of the process, in MiB.
std::optional<std::pair<double, double>> resident_and_peak_mib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::optional<double> resident, peak;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) resident = std::stod(line.substr(6)) / 1024;
    if (line.starts_with("VmHWM:")) peak = std::stod(line.substr(6)) / 1024;
  }
  if (!resident || !peak) return std::nullopt;
  return std::pair{*resident, *peak};
}

enum class Build { this_one, baseline };

// Iteration time: from the start until the named first-use report and the console report are
// both printed.
void BM_ServiceMemoryAfterItsFirstNaming(benchmark::State& state, Build build) {
  const char* baseline = std::getenv("NIMBO_BASELINE_BIN_DIR");
  if (build == Build::baseline && (baseline == nullptr || !fs::exists(fs::path(baseline) / "service"))) {
    state.SkipWithError("NIMBO_BASELINE_BIN_DIR names no build folder with a service");
    return;
  }
  const fs::path built = build == Build::baseline ? fs::path(baseline) : bin_directory();
  const fs::path program = service_in_folder(Beside::nothing, built, build == Build::baseline ? "naming-baseline" : "naming");
  const fs::path root = fs::temp_directory_path() / fmt::format("naming-benchmark-{}", getpid());
  const std::string parameter = nimbo_test::service_launch_parameter(root);
  double resident = 0, peak = 0;
  for (auto _ : state) {
    fs::remove_all(root);
    const auto began = Clock::now();
    const nimbo_test::SpawnedOutput service = nimbo_test::spawn_with_output({program.string(), parameter});
    auto output = service.pid > 0 ? read_until(service.output, "rooting directory first init:\n0: ") : std::nullopt;
    if (output && output->find("[/launch-parameter]\n") == std::string::npos) {
      const auto rest = read_until(service.output, "[/launch-parameter]\n");
      output = rest ? std::optional(*output + *rest) : std::nullopt;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    const auto memory = output ? resident_and_peak_mib(service.pid) : std::nullopt;
    if (service.pid > 0) end(service);
    if (!memory) {
      state.SkipWithError("no named first-use report");
      break;
    }
    resident += memory->first;
    peak += memory->second;
  }
  state.counters["rss_MiB"] = benchmark::Counter(resident, benchmark::Counter::kAvgIterations);
  state.counters["peak_rss_MiB"] = benchmark::Counter(peak, benchmark::Counter::kAvgIterations);
  fs::remove_all(root);
  fs::remove_all(program.parent_path());
}
BENCHMARK_CAPTURE(BM_ServiceMemoryAfterItsFirstNaming, this_build, Build::this_one)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ServiceMemoryAfterItsFirstNaming, baseline_build, Build::baseline)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
