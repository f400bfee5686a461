#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/blocking_bridge.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_center.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_info.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/join_handle.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/unbounded_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_item_lock_std.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

using RunTimeBox = std::unique_ptr<RunTime>;

// What a runtime record holds: the runtime, or the error in its place (the build failure, or
// "run time already taken: <id>" once the final wait has taken it).
struct RunTimeSlot {
  std::variant<RunTimeBox, CrateError> content;
};

// A deliverable's runtime record, behind a reader-preferring blocking lock: spawns and bridge
// calls read it, only the final wait writes it, once. Records live until the process ends.
class BaseRunTime10 : public std::enable_shared_from_this<BaseRunTime10> {
 public:
  explicit BaseRunTime10(RunTimeSlot slot) : m_slot(std::move(slot)) {}

  // A new record with a freshly built runtime, or with its build error.
  static std::shared_ptr<BaseRunTime10> build(RunTimeBuildOptions options = {});

  [[nodiscard]] crossed_system_trait::RwLockStd<RunTimeSlot>& slot() { return m_slot; }

  // Starts the future as a task recorded under `info`. Fails, with the future dropped unrun,
  // when the record holds an error, its lock is poisoned or the task cannot be recorded. Never
  // waits for the future; logs nothing (the logger spawns its writer with it).
  template <typename T>
  CrateVoid spawn_10_priority(ConstTaskInfo info, asio::awaitable<CrateResult<T>> future) {
    return with_run_time([&](RunTime& runtime) {
      return ConstTaskCenter::register_spawned_priority(std::move(info), runtime.prepare_task(std::move(future)));
    });
  }

  // spawn_10_priority as a business task under a fresh id; a failure is also logged at Error.
  template <typename T>
  CrateVoid spawn_future_result(asio::awaitable<CrateResult<T>> future) {
    auto spawned = spawn_10_priority(ConstTaskInfo::task_send_business(), std::move(future));
    if (!spawned) log_spawn_error(spawned.error());
    return spawned;
  }

  // Starts the future as a task that no centre records (the final wait does not wait for it).
  template <typename T>
  CrateResult<JoinHandle<T>> spawn_unrecorded(asio::awaitable<CrateResult<T>> future) {
    return with_run_time([&](RunTime& runtime) -> CrateResult<JoinHandle<T>> { return runtime.spawn(std::move(future)); });
  }

  // Runs the future to its end on the calling thread (see drive_on_this_thread), holding the
  // record's read lock meanwhile. Fails at once, the future dropped unrun, when the record holds
  // an error or its lock is poisoned.
  template <typename T>
  CrateResult<T> block_on_future(asio::awaitable<CrateResult<T>> future) {
    return with_run_time([&](RunTime& runtime) { return drive_on_this_thread(runtime, std::move(future)); });
  }

  // Starts the final wait, waits for it to hand the runtime over and shuts the runtime down on
  // this thread. Call it once, at the end, on a thread that is neither the runtime's nor inside
  // the bridge (there it fails instead of deadlocking).
  CrateVoid wait_on_future();

  // The final-wait future: collects the recorded tasks, takes the runtime out under the write
  // lock (leaving "run time already taken: <id>") and sends it to the waiting thread.
  asio::awaitable<CrateVoid> base_wait_on_10(UnboundedSender<RunTimeBox> sender);

  // The runtime's executor, for I/O objects and timers; the record's error when it has none.
  CrateResult<RunTime::Executor> executor();
  // The executor of the runtime's next lane (see RunTime::lane_executor).
  CrateResult<RunTime::Executor> lane_executor();

 private:
  // Runs `use` with the runtime under the read lock, or fails with the lock's or the slot's error.
  template <typename Use>
  auto with_run_time(Use&& use) -> decltype(use(std::declval<RunTime&>())) {
    auto guard = crossed_system_trait::TraitItemLockStd::read_lock_result(m_slot);
    if (!guard) return std::unexpected(std::move(guard.error()));
    if (const auto* error = std::get_if<CrateError>(&(*guard)->content)) return std::unexpected(*error);
    return use(*std::get<RunTimeBox>((*guard)->content));
  }
  static void log_spawn_error(const CrateError& error);

  crossed_system_trait::RwLockStd<RunTimeSlot> m_slot;
};

using ArcRunTime = std::shared_ptr<BaseRunTime10>;

// The deliverable's runtime record, built on the first call (concurrent first callers share it).
ArcRunTime ref_base_run_time_10();
// Builds a new record with the deliverable's thread-name counter; reached through the cell.
ArcRunTime init_base_run_time_10();

// The runtime's operations.
template <typename R>
concept TraitConstRunTime = requires(asio::awaitable<CrateVoid> future) {
  { R::spawn_future_result(std::move(future)) } -> std::same_as<CrateVoid>;
  { R::block_on_future(std::move(future)) } -> std::same_as<CrateVoid>;
  { R::wait_on_future() } -> std::same_as<CrateVoid>;
};

// The runtime operations on the deliverable's record.
struct ConstRunTimeNative {
  // Spawns the future as a recorded business task; only whether it started is returned.
  template <typename T>
  static CrateVoid spawn_future_result(asio::awaitable<CrateResult<T>> future) {
    return ref_base_run_time_10()->spawn_future_result(std::move(future));
  }

  template <typename T>
  static CrateResult<T> block_on_future(asio::awaitable<CrateResult<T>> future) {
    return ref_base_run_time_10()->block_on_future(std::move(future));
  }

  static CrateVoid wait_on_future() { return ref_base_run_time_10()->wait_on_future(); }

  // The runtime's executor, for I/O objects and timers.
  static CrateResult<RunTime::Executor> executor() { return ref_base_run_time_10()->executor(); }
  // The executor of the runtime's next lane, for a connection's socket.
  static CrateResult<RunTime::Executor> lane_executor() { return ref_base_run_time_10()->lane_executor(); }
};

static_assert(TraitConstRunTime<ConstRunTimeNative>);

// Runs the future to its end on the calling thread and returns its result (the bridge).
template <typename T>
CrateResult<T> block_on(asio::awaitable<CrateResult<T>> future) {
  return ConstRunTimeNative::block_on_future(std::move(future));
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
