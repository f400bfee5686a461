// shm-peer: the other process of the shared-memory tests.
//
//   shm-peer read <reader_info> <frames> <timeout_ms>
//       Opens the channel through the reader exports and reads until it has seen <frames>
//       different frames (or the time is up); checks every frame's pattern.
//       Prints "open=ok", then "frames=<n> torn=<n> reads=<n> sizes=<WxH,...> last=<counter>".
//   shm-peer bench-read <reader_info> <frames> <timeout_ms>
//       Copies each new frame out as fast as it can until it has copied <frames> frames, or no
//       new frame has come for a second; frame counters are write times on the monotonic clock.
//       Prints "frames=<n> seconds=<s> latency_us_mean=<x> latency_us_p50=<x> latency_us_p99=<x>".
//   shm-peer write <ident> <sizes> <count> <interval_us> [--record-dir <dir>] [--terminate-cleanup]
//                  [--terminate-stuck at-signal|past-grace] [--crash-taken <fifo>]
//       Owns a writer manager, allocates the stream of <ident> (hexadecimal ProtoSharedMemoryIdent),
//       prints "reader_info=<hex>" and "names=<name,...>", then writes <count> frames (0: until
//       ended), cycling through <sizes> ("640x480,1280x720"), one size per 10 frames.
//       Prints "written=<n>" at the end. --terminate-stuck installs the termination clean-up with
//       that step never returning (it prints "stuck=<step>" first). --crash-taken <fifo> installs
//       it with no grace and no limit past it, then, once the regions are made, takes a crash as the
//       crash handler does (prints "crash=taken"), whose path ends the process by SIGSEGV once a
//       line comes through the FIFO.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/crash_in_progress.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/shared_memory_name_record.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_alloc_result.pb.h"
#include "support/shm_test_support.hpp"

