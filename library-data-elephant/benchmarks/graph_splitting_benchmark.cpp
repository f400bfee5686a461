/*
 * Times GraphSplittingImageGrayed::search_region against a plain union-find on the same flag
 * pictures. Both benchmarks take picture kind and width from the arguments set in pictures(),
 * build the flags before the timed loop and report time per pixel, so results can be compared
 * across methods and sizes.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crossed_shared_elephant/crossed_business/graph_splitting/splitting_struct.hpp"

namespace {

using namespace crossed_shared_elephant::crossed_business::graph_splitting;
using U64 = std::uint64_t;

// The benchmark's picture argument is cast straight to this type, so the order here must match the
// numbers listed at pictures().
enum class Picture { Noise, White, Checkerboard };

FlagMatrix flags_of(Picture picture, U64 width, U64 height) {
  std::vector<std::uint8_t> flags(width * height);
  // The fixed seed gives both benchmarks the same noise at a given size.
  std::mt19937_64 draw(42);
  for (U64 y = 0; y < height; ++y) {
    for (U64 x = 0; x < width; ++x) {
      std::uint8_t& flag = flags[y * width + x];
      switch (picture) {
        case Picture::Noise: flag = draw() & 1U; break;
        case Picture::White: flag = 1; break;
        // The baseline joins only side neighbours, so here each set cell is a region of its own:
        // 1036800 regions at 1920 by 1080.
        case Picture::Checkerboard: flag = (x + y) % 2 == 0 ? 1 : 0; break;
      }
    }
  }
  return FlagMatrix{height, width, std::move(flags)};
}

// The same outputs by two-pass union-find: ids by first appearance in raster order, the visit
// matrix, each region's points and its mask.
struct BaselineRegion {
  // The minimums start at the largest value and the maximums at 0, so the first point sets all
  // four.
  U64 min_x = UINT64_MAX, min_y = UINT64_MAX, max_x = 0, max_y = 0;
  std::vector<U64> points;
  std::vector<std::uint8_t> mask;
};

// Each cell stepped on is pointed at its grandparent on the way up, which shortens later walks to
// the same root.
U64 find_root(std::vector<U64>& parent, U64 at) {
  while (parent[at] != at) at = parent[at] = parent[parent[at]];
  return at;
}

std::vector<BaselineRegion> union_find_regions(const FlagMatrix& flags, std::vector<U64>& visit) {
  const U64 width = flags.size_column;
  const U64 count = flags.element_vec.size();
  const auto& cells = flags.element_vec;
  std::vector<U64> parent(count);
  for (U64 at = 0; at < count; ++at) {
    parent[at] = at;
    if (!cells[at]) continue;
    const U64 x = at % width;
    // The cell is still its own root here, so it simply goes under its left neighbour's root. The
    // test of x keeps the last cell of the row above from counting as a left neighbour.
    if (x > 0 && cells[at - 1]) parent[find_root(parent, at)] = find_root(parent, at - 1);
    if (at >= width && cells[at - width]) {
      const U64 mine = find_root(parent, at);
      const U64 up = find_root(parent, at - width);
      // The larger root goes under the smaller, so a root is the region's first cell in raster
      // order and links cannot form a circle. With the rows 1 0 1 and 1 1 1, cell 5 has root 0
      // from its left and root 2 from above, so parent[2] becomes 0 and the two arms join.
      if (mine != up) parent[std::max(mine, up)] = std::min(mine, up);
    }
  }
  // In both arrays 0 means none, background here and no id yet in id_of_root, so ids start at 1
  // and a region sits at index id - 1.
  visit.assign(count, 0);
  std::vector<U64> id_of_root(count, 0);
  std::vector<BaselineRegion> regions;
  for (U64 at = 0; at < count; ++at) {
    if (!cells[at]) continue;
    U64& id = id_of_root[find_root(parent, at)];
    if (id == 0) {
      regions.emplace_back();
      id = regions.size();
    }
    visit[at] = id;
    BaselineRegion& region = regions[id - 1];
    const U64 x = at % width;
    const U64 y = at / width;
    region.points.push_back(at);
    region.min_x = std::min(region.min_x, x);
    region.max_x = std::max(region.max_x, x);
    region.min_y = std::min(region.min_y, y);
    region.max_y = std::max(region.max_y, y);
  }
  // The masks need the finished boxes, so they are filled only after all points are known.
  for (auto& region : regions) {
    const U64 box_width = region.max_x - region.min_x + 1;
    region.mask.assign(box_width * (region.max_y - region.min_y + 1), 0);
    // With a picture width of 10 and a box 4 wide starting at x 3, y 2, cell 35 lies at x 5, y 3
    // and sets mask entry (3 - 2) * 4 + 5 - 3 = 6.
    for (const U64 at : region.points) region.mask[(at / width - region.min_y) * box_width + at % width - region.min_x] = 1;
  }
  return regions;
}

void set_pixel_counters(benchmark::State& state, U64 pixels) {
  // The rate flag multiplies by the iterations and divides by the seconds, and the inversion turns
  // that into seconds per unit; the factor 1e-9 makes it nanoseconds. One pass over 2073600 pixels
  // in 0.0020736 seconds gives 1.
  state.counters["ns_per_pixel"] = benchmark::Counter(
      static_cast<double>(pixels) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RegionSearch(benchmark::State& state) {
  const auto picture = static_cast<Picture>(state.range(0));
  const U64 width = static_cast<U64>(state.range(1));
  // Keeps the picture at 16:9, so 1920 gives 1080 and 3840 gives 2160.
  const U64 height = width * 9 / 16;
  const GraphSplittingImageGrayed grayed{flags_of(picture, width, height)};
  for (auto _ : state) {
    auto result = grayed.search_region();
    benchmark::DoNotOptimize(result);
  }
  set_pixel_counters(state, width * height);
}

void BM_UnionFindBaseline(benchmark::State& state) {
  const auto picture = static_cast<Picture>(state.range(0));
  const U64 width = static_cast<U64>(state.range(1));
  const U64 height = width * 9 / 16;
  const FlagMatrix flags = flags_of(picture, width, height);
  // Kept outside the loop, so later iterations refill the same buffer instead of allocating it
  // again.
  std::vector<U64> visit;
  for (auto _ : state) {
    auto regions = union_find_regions(flags, visit);
    benchmark::DoNotOptimize(regions);
  }
  set_pixel_counters(state, width * height);
}

// Pictures: 0 noise, 1 all white, 2 checkerboard; widths 1920 (1080p) and 3840 (4K).
void pictures(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"picture", "width"});
  for (const int picture : {0, 1, 2}) {
    for (const int width : {1920, 3840}) bench->Args({picture, width});
  }
  bench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RegionSearch)->Apply(pictures);
BENCHMARK(BM_UnionFindBaseline)->Apply(pictures);

}  // namespace
