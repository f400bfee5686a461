#include <benchmark/benchmark.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_run_time;

asio::awaitable<CrateResult<int>> answer(int value) { co_return value; }

asio::awaitable<CrateVoid> signal_done(OneshotSender<int> sender) {
  (void)std::move(sender).send(1);
  co_return CrateVoid{};
}

// An unrecorded task started and joined from a thread outside the runtime.
void spawn_and_join(benchmark::State& state) {
  auto record = ref_base_run_time_10();
  for (auto _ : state) {
    auto handle = record->spawn_unrecorded(answer(1));
    auto joined = handle->blocking_join();
    benchmark::DoNotOptimize(joined);
  }
}
BENCHMARK(spawn_and_join);

// A recorded business task: recording, start, end and removal of its record.
void spawn_recorded(benchmark::State& state) {
  auto record = ref_base_run_time_10();
  for (auto _ : state) {
    auto [sender, receiver] = oneshot_channel<int>();
    auto spawned = record->spawn_10_priority(ConstTaskInfo::task_send_business(), signal_done(std::move(sender)));
    auto received = receiver.blocking_recv();
    benchmark::DoNotOptimize(spawned);
    benchmark::DoNotOptimize(received);
  }
}
BENCHMARK(spawn_recorded);

// One round trip through the blocking bridge with a future that completes at once.
void bridge_round_trip(benchmark::State& state) {
  for (auto _ : state) {
    auto result = block_on(answer(2));
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(bridge_round_trip);

// A bridge call from inside a task on a worker, which brings a stand-in thread.
void bridge_on_worker(benchmark::State& state) {
  auto record = ref_base_run_time_10();
  for (auto _ : state) {
    auto handle = record->spawn_unrecorded([]() -> asio::awaitable<CrateResult<int>> { co_return block_on(answer(3)); }());
    auto joined = handle->blocking_join();
    benchmark::DoNotOptimize(joined);
  }
}
BENCHMARK(bridge_on_worker);

}  // namespace
