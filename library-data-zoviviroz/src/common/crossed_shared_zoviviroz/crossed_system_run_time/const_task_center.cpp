/*
 * Keeps track of spawned tasks so that the end of the process can wait for them. Each priority has
 * its own locked centre, in which a live id sits either in the record map or, once the final wait
 * has claimed it, in the taken set. A task is recorded before it starts; when it ends, task_ended
 * drops a record still in the map, while a claimed one is cleared by its record future through
 * finish_task. The final wait claims records one at a time until the map is empty or the phase's
 * time is up.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_task_center.hpp"

#include <algorithm>
#include <atomic>
#include <variant>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {
namespace {

using crossed_system_trait::TraitItemLockStd;

// Two spawns in one microsecond that draw the same suffix are rare; this many in a row mean
// the ids cannot be made unique.
constexpr int id_attempts = 16;

std::atomic<std::int64_t> g_final_wait_limit_micro{30'000'000};

// id_live is kept apart from an error so that record_with_unique_id can retry with another id,
// while insert_task turns it into a failure.
enum class Inserted { recorded, id_live };

CrateResult<Inserted> insert_if_new(const ConstTaskInfo& info, TaskRecord record) {
  auto center = ConstTaskCenter::once_cell_const_task_center(info.m_priority);
  if (!center) return std::unexpected(std::move(center.error()));
  auto guard = TraitItemLockStd::write_lock_result(**center);
  if (!guard) return std::unexpected(std::move(guard.error()));
  ConstTaskCenter& locked = **guard;
  // The check and the insertion share one write lock, so two spawns with the same id cannot both
  // succeed. The taken set counts too: finish_task clears an id from both collections, so reusing
  // a claimed id would let the end of one task remove the other's record.
  if (locked.m_join_future_map.contains(info.m_task_id) || locked.m_taken_id_set.contains(info.m_task_id)) {
    return Inserted::id_live;
  }
  locked.m_join_future_map.emplace(info.m_task_id, std::move(record));
  return Inserted::recorded;
}

CrateError task_exists_error(const ConstTaskInfo& info) {
  return CrateError::located("task already exists: " + info.debug_text() + ", not replaced.");
}

// A task ended: its record goes unless the final wait holds it, which then reports the outcome.
void task_ended(const ConstTaskInfo& info, const CrateVoid& outcome) {
  auto center = ConstTaskCenter::once_cell_const_task_center(info.m_priority);
  if (!center) return log_error_text(center.error().to_string());
  // Declared outside the locked block so that the record is destroyed after the lock is released;
  // finish_task does the same with its own.
  TaskRecord dropped;
  {
    auto guard = TraitItemLockStd::write_lock_result(**center);
    if (!guard) return log_error_text(guard.error().to_string());
    auto found = (*guard)->m_join_future_map.find(info.m_task_id);
    // An id missing from the map has been claimed, and collect_priority logs its error; returning
    // here keeps that error from being logged twice.
    if (found == (*guard)->m_join_future_map.end()) return;
    dropped = std::move(found->second);
    (*guard)->m_join_future_map.erase(found);
  }
  if (!outcome) log_error_text(outcome.error().to_string());
}

asio::awaitable<CrateVoid> record_future(ConstTaskInfo info, std::shared_ptr<JoinStateBase> join) {
  auto wait = join->wait_finished();
  const bool finished = co_await std::move(wait);
  // A cancelled wait returns before finish_task, so the id stays in the taken set and
  // live_task_ids still lists it as running.
  if (!finished) co_return std::unexpected(CrateError::located("record wait cancelled: " + info.debug_text()));
  auto removed = ConstTaskCenter::finish_task(info);
  if (!removed) co_return removed;
  co_return join->outcome();
}

// The record's outcome as a value, so that only a time-out is an error of the bounded wait.
asio::awaitable<CrateResult<CrateVoid>> outcome_as_value(RecordFuture record) {
  CrateResult<CrateVoid> outcome(co_await std::move(record));
  co_return outcome;
}

std::string joined_ids(const std::vector<std::string>& ids) {
  std::string joined;
  for (const auto& id : ids) {
    if (!joined.empty()) joined += ", ";
    joined += id;
  }
  return joined;
}

void log_given_up(std::uint64_t priority) {
  const auto seconds = ConstTaskCenter::final_wait_limit().count() / 1'000'000;
  auto ids = ConstTaskCenter::live_task_ids(priority);
  // If the ids cannot be read, the lock's error text takes their place and the message is logged
  // all the same.
  const std::string running = ids ? joined_ids(*ids) : ids.error().to_string();
  log_error_text("final wait gave up after " + std::to_string(seconds) + " sec(s) on priority " +
                 std::to_string(priority) + ", tasks still running: " + running);
}

// Awaits every record of the priority, also those recorded meanwhile, until the phase's limit.
asio::awaitable<CrateVoid> collect_priority(std::uint64_t priority) {
  const auto limit = ConstTaskCenter::final_wait_limit();
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::time_point::max() - now);
  // One deadline covers the whole phase, not each task: with a limit of 30 seconds, a first task
  // that takes 20 leaves 10 for all the others. Capping the limit at the room left on the clock
  // keeps a huge value from overflowing the sum.
  const auto deadline = now + std::min(limit, room);
  while (true) {
    // The centre is asked again in each round, which is how tasks recorded during the wait are
    // picked up; an empty map ends the phase.
    auto next = ConstTaskCenter::remove_next_join_handle_10(priority);
    if (!next) co_return std::unexpected(std::move(next.error()));
    if (!*next) co_return CrateVoid{};
    // Past the deadline the difference is negative and is raised to zero, so a record claimed late
    // is given no further time.
    const auto left = std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
    auto bounded = crossed_system_smooth::CrossedAsyncSleep::time_out(outcome_as_value(std::move(**next)), left);
    auto collected = co_await std::move(bounded);
    if (!collected) {
      log_given_up(priority);
      // Giving up counts as success, so that the final wait goes on to its next step.
      co_return CrateVoid{};
    }
    // A task's own failure is logged and the loop continues; it does not end the phase.
    if (!*collected) log_error_text(collected->error().to_string());
  }
}

}  // namespace

CrateResult<std::shared_ptr<LockedTaskCenter>> ConstTaskCenter::once_cell_const_task_center(std::uint64_t priority) {
  const auto handle = ArcConstTaskCenter::current();
  // The write lock is needed even for a lookup, because operator[] inserts an empty entry for an
  // unknown priority. It is released on return, before the caller locks the centre, and the
  // returned shared pointer keeps the centre alive without it.
  auto manager = TraitItemLockStd::write_lock_result(*handle.manager);
  if (!manager) return std::unexpected(std::move(manager.error()));
  auto& center = (*manager)->m_center_map[priority];
  if (!center) center = std::make_shared<LockedTaskCenter>();
  return center;
}

CrateVoid ConstTaskCenter::insert_task(ConstTaskInfo info, TaskRecord record) {
  auto inserted = insert_if_new(info, std::move(record));
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  if (*inserted == Inserted::id_live) return std::unexpected(task_exists_error(info));
  return {};
}

CrateVoid ConstTaskCenter::record_with_unique_id(ConstTaskInfo info, std::shared_ptr<JoinStateBase> join) {
  for (int attempt = 0; attempt < id_attempts; ++attempt) {
    // The record gets a copy of the pointer, since a rejected attempt destroys its record and the
    // next one needs the state again.
    auto inserted = insert_if_new(info, TaskRecord{join});
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    if (*inserted == Inserted::recorded) {
      // The hook captures the info by value, with the id that was finally accepted.
      // register_spawned_priority starts the task only after this returns, so the task cannot end
      // before its record and hook are in place.
      join->on_finish([info](const JoinStateBase& ended) { task_ended(info, ended.outcome()); });
      return {};
    }
    info = ConstTaskInfo::task_send_priority(info.m_priority);
  }
  return std::unexpected(task_exists_error(info));
}

CrateVoid ConstTaskCenter::finish_task(ConstTaskInfo info) {
  auto center = once_cell_const_task_center(info.m_priority);
  if (!center) return std::unexpected(std::move(center.error()));
  TaskRecord released;
  {
    auto guard = TraitItemLockStd::write_lock_result(**center);
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto& map = (*guard)->m_join_future_map;
    const auto found = map.find(info.m_task_id);
    const bool recorded = found != map.end();
    if (recorded) {
      released = std::move(found->second);
      map.erase(found);
    }
    // Runs even if the map had the id, so nothing is left behind in either collection; for a
    // record claimed by the final wait, this is the erase that succeeds.
    const bool taken = (*guard)->m_taken_id_set.erase(info.m_task_id) > 0;
    if (recorded || taken) return {};
  }
  const std::string position =
      crate_zoviviroz::private_export::location_text() + ": task info: " + info.debug_text();
  // The empty optional is there to obtain the standard absent-value error, with the location and
  // task info as its position text.
  auto absent = crossed_system_trait::value_unwrap_position(std::optional<std::monostate>(), [&position] { return position; });
  return std::unexpected(std::move(absent.error()));
}

CrateResult<std::optional<RecordFuture>> ConstTaskCenter::remove_next_join_handle_10(std::uint64_t priority) {
  auto center = once_cell_const_task_center(priority);
  if (!center) return std::unexpected(std::move(center.error()));
  ConstTaskInfo info{priority, {}};
  TaskRecord record;
  {
    auto guard = TraitItemLockStd::write_lock_result(**center);
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto& map = (*guard)->m_join_future_map;
    if (map.empty()) return std::optional<RecordFuture>();
    // The map is unordered, so records are claimed in no particular order. Extracting the node
    // lets the key and record be moved out; the key is copied into the taken set first. Both
    // changes happen under one lock, so no other thread sees the id missing from both collections.
    auto entry = map.extract(map.begin());
    (*guard)->m_taken_id_set.insert(entry.key());
    info.m_task_id = std::move(entry.key());
    record = std::move(entry.mapped());
  }
  // Logged outside the lock: the first record sets logging up, which records the log writer.
  log_debug_text("final wait awaits " + info.m_task_id);
  return std::optional<RecordFuture>(record_future(std::move(info), std::move(record.join)));
}

CrateResult<std::vector<std::string>> ConstTaskCenter::live_task_ids(std::uint64_t priority) {
  auto center = once_cell_const_task_center(priority);
  if (!center) return std::unexpected(std::move(center.error()));
  auto guard = TraitItemLockStd::read_lock_result(**center);
  if (!guard) return std::unexpected(std::move(guard.error()));
  std::vector<std::string> ids((*guard)->m_taken_id_set.begin(), (*guard)->m_taken_id_set.end());
  for (const auto& [id, record] : (*guard)->m_join_future_map) ids.push_back(id);
  // Both containers are unordered; sorting gives the log message a stable order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

asio::awaitable<CrateVoid> ConstTaskCenter::get_next_join_future_10() {
  auto business_phase = collect_priority(ConstTaskInfo::business_priority);
  auto business = co_await std::move(business_phase);
  // Only a failure to reach or lock the centre arrives here, as task errors and time-outs are
  // handled inside the phase. It ends the collection with the log queue still open.
  if (!business) co_return business;
  crossed_system_log::BaseLog::once_ref_atomic_drop_log_msg_queue();
  auto basic_phase = collect_priority(ConstTaskInfo::basic_priority);
  auto basic = co_await std::move(basic_phase);
  if (!basic) co_return basic;
  co_return CrateVoid{};
}

void ConstTaskCenter::set_final_wait_limit(std::chrono::microseconds limit) {
  // A phase reads the limit once when it starts, so a change affects later phases and not the
  // deadline of a running one. Relaxed order is enough because no other data depends on this
  // value.
  g_final_wait_limit_micro.store(limit.count(), std::memory_order_relaxed);
}

std::chrono::microseconds ConstTaskCenter::final_wait_limit() {
  return std::chrono::microseconds(g_final_wait_limit_micro.load(std::memory_order_relaxed));
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
