// The loader's answer for a plugin on every frame, from several capture threads at once: for an
// absent plugin (its failure record) beside a loaded one (the cache), the same way.

#include <benchmark/benchmark.h>

#include <string>

#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_tool/plugin_library.hpp"
#include "support/shm_test_support.hpp"

namespace {

using nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_tool::PluginLibrary;

void lookups(benchmark::State& state, const std::string& name) {
  bool expected = PluginLibrary::once_cell_library(name).has_value();
  for (auto _ : state) {
    auto answer = PluginLibrary::once_cell_library(name);
    if (answer.has_value() != expected) state.SkipWithError("the answer changed");
    benchmark::DoNotOptimize(answer);
  }
}

void BM_LookupOfALoadedPlugin(benchmark::State& state) {
  lookups(state, "plugin-event-loop-" NIMBO_TARGET_TRIPLE);
}
BENCHMARK(BM_LookupOfALoadedPlugin)->ThreadRange(1, 8);

void BM_LookupOfAnAbsentPlugin(benchmark::State& state) {
  lookups(state, "plugin-face-fx-absent-" NIMBO_TARGET_TRIPLE);
}
BENCHMARK(BM_LookupOfAnAbsentPlugin)->ThreadRange(1, 8);

}  // namespace
