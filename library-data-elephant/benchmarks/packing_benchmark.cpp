/*
 * Times the rectangle packing search on equal and on random boxes under several bounds on its
 * effort. The boxes are made before the timed loop, while run_search sets up a new search state in
 * each iteration, because solving uses the old one up. Beside the time it reports how far the
 * search went and how loose its best answer is, so speed can be weighed against quality.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/rectangle_question.hpp"

namespace {

namespace packing = crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct;

std::vector<packing::RectangleBox> equal_boxes(std::size_t count) {
  std::vector<packing::RectangleBox> boxes;
  for (std::uint64_t id = 0; id < count; ++id) {
    boxes.emplace_back(packing::PointU64{330, 250}, packing::RectangleExtraInfo::from_id(id));
  }
  return boxes;
}

std::vector<packing::RectangleBox> random_boxes(std::size_t count) {
  std::mt19937_64 random(11);
  std::uniform_int_distribution<std::uint64_t> width(10, 400);
  std::uniform_int_distribution<std::uint64_t> height(10, 300);
  std::vector<packing::RectangleBox> boxes;
  for (std::uint64_t id = 0; id < count; ++id) {
    // The braces fix the order of evaluation, width before height. With the fixed seed this makes
    // the 48 boxes the same as the first 48 of the 64.
    boxes.emplace_back(packing::PointU64{width(random), height(random)}, packing::RectangleExtraInfo::from_id(id));
  }
  return boxes;
}

// The search loop itself, on the calling thread; range(0) is the bound on expanded states
// (0: none).
void run_search(benchmark::State& state, const std::vector<packing::RectangleBox>& boxes) {
  // Without a bound the limit becomes the largest 64-bit number, a count no search reaches in
  // practice.
  const std::uint64_t bound = state.range(0) == 0 ? std::numeric_limits<std::uint64_t>::max()
                                                  : static_cast<std::uint64_t>(state.range(0));
  std::uint64_t expanded = 0;
  std::uint64_t open = 0;
  std::uint64_t looseness = 0;
  for (auto _ : state) {
    packing::RectangleSearchState search;
    search.bound.max_expanded_states = bound;
    search.question_set.insert(packing::RectangleQuestion::from_rectangle_box(boxes));
    auto solved = packing::RectangleQuestion::solve_inner(search);
    benchmark::DoNotOptimize(solved);
    // These values are overwritten in each iteration, so the counters show the last search.
    expanded = search.expanded_states;
    open = search.question_set.size();
    // Needs at least one answer to exist when solve_inner returns, even under the smallest bound
    // of 100.
    looseness = search.answers.best_answer()->state_score.used_rectangle_rate_box;
  }
  state.counters["expanded"] = static_cast<double>(expanded);
  state.counters["open"] = static_cast<double>(open);
  state.counters["looseness"] = static_cast<double>(looseness);
}

void BM_PackingSearch64Equal(benchmark::State& state) { run_search(state, equal_boxes(64)); }
void BM_PackingSearch64Random(benchmark::State& state) { run_search(state, random_boxes(64)); }
void BM_PackingSearch48Random(benchmark::State& state) { run_search(state, random_boxes(48)); }

BENCHMARK(BM_PackingSearch64Equal)->Arg(100)->Arg(500)->Arg(2000)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackingSearch64Random)->Arg(100)->Arg(500)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackingSearch48Random)->Arg(100)->Arg(500)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
