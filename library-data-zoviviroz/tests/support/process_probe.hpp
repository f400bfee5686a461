#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimbo_test {

// Scenarios that need a fresh process (once-per-process state): the test program starts itself
// again with the scenario's name in its environment, and the scenario runs before any test.
//
//   NIMBO_PROBE_SCENARIO(decides_root) { ...; return 0; }
//   auto result = run_probe("decides_root", {.args = {"--rooting-directory=/x"}});
#define NIMBO_PROBE_SCENARIO(name)                                                         \
  static int nimbo_probe_##name();                                                          \
  static const bool nimbo_probe_registered_##name = ::nimbo_test::register_probe(#name, nimbo_probe_##name); \
  static int nimbo_probe_##name()

bool register_probe(const std::string& name, std::function<int()> scenario);

struct ProbeOptions {
  // Extra command-line arguments.
  std::vector<std::string> args{};
  // Variables to set (a value) or to remove (nullopt); the rest of the environment is kept.
  std::map<std::string, std::optional<std::string>> env{};
};

struct ProbeResult {
  int exit_code = -1;
  // Standard output and standard error, interleaved as written.
  std::string output;
};

// Runs the scenario in a new process of this program and waits for it (killed after 60 s).
ProbeResult run_probe(const std::string& scenario, const ProbeOptions& options = {});

// Options whose data root (CRISP_DATA_ROOT) is `root` and whose HOME lies inside it.
ProbeOptions rooted_at(const std::string& root, std::vector<std::string> args = {});

// The value a scenario printed as "key=[value]" on a line, or "<absent>".
std::string printed(const std::string& output, const std::string& key);

// Every regular file below the directory, as paths relative to it.
std::vector<std::string> files_below(const std::string& directory);

}  // namespace nimbo_test
