// Archive and gzip of a log folder of JSON records, beside `tar -cf - DIR | gzip -9` in the same run.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "nimbo_shared_byte_dance/crash_report/directory_compress.hpp"
#include "nimbo_test/temporary_data_root.hpp"

namespace {

using nimbo_shared_byte_dance::crash_report::DirectoryCompress;
using nimbo_shared_byte_dance::crash_report::TarMethod;
namespace fs = std::filesystem;

// The total is checked before each record, so the folder ends at or just past 100 MiB. With 8 MiB
// per file that makes thirteen files, the last about half full. Both benchmarks report throughput
// against this nominal size.
constexpr std::uint64_t folder_bytes = 100ULL << 20;
constexpr std::uint64_t file_bytes = 8ULL << 20;

// Log records as the logger writes them: a pretty JSON header and a message, with varying ids.
struct LogFolder {
  // Must stay the first member, because the initialisers of logs and out read it.
  std::string root = nimbo_test::make_temporary_directory("archive-bench");
  std::string logs = root + "/log";
  std::string out = root + "/out";

  LogFolder() {
    fs::create_directories(logs);
    fs::create_directories(out);
    // The fixed seed repeats the same records on each run of the same build, so timings and
    // compressed sizes can be compared between runs.
    std::mt19937_64 random(7);
    std::uint64_t written = 0;
    for (int file = 0; written < folder_bytes; ++file) {
      std::ofstream log(fmt::format("{}/exec-service.{}.log.2024-05-06.txt", logs, 1000 + file));
      for (std::uint64_t in_file = 0; in_file < file_bytes && written < folder_bytes;) {
        const std::string record = fmt::format(
            "{{\n    \"time\": \"2024-05-06T07:{:02}:{:02}.{:06}+0800\",\n    \"file\": \"frog/src/common/hub_{}.cpp:{}\",\n"
            "    \"proc\": \"{}\",\n    \"rank\": \"INFO\"\n}}\nclient {:016x} sent {} bytes in {} us, queue {}\n\n",
            random() % 60, random() % 60, random() % 1000000, random() % 40, random() % 900, 1000 + file, random(),
            random() % 100000, random() % 5000, random() % 64);
        log << record;
        in_file += record.size();
        written += record.size();
      }
    }
  }
  ~LogFolder() { fs::remove_all(root); }
};

// The folder is built on the first call, shared by both benchmarks and deleted at program exit.
// Both call this before their timing loop, so the writing is not measured.
const LogFolder& folder() {
  static const LogFolder made;
  return made;
}

void archive_and_gzip(benchmark::State& state) {
  const auto& data = folder();
  const auto job = DirectoryCompress::from_directory_path(data.logs, "crash-info bench", TarMethod::whole_directory(), data.out);
  for (auto _ : state) {
    auto gz = job.gz_file_output_file_path_and_content();
    if (!gz) state.SkipWithError(gz.error().to_string().c_str());
    benchmark::DoNotOptimize(gz);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * folder_bytes));
}

void tar_pipe_gzip_reference(benchmark::State& state) {
  const auto& data = folder();
  // Changing into the root first makes the archive's entries start with log/ instead of the full
  // temporary path. Each iteration overwrites the same output file.
  const std::string command = fmt::format("cd '{}' && tar -cf - log | gzip -9 > '{}/reference.tar.gz'", data.root, data.out);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("tar | gzip failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * folder_bytes));
}

// Wall time is used because the reference does its work in child processes, whose CPU time is not
// counted as this process's own.
BENCHMARK(archive_and_gzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(tar_pipe_gzip_reference)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