namespace {

using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;
using nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited;
using nimbo_shared_frog::nimbo_frog_native::shared_memory::SharedMemoryNameRecord;
using nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip;
using Clock = std::chrono::steady_clock;

std::uint64_t monotonic_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// Report lines go through the log thread, the one writer of standard output: written beside it,
// a line longer than the pipe's atomic size could be split by the set-up reports it writes.
void say(const std::string& line) { crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::log_message_to_console_kept(line); }

struct ReadTally {
  std::set<std::uint64_t> counters;
  std::set<std::string> sizes;
  std::uint64_t torn = 0;
  std::uint64_t reads = 0;
  std::uint64_t last = 0;
};

std::int32_t check_read(void* context, const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t) {
  auto& tally = *static_cast<ReadTally*>(context);
  ++tally.reads;
  tally.sizes.insert(std::to_string(width) + "x" + std::to_string(height));
  const auto counter = shm_test::check_frame(pixels, width * height * 4);
  if (!counter) {
    ++tally.torn;
    return 0;
  }
  tally.counters.insert(*counter);
  tally.last = *counter;
  return 0;
}

struct BenchTally {
  std::vector<std::uint8_t> copy;
  std::uint64_t last = 0;
  std::vector<double> latencies_us;
};

std::int32_t copy_read(void* context, const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t) {
  auto& tally = *static_cast<BenchTally*>(context);
  const std::size_t length = width * height * 4;
  std::uint64_t written_at = 0;
  std::memcpy(&written_at, pixels, sizeof written_at);
  if (written_at == tally.last) return 0;
  tally.copy.resize(length);
  std::memcpy(tally.copy.data(), pixels, length);
  tally.last = written_at;
  tally.latencies_us.push_back(static_cast<double>(monotonic_ns() - written_at) / 1000.0);
  return 0;
}

void* open_reader(const std::string& reader_info) {
  void* reader = shared_memory_export_60_alloc_memory_channel_reader(
      reinterpret_cast<const std::uint8_t*>(reader_info.data()), reader_info.size());
  say(reader != nullptr ? "open=ok" : "open=failed");
  return reader;
}

template <typename Tally, typename Done>
void read_until(void* reader, Tally& tally, ReadDataClosure callback, std::chrono::milliseconds limit, Done&& done) {
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) {
    if (shared_memory_export_61_memory_channel_reader_read_data(reader, &tally, callback) != 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

int run_read(const std::string& reader_info, std::size_t frames, std::chrono::milliseconds limit) {
  void* reader = open_reader(reader_info);
  if (reader == nullptr) return 3;
  ReadTally tally;
  read_until(reader, tally, check_read, limit, [&] { return tally.counters.size() >= frames; });
  std::string sizes;
  for (const auto& size : tally.sizes) sizes += (sizes.empty() ? "" : ",") + size;
  say("frames=" + std::to_string(tally.counters.size()) + " torn=" + std::to_string(tally.torn) +
      " reads=" + std::to_string(tally.reads) + " sizes=" + sizes + " last=" + std::to_string(tally.last));
  shared_memory_export_62_release_memory_channel_reader(reader);
  return 0;
}

int run_bench_read(const std::string& reader_info, std::size_t frames, std::chrono::milliseconds limit) {
  void* reader = open_reader(reader_info);
  if (reader == nullptr) return 3;
  BenchTally tally;
  tally.latencies_us.reserve(frames);
  // The first frame read may be old: time from the second one on.
  read_until(reader, tally, copy_read, limit, [&] { return !tally.latencies_us.empty(); });
  tally.latencies_us.clear();
  const auto start = Clock::now();
  auto last_frame_at = Clock::now();
  std::size_t copied = 0;
  read_until(reader, tally, copy_read, limit, [&] {
    if (tally.latencies_us.size() != copied) {
      copied = tally.latencies_us.size();
      last_frame_at = Clock::now();
    }
    return copied >= frames || Clock::now() - last_frame_at > std::chrono::seconds(1);
  });
  const double seconds = std::chrono::duration<double>(last_frame_at - start).count();
  auto sorted = tally.latencies_us;
  std::sort(sorted.begin(), sorted.end());
  const auto at = [&](double share) { return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(share * (sorted.size() - 1))]; };
  double mean = 0;
  for (double latency : sorted) mean += latency / static_cast<double>(sorted.size());
  std::ostringstream out;
  out << "frames=" << sorted.size() << " seconds=" << seconds << " latency_us_mean=" << mean
      << " latency_us_p50=" << at(0.5) << " latency_us_p99=" << at(0.99);
  say(out.str());
  shared_memory_export_62_release_memory_channel_reader(reader);
  return 0;
}

std::int32_t keep_alloc_result(void* target, const std::uint8_t* bytes, std::size_t length) {
  return static_cast<SharedMemoryAllocResult*>(target)->ParseFromArray(bytes, static_cast<int>(length)) ? 0 : -1006;
}

std::vector<std::pair<std::size_t, std::size_t>> parse_sizes(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> sizes;
  std::stringstream in(text);
  std::string one;
  while (std::getline(in, one, ',')) {
    const auto cross = one.find('x');
    sizes.emplace_back(std::stoul(one.substr(0, cross)), std::stoul(one.substr(cross + 1)));
  }
  return sizes;
}

// A termination step that never returns, as one whose logger is stuck.
[[noreturn]] void stay_stuck(const char* step) {
  say(std::string("stuck=") + step);
  while (true) pause();
}

// A crash being handled: it owns the process's end, which comes when the FIFO says so.
void take_a_crash(const std::string& fifo) {
  crossed_shared_zoviviroz::crossed_system_run_time::mark_crash_in_progress();
  say("crash=taken");
  std::thread([fifo] {
    std::ifstream released(fifo);
    std::string ignored;
    std::getline(released, ignored);
    raise(SIGSEGV);
  }).detach();
}

SharedMemoryNameRecord::TerminationSteps stuck_steps(const std::string& step) {
  if (step == "at-signal") return {.at_signal = [] { stay_stuck("at-signal"); }};
  return {.past_grace = [] { stay_stuck("past-grace"); }};
}

int run_write(const std::vector<std::string>& args) {
  const auto ident = StringByteShip::from_string_url_safe_to_byte(args[0]);
  if (!ident) return 2;
  const auto sizes = parse_sizes(args[1]);
  const std::uint64_t count = std::stoull(args[2]);
  const auto interval = std::chrono::microseconds(std::stoull(args[3]));
  std::string crash_fifo;
  for (std::size_t at = 4; at < args.size(); ++at) {
    if (args[at] == "--record-dir" && at + 1 < args.size()) {
      if (!SharedMemoryNameRecord::keep_record_in_directory(args[++at])) return 2;
    } else if (args[at] == "--terminate-cleanup") {
      if (!SharedMemoryNameRecord::install_termination_cleanup({.past_grace = &SharedMemoryShared61ErrorLimited::flush_pending_summaries})) return 2;
    } else if (args[at] == "--terminate-stuck" && at + 1 < args.size()) {
      if (!SharedMemoryNameRecord::install_termination_cleanup(stuck_steps(args[++at]))) return 2;
    } else if (args[at] == "--crash-taken" && at + 1 < args.size()) {
      crash_fifo = args[++at];
      if (!SharedMemoryNameRecord::install_termination_cleanup(
              {.past_grace = &SharedMemoryShared61ErrorLimited::flush_pending_summaries, .past_grace_limit = std::chrono::milliseconds(0)})) {
        return 2;
      }
    }
  }
  void* manager = shared_memory_export_70_alloc_memory_writer_manager();
  SharedMemoryAllocResult result;
  if (shared_memory_export_71_memory_writer_manager_insert(manager, ident->data(), ident->size(), &result,
                                                           keep_alloc_result) != 0) {
    return 4;
  }
  say("reader_info=" + StringByteShip::from_byte_to_string_url_safe(result.new_reader_necessary_info().SerializeAsString()).value());
  std::vector<std::uint8_t> frame;
  std::uint64_t written = 0;
  bool named = false;
  for (std::uint64_t index = 0; count == 0 || index < count; ++index) {
    const auto [width, height] = sizes[(index / 10) % sizes.size()];
    frame.resize(width * height * 4);
    shm_test::fill_frame(frame.data(), frame.size(), monotonic_ns());
    if (shared_memory_export_74_memory_writer_manager_write_data(manager, ident->data(), ident->size(), frame.data(),
                                                                 width, height, 4, 0) == 0) {
      ++written;
    }
    if (!named) {
      std::string names;
      for (const auto& name : SharedMemoryNameRecord::created_names()) names += (names.empty() ? "" : ",") + name;
      say("names=" + names);
      named = true;
      if (!crash_fifo.empty()) take_a_crash(crash_fifo);
    }
    if (interval.count() > 0) std::this_thread::sleep_for(interval);
  }
  say("written=" + std::to_string(written));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Records go to the log file only: standard output carries the report lines.
  crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder().build_with_level_filter(
      crossed_shared_zoviviroz::crossed_system_log::LevelFilter::Info);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 4 && args[0] == "read") {
    return run_read(args[1], std::stoul(args[2]), std::chrono::milliseconds(std::stoul(args[3])));
  }
  if (args.size() >= 4 && args[0] == "bench-read") {
    return run_bench_read(args[1], std::stoul(args[2]), std::chrono::milliseconds(std::stoul(args[3])));
  }
  if (args.size() >= 5 && args[0] == "write") return run_write({args.begin() + 1, args.end()});
  std::cerr << "usage: shm-peer read|bench-read|write ...\n";
  return 1;
}
