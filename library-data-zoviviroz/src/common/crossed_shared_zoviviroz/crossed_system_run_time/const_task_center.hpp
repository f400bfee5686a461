#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_center_manager.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_info.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/join_handle.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// What a centre keeps of a task: the end its record future waits for.
struct TaskRecord {
  std::shared_ptr<JoinStateBase> join;
};

// The record future of a task: completes when the task has ended, removes its record and yields
// the task's success or failure.
using RecordFuture = asio::awaitable<CrateVoid>;

// The record of one priority's tasks that are still running or not yet collected.
class ConstTaskCenter {
 public:
  // Records that nobody waits for yet, by task id.
  std::unordered_map<std::string, TaskRecord> m_join_future_map;
  // Ids whose record the final wait has taken and is waiting for.
  std::unordered_set<std::string> m_taken_id_set;

  // The shared centre of a priority, created on first use.
  static CrateResult<std::shared_ptr<LockedTaskCenter>> once_cell_const_task_center(std::uint64_t priority);

  // Records the task. A live id (recorded or taken) is never replaced: that is the
  // "task already exists" error and nothing is stored.
  static CrateVoid insert_task(ConstTaskInfo info, TaskRecord record);
  // Removes the task's id from both collections; the "task info: " error when it was in neither.
  static CrateVoid finish_task(ConstTaskInfo info);
  // Takes one record of the priority out for waiting (its id moves to the taken set), or none.
  static CrateResult<std::optional<RecordFuture>> remove_next_join_handle_10(std::uint64_t priority);
  // The ids of the priority's tasks still recorded or taken.
  static CrateResult<std::vector<std::string>> live_task_ids(std::uint64_t priority);

  // Records the prepared task under `info` (a fresh id of the same priority replaces one that is
  // live already), then starts it. When recording fails the task is dropped unrun and the error
  // returned: a task that runs is always recorded. Once the task ends its record goes, its error
  // (if any) logged as the final wait logs it, unless the final wait has taken it already.
  template <typename T>
  static CrateVoid register_spawned_priority(ConstTaskInfo info, PendingTask<T> task) {
    auto recorded = record_with_unique_id(std::move(info), task.state());
    if (!recorded) return recorded;
    std::move(task).start();
    return {};
  }

  // Collects every recorded task: business ones, then the log queue is closed, then basic ones.
  // Each phase gives up after the final-wait limit and logs the ids still running.
  static asio::awaitable<CrateVoid> get_next_join_future_10();

  // The limit of each collection phase of the final wait (30 seconds unless set).
  static void set_final_wait_limit(std::chrono::microseconds limit);
  static std::chrono::microseconds final_wait_limit();

 private:
  static CrateVoid record_with_unique_id(ConstTaskInfo info, std::shared_ptr<JoinStateBase> join);
};

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
