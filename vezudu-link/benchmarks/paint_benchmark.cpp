// One paint of the painter's own work: read the newest frame from shared memory, copy it row by
// row into the image, and (white through) clear around white pixels; beside a plain memcpy of
// the same frame as the baseline, in the same run. The sequence cases paint frames that differ
// in content (and in size) one after another through one filter, as an element does.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "basic-system/frame_paint.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"
#include "nimbo_test/temporary_data_root.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_alloc_result.pb.h"

namespace {

using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;

const nimbo_test::TemporaryDataRoot data_root("vezudu-paint-benchmark", false);

const std::uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

std::int32_t parse_alloc_result(void* target, const std::uint8_t* bytes, std::size_t length) {
  return static_cast<SharedMemoryAllocResult*>(target)->ParseFromArray(bytes, static_cast<int>(length)) ? 0 : -1006;
}

// A written channel and a reader of it, as the service and one element hold them.
struct Channel {
  void* reader = nullptr;

  Channel(std::size_t width, std::size_t height, std::uint8_t fill)
      : Channel(static_cast<std::uint32_t>(width + fill), std::vector<std::uint8_t>(width * height * 4, fill), width,
                height) {}

  Channel(std::uint32_t stream_index, const std::vector<std::uint8_t>& frame, std::size_t width, std::size_t height) {
    using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::into_proto_memory_ident;
    using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::ProtoSharedMemoryIdent;
    void* manager = shared_memory_export_70_alloc_memory_writer_manager();
    const std::string ident =
        into_proto_memory_ident(ProtoSharedMemoryIdent::TencentCamera, stream_index).SerializeAsString();
    SharedMemoryAllocResult allocated;
    shared_memory_export_71_memory_writer_manager_insert(manager, bytes_of(ident), ident.size(), &allocated,
                                                         parse_alloc_result);
    shared_memory_export_74_memory_writer_manager_write_data(manager, bytes_of(ident), ident.size(), frame.data(),
                                                             width, height, 4, 1);
    const std::string info = *nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip::from_byte_to_string_url_safe(
        allocated.new_reader_necessary_info().SerializeAsString());
    reader = shared_memory_export_60_alloc_memory_channel_reader(bytes_of(info), info.size());
  }
};

struct PaintTarget {
  std::vector<std::uint8_t> image;
  std::size_t stride = 0;
  std::size_t pad = 0;
  bool white_through = false;
  photo_e::WhiteThroughFilter filter;
};

std::int32_t paint_closure(void* context, const std::uint8_t* pixels, std::size_t width, std::size_t height,
                           std::size_t) {
  auto& target = *static_cast<PaintTarget*>(context);
  // The element's image has the frame's size: a new stride with every new size.
  target.stride = width * 4 + target.pad;
  if (target.white_through) {
    target.filter.paint(pixels, width, height, target.image.data(), target.stride);
  } else {
    photo_e::copy_frame_rows(pixels, width, height, target.image.data(), target.stride);
  }
  return 0;
}

void paint(benchmark::State& state, bool white_through, std::uint8_t fill) {
  const auto width = static_cast<std::size_t>(state.range(0));
  const auto height = static_cast<std::size_t>(state.range(1));
  const auto pad = static_cast<std::size_t>(state.range(2));
  Channel channel(width, height, fill);
  PaintTarget target;
  target.pad = pad;
  target.image.assign((width * 4 + pad) * height, 0);
  target.white_through = white_through;
  for (auto _ : state) {
    if (shared_memory_export_61_memory_channel_reader_read_data(channel.reader, &target, paint_closure) != 0) {
      state.SkipWithError("no frame read");
      break;
    }
    benchmark::DoNotOptimize(target.image.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * width * height * 4));
}

struct SequenceFrame {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> pixels;
};

constexpr std::uint32_t white = 0xFFFFFFFFU;

// Dark where `white_at` says no, white elsewhere.
template <typename WhiteAt>
SequenceFrame frame_of(std::size_t width, std::size_t height, WhiteAt white_at) {
  SequenceFrame frame{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint32_t value = white_at(x, y) ? white : 0xFF203040U;
      std::memcpy(frame.pixels.data() + (y * width + x) * 4, &value, 4);
    }
  }
  return frame;
}

