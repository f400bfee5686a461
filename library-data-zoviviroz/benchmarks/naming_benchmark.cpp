// The first naming of a back trace in a process, as a host of a deliverable meets it: a fresh
// naming-host per iteration loads the deliverable and names addresses in it and in its own frames.
// Side by side with the earlier form, whose libbacktrace read the whole debug information of each
// module and kept it. Counters: resident memory before and after the first naming and what it
// added (MiB), the first and a second naming's time (ms, the first is the iteration time).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "nimbo_test/spawned_output.hpp"

namespace {

namespace fs = std::filesystem;

fs::path bin_directory() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::optional<double> printed_number(const std::string& output, const std::string& key) {
  const auto at = output.find(key + "=[");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(output.substr(at + key.size() + 2));
}

struct Subject {
  // The start of the deliverable's file name in the build's folder (the target triple follows),
  // or "" for the host's own frames only.
  std::string library;
  std::vector<std::string> functions;
};

const Subject own_frames{};
const Subject face_plugin{"libplugin-face-fx-",
                          {"plugin_c_face_fx_09_set_env_ref", "plugin_c_face_fx_20_0_process_to_face_fx_request",
                           "plugin_g_face_fx_11_get_launch_parameter"}};
const Subject vezudu_library{"libvezudu-link-", {"PPP_InitializeModule", "PPP_GetInterface", "PPP_ShutdownModule"}};

std::optional<fs::path> library_file(const std::string& start) {
  for (const auto& entry : fs::directory_iterator(bin_directory())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(start) && name.ends_with(".so")) return entry.path();
  }
  return std::nullopt;
}

void first_naming(benchmark::State& state, const std::string& form, const Subject& subject) {
  std::vector<std::string> argv{(bin_directory() / "naming-host").string(), form};
  if (!subject.library.empty()) {
    const auto library = library_file(subject.library);
    if (!library) {
      state.SkipWithError("the deliverable is not built");
      return;
    }
    argv.push_back(library->string());
    argv.insert(argv.end(), subject.functions.begin(), subject.functions.end());
  }
  double before = 0, after = 0, second = 0;
  for (auto _ : state) {
    const auto output = nimbo_test::output_of(argv);
    const auto first_us = output ? printed_number(*output, "first_naming_us") : std::nullopt;
    if (!first_us) {
      state.SkipWithError("naming-host failed");
      return;
    }
    state.SetIterationTime(*first_us / 1e6);
    before += *printed_number(*output, "rss_before_kib") / 1024;
    after += *printed_number(*output, "rss_after_kib") / 1024;
    second += *printed_number(*output, "second_naming_us") / 1000;
  }
  const auto average = benchmark::Counter::kAvgIterations;
  state.counters["rss_before_MiB"] = benchmark::Counter(before, average);
  state.counters["rss_after_MiB"] = benchmark::Counter(after, average);
  state.counters["rss_added_MiB"] = benchmark::Counter(after - before, average);
  state.counters["second_naming_ms"] = benchmark::Counter(second, average);
}

#define NAMING_CASE(name, subject)                                                                                    \
  BENCHMARK_CAPTURE(first_naming, name##_symbol_and_line_tables, std::string("names"), subject)                      \
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);                                                 \
  BENCHMARK_CAPTURE(first_naming, name##_libbacktrace_before, std::string("libbacktrace"), subject)                  \
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)

NAMING_CASE(face_plugin_host, face_plugin);
NAMING_CASE(vezudu_library_host, vezudu_library);
NAMING_CASE(host_frames_only, own_frames);

}  // namespace
