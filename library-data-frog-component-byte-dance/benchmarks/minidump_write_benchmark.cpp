// The crashed process's own dump: how long the writer takes and how large the dump is.
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "nimbo_shared_byte_dance/crash_minidump/minidump_writer.hpp"

namespace {

using namespace nimbo_shared_byte_dance::crash_minidump;

// Mapped on the first call and reused by each iteration, so pages already touched need not be
// faulted in again.
std::uint8_t* dump_arena() {
  static auto* arena = static_cast<std::uint8_t*>(
      mmap(nullptr, dump_arena_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  return arena;
}

void BM_WriteOwnDump(benchmark::State& state) {
  ucontext_t context{};
  // The registers are captured once, here, so each dump describes the thread as it stood before
  // the loop.
  getcontext(&context);
  const ThreadRegisters thread{static_cast<std::uint32_t>(gettid()), context_from_ucontext(context, context.uc_mcontext.fpregs)};
  // The input is given a span over the local thread record, which therefore has to stay in scope
  // until the loop ends.
  const DumpInput input = DumpInput::of_crash(getpid(), {&thread, 1}, 11, 1, 0);
  std::size_t size = 0;
  for (auto _ : state) {
    const DumpOutcome outcome = write_minidump(input, {dump_arena(), dump_arena_size});
    if (outcome.error != nullptr) state.SkipWithError(outcome.error);
    size = outcome.size;
    benchmark::DoNotOptimize(size);
  }
  state.counters["dump_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_WriteOwnDump)->Unit(benchmark::kMillisecond);

}  // namespace