// Frames of one size whose white differs: all white, a white ground with dark bands, 2 % of the
// pixels white here and there, and none.
std::vector<SequenceFrame> contents_at(std::size_t width, std::size_t height) {
  std::mt19937 random(20261228);
  std::vector<bool> scattered(width * height);
  for (std::size_t at = 0; at < scattered.size(); ++at) scattered[at] = random() % 50 == 0;
  return {frame_of(width, height, [](std::size_t, std::size_t) { return true; }),
          frame_of(width, height, [](std::size_t x, std::size_t y) { return (x / 97 + y / 61) % 3 != 0; }),
          frame_of(width, height, [&](std::size_t x, std::size_t y) { return static_cast<bool>(scattered[y * width + x]); }),
          frame_of(width, height, [](std::size_t, std::size_t) { return false; })};
}

// White grounds whose size changes from frame to frame, down to the smallest that is cleared.
std::vector<SequenceFrame> sizes_changing() {
  const auto ground = [](std::size_t x, std::size_t y) { return (x / 53 + y / 37) % 4 != 0; };
  std::vector<SequenceFrame> frames;
  for (const auto& [width, height] : std::vector<std::pair<std::size_t, std::size_t>>{
           {1280, 720}, {640, 360}, {1920, 1080}, {9, 9}, {700, 19}, {1279, 721}, {13, 1000}}) {
    frames.push_back(frame_of(width, height, ground));
  }
  return frames;
}

// Paints the frames in turn, each read from its own channel, through one target and one filter.
void paint_sequence(benchmark::State& state, const std::vector<SequenceFrame>& frames, bool white_through) {
  std::vector<Channel> channels;
  PaintTarget target;
  target.pad = 64;
  std::size_t largest = 0;
  std::uint32_t stream_index = 1000;
  for (const auto& frame : frames) {
    channels.emplace_back(stream_index++, frame.pixels, frame.width, frame.height);
    largest = std::max(largest, (frame.width * 4 + target.pad) * frame.height);
  }
  target.image.assign(largest, 0);
  target.white_through = white_through;
  std::size_t turn = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::size_t at = turn++ % frames.size();
    if (shared_memory_export_61_memory_channel_reader_read_data(channels[at].reader, &target, paint_closure) != 0) {
      state.SkipWithError("no frame read");
      break;
    }
    bytes += static_cast<std::int64_t>(frames[at].pixels.size());
    benchmark::DoNotOptimize(target.image.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(bytes);
}

void BM_PaintWhiteThroughContentsChanging(benchmark::State& state) {
  paint_sequence(state, contents_at(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1))),
                 true);
}
void BM_PaintCopyContentsChanging(benchmark::State& state) {
  paint_sequence(state, contents_at(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1))),
                 false);
}
void BM_PaintWhiteThroughSizesChanging(benchmark::State& state) { paint_sequence(state, sizes_changing(), true); }

// The baseline: one memcpy of the frame.
void BM_FrameMemcpy(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0) * state.range(1) * 4);
  const std::vector<std::uint8_t> frame(bytes, 0x40);
  std::vector<std::uint8_t> image(bytes, 0);
  for (auto _ : state) {
    std::memcpy(image.data(), frame.data(), bytes);
    benchmark::DoNotOptimize(image.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_PaintCopy(benchmark::State& state) { paint(state, false, 0x40); }
// Worst case: every pixel white.
void BM_PaintWhiteThroughAllWhite(benchmark::State& state) { paint(state, true, 0xFF); }

// The rule as stated (81 writes per white pixel), for comparison.
void BM_WhiteThroughByRuleAllWhite(benchmark::State& state) {
  const auto width = static_cast<std::size_t>(state.range(0));
  const auto height = static_cast<std::size_t>(state.range(1));
  const std::vector<std::uint8_t> frame(width * height * 4, 0xFF);
  std::vector<std::uint8_t> image(frame.size(), 0);
  for (auto _ : state) {
    photo_e::white_through_by_rule(frame.data(), width, height, image.data(), width * 4);
    benchmark::DoNotOptimize(image.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_FrameMemcpy)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintCopy)->Args({1280, 720, 0})->Args({1920, 1080, 0})->Args({1920, 1080, 64})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintWhiteThroughAllWhite)->Args({1280, 720, 0})->Args({1920, 1080, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WhiteThroughByRuleAllWhite)->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintCopyContentsChanging)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintWhiteThroughContentsChanging)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintWhiteThroughSizesChanging)->Unit(benchmark::kMicrosecond);
