/*
 * Builds the runtime record and takes it apart again at the end of the process. wait_on_future
 * spawns base_wait_on_10 on the runtime itself and blocks on a channel; that coroutine collects
 * the tasks, swaps the runtime out of the record and sends it back. The runtime is thus destroyed
 * on the waiting thread and not on one of its own workers. The record's lock ties this together:
 * users hold it for reading while they use the runtime, so the swap has to wait for them.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {
namespace {

using crossed_system_trait::TraitItemLockStd;

constexpr std::size_t thread_prefix_size = 4;

// The deliverable's thread-name counter: every thread its runtimes start takes the next number.
std::atomic<std::uint64_t> g_thread_counter{0};

CrateError taken_error() {
  return CrateError::located("run time already taken: " + crossed_system_smooth::CrossedTimeString::time_stamp_with_random_string());
}

// The record's write lock, waited for no longer than one phase of the final wait: a bridge call
// that never returns keeps its read lock for good.
asio::awaitable<CrateResult<std::optional<crossed_system_trait::WriteGuardStd<RunTimeSlot>>>> write_lock_within_limit(
    crossed_system_trait::RwLockStd<RunTimeSlot>& slot) {
  constexpr auto retry_pause = std::chrono::milliseconds(5);
  const auto limit = ConstTaskCenter::final_wait_limit();
  // The cap of 365 days keeps the addition from overflowing the clock: a limit of 30 seconds
  // passes unchanged, while microseconds::max() becomes 8760 hours.
  const auto deadline = std::chrono::steady_clock::now() + std::min<std::chrono::microseconds>(limit, std::chrono::hours(24 * 365));
  while (true) {
    auto guard = TraitItemLockStd::try_write_lock_result(slot);
    // Both a lock error and an acquired guard end the loop here; only an empty optional, the lock
    // being held elsewhere, leads to another try. The deadline is checked after the try, so even a
    // limit of zero gets one attempt.
    if (!guard || *guard) co_return std::move(guard);
    if (std::chrono::steady_clock::now() >= deadline) break;
    co_await crossed_system_smooth::CrossedAsyncSleep::from_duration(retry_pause);
  }
  auto error = CrateError::located("final wait gave up after " + std::to_string(limit.count() / 1'000'000) +
                                   " sec(s) on the run time: a bridge call still holds it; the run time is left running");
  log_error_text(error.to_string());
  co_return std::unexpected(std::move(error));
}

}  // namespace

std::shared_ptr<BaseRunTime10> BaseRunTime10::build(RunTimeBuildOptions options) {
  const std::string prefix = crossed_system_smooth::CrossedTimeString::random_string_with_size(thread_prefix_size);
  auto built = RunTime::build(prefix, g_thread_counter, std::move(options));
  // A failed build still yields a record, so callers meet the build error on their first use of it
  // and not here.
  if (!built) return std::make_shared<BaseRunTime10>(RunTimeSlot{std::move(built.error())});
  return std::make_shared<BaseRunTime10>(RunTimeSlot{std::move(*built)});
}

ArcRunTime init_base_run_time_10() { return BaseRunTime10::build(); }

ArcRunTime ref_base_run_time_10() {
  // Never destroyed: the workers must outlive every static destructor that might still use them.
  static ArcRunTime* const cell = new ArcRunTime(init_base_run_time_10());
  return *cell;
}

void BaseRunTime10::log_spawn_error(const CrateError& error) { log_error_text(error.to_string()); }

CrateResult<RunTime::Executor> BaseRunTime10::executor() {
  return with_run_time([](RunTime& runtime) -> CrateResult<RunTime::Executor> { return runtime.executor(); });
}

CrateResult<RunTime::Executor> BaseRunTime10::lane_executor() {
  return with_run_time([](RunTime& runtime) { return runtime.lane_executor(); });
}

CrateVoid BaseRunTime10::wait_on_future() {
  // Checked before anything starts: this thread is about to block and then destroy the runtime,
  // which a worker cannot do to itself, and a bridge call further up the stack would keep the read
  // lock that the swap waits for.
  if (RunTime::of_this_thread() != nullptr || bridge_depth_of_this_thread() != 0) {
    return std::unexpected(CrateError::located("wait_on_future error: called on the runtime or inside the blocking bridge"));
  }
  auto [sender, receiver] = unbounded_channel<RunTimeBox>();
  auto final_wait = base_wait_on_10(std::move(sender));
  // The read lock lasts only for this spawn. Held across the receive below, it would keep
  // base_wait_on_10 from ever getting the write lock.
  auto started = with_run_time([&](RunTime& runtime) -> CrateVoid {
    runtime.spawn(std::move(final_wait));
    return {};
  });
  if (!started) return started;
  auto received = receiver.blocking_recv();
  if (!received) {
    auto error = CrateError::located("base_run_time receive error: " + std::string(recv_error_text(received.error())));
    log_error_text(error.to_string());
    return std::unexpected(std::move(error));
  }
  received->reset();
  return {};
}

asio::awaitable<CrateVoid> BaseRunTime10::base_wait_on_10(UnboundedSender<RunTimeBox> sender) {
  // Keeps the record alive across the suspensions below.
  auto self = shared_from_this();
  ProcessStop::request();
  auto collection = ConstTaskCenter::get_next_join_future_10();
  auto collected = co_await std::move(collection);
  if (!collected) co_return collected;
  // Filled before the lock is taken, so the swap both removes the runtime and leaves the error for
  // later callers. The guard's block ends before the send, so the lock is free again when the
  // waiting thread shuts the runtime down.
  RunTimeSlot former{taken_error()};
  {
    auto taken = co_await write_lock_within_limit(self->m_slot);
    if (!taken) co_return std::unexpected(std::move(taken.error()));
    std::swap((**taken)->content, former.content);
  }
  // An error here means the record held no runtime, for instance because another final wait had
  // swapped it out first.
  if (auto* error = std::get_if<CrateError>(&former.content)) co_return std::unexpected(std::move(*error));
  auto sent = sender.send(std::move(std::get<RunTimeBox>(former.content)));
  if (!sent) {
    log_error_text(CrateError::located("send run time err").to_string());
    // The runtime came back; it cannot end on its own worker, so it is left to the process end.
    (void)sent.error().release();
  }
  co_return CrateVoid{};
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
