/*
 * Times the making of the example word table and, separately, the step that turns a finished table
 * into paint information. The second benchmark makes its table before the loop, so that work stays
 * out of its result.
 */
#include <benchmark/benchmark.h>

#include "crossed_shared_elephant/crossed_business/word_puzzle/word_table.hpp"
#include "crossed_shared_elephant/crossed_business/word_puzzle/word_table_paint.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"

namespace {

using namespace crossed_shared_elephant::crossed_business::word_puzzle;

void BM_ExampleWordTable(benchmark::State& state) {
  // Failed attempts log at Error; keep the logging out of the measured work.
  crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::check_log_init();
  // Nothing here sets the level back, so it stays Off for whatever runs later in this process.
  crossed_shared_zoviviroz::crossed_system_log::LogFacade::set_max_level(
      crossed_shared_zoviviroz::crossed_system_log::LevelFilter::Off);
  for (auto _ : state) {
    auto table = WordTable::example_word_table_console();
    benchmark::DoNotOptimize(table);
  }
}

void BM_PaintInfo(benchmark::State& state) {
  // One table serves all iterations, as painting is repeated on the same input.
  auto table = WordTable::example_word_table_console().value();
  for (auto _ : state) {
    auto paint = to_paint_info(table);
    benchmark::DoNotOptimize(paint);
  }
}

BENCHMARK(BM_ExampleWordTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintInfo)->Unit(benchmark::kMicrosecond);

}  // namespace
