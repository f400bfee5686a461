// Frames through shared memory from this process to a reader process (shm-peer), beside a plain
// memcpy of the same frame: the transport's floor is one copy in and one copy out per frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_alloc_result.pb.h"
#include "support/shm_test_support.hpp"

namespace {

using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;
using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::into_proto_memory_ident;
using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::ProtoSharedMemoryIdent;

// Fixed, because the reader's arguments carry a number derived from it before the first timed
// write: 600 * 4 = 2400.
constexpr std::size_t frames_per_run = 600;

// On Linux the steady clock has one origin for all processes of the machine, so a stamp taken here
// can be compared with a reading made in another process.
std::uint64_t monotonic_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void frame_size_arguments(benchmark::internal::Benchmark* bench) {
  // Width and height in pixels; at four bytes a pixel the frames are 8294400 and 33177600 bytes
  // long.
  bench->Args({1920, 1080})->Args({3840, 2160});
}

void BM_MemcpyFrame(benchmark::State& state) {
  const std::size_t length = static_cast<std::size_t>(state.range(0) * state.range(1) * 4);
  // The constructors write to both buffers, so first-touch page faults fall outside the timed
  // loop.
  std::vector<std::uint8_t> source(length, 0x5A);
  std::vector<std::uint8_t> target(length);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), length);
    // Nothing reads the target, so without these two barriers the compiler could drop the copy and
    // the loop would time nothing.
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyFrame)->Apply(frame_size_arguments)->UseRealTime();

// The same copy into four buffers in turn, as frames go into a region's four slots: the target
// is not in the cache when the copy starts.
void BM_MemcpyFrameIntoFourBuffers(benchmark::State& state) {
  const std::size_t length = static_cast<std::size_t>(state.range(0) * state.range(1) * 4);
  std::vector<std::uint8_t> source(length, 0x5A);
  std::vector<std::vector<std::uint8_t>> targets(4, std::vector<std::uint8_t>(length));
  std::size_t next = 0;
  for (auto _ : state) {
    std::memcpy(targets[next].data(), source.data(), length);
    benchmark::DoNotOptimize(targets[next].data());
    benchmark::ClobberMemory();
    next = (next + 1) % targets.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyFrameIntoFourBuffers)->Apply(frame_size_arguments)->UseRealTime();

// Callback for the insert export, which hands the result over as serialized bytes; target is the
// message given beside the callback. Bytes that do not parse give -1006.
std::int32_t keep_alloc_result(void* target, const std::uint8_t* bytes, std::size_t length) {
  return static_cast<SharedMemoryAllocResult*>(target)->ParseFromArray(bytes, static_cast<int>(length)) ? 0 : -1006;
}

// Reads fields parted by white space: "frames=600 seconds=2.5" gives frames 600 and seconds 2.5.
// Each value must begin with a number, or std::stod throws.
std::map<std::string, double> report_of(const std::string& line) {
  std::map<std::string, double> fields;
  std::istringstream in(line);
  std::string field;
  while (in >> field) {
    const auto equals = field.find('=');
    fields[field.substr(0, equals)] = std::stod(field.substr(equals + 1));
  }
  return fields;
}

// The writer here writes frames as fast as it can; the reader process copies every frame it
// sees out of shared memory (newer frames replace older ones: a slow reader drops frames).
void BM_CrossProcessFrames(benchmark::State& state) {
  const std::size_t width = static_cast<std::size_t>(state.range(0));
  const std::size_t height = static_cast<std::size_t>(state.range(1));
  void* manager = shared_memory_export_70_alloc_memory_writer_manager();
  // These bytes name the channel in insert, write and remove alike. The string must outlive
  // ident_bytes, which points into it.
  const std::string ident = into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudCameraOne).SerializeAsString();
  const auto* ident_bytes = reinterpret_cast<const std::uint8_t*>(ident.data());
  SharedMemoryAllocResult allocated;
  shared_memory_export_71_memory_writer_manager_insert(manager, ident_bytes, ident.size(), &allocated, keep_alloc_result);
  const std::string reader_info = nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip::from_byte_to_string_url_safe(
                                      allocated.new_reader_necessary_info().SerializeAsString())
                                      .value();
  std::vector<std::uint8_t> frame(width * height * 4, 0x5A);
  // The stamp is taken before the export runs, so a latency measured from it includes the copy
  // into shared memory. It overwrites the first eight bytes of the frame.
  const auto write = [&] {
    const std::uint64_t now = monotonic_ns();
    std::memcpy(frame.data(), &now, sizeof now);
    return shared_memory_export_74_memory_writer_manager_write_data(manager, ident_bytes, ident.size(), frame.data(),
                                                                    width, height, 4, 0);
  };
  write();  // the region exists and is published before the reader starts
  shm_test::PeerProcess reader({"bench-read", reader_info, std::to_string(frames_per_run * 4), "60000"});
  // Waiting here keeps the reader's start-up out of the timed loop.
  if (reader.read_value("open=", std::chrono::seconds(10)) != "ok") {
    state.SkipWithError("reader did not open the channel");
    return;
  }
  std::int64_t failed = 0;
  for (auto _ : state) {
    // A failed write is counted and the run goes on; the total is shown as failed_writes.
    if (write() != 0) ++failed;
  }
  const auto report = reader.read_value("frames=", std::chrono::seconds(60));
  if (!report) {
    state.SkipWithError("reader gave no report");
    return;
  }
  // read_value returns what follows its prefix, so the prefix is put back for the first field to
  // parse like the others.
  auto fields = report_of("frames=" + *report);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["writer_frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // A field missing from the report reads as 0 through operator[], and the test then avoids a
  // division by zero. The rate uses the reader's own seconds, not the writer's time.
  state.counters["reader_frames_per_second"] = fields["seconds"] > 0 ? fields["frames"] / fields["seconds"] : 0;
  state.counters["reader_frames"] = fields["frames"];
  state.counters["latency_us_mean"] = fields["latency_us_mean"];
  state.counters["latency_us_p50"] = fields["latency_us_p50"];
  state.counters["latency_us_p99"] = fields["latency_us_p99"];
  state.counters["failed_writes"] = static_cast<double>(failed);
  // Done only after the report, so that the channel stays while the reader works.
  shared_memory_export_73_memory_writer_manager_remove(manager, ident_bytes, ident.size());
}
// A fixed count keeps the library from calling the function repeatedly to find a fitting one, with
// each call starting a new reader process.
BENCHMARK(BM_CrossProcessFrames)->Apply(frame_size_arguments)->Iterations(frames_per_run)->UseRealTime();

}  // namespace
