#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/join_handle.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/project_thread.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// How a runtime is built. The thread starter exists so that tests can make the build fail.
struct RunTimeBuildOptions {
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;
  std::size_t worker_count = 10;
  // At most this many stand-in threads at once; past it a bridge call blocks its worker.
  std::size_t stand_in_limit = 64;
  // Lanes: contexts of one thread each, started on the first lane_executor call.
  std::size_t lane_count = 4;
  // Starts one thread running the given body; throws (std::system_error) when it cannot.
  ThreadStarter start_thread = [](std::function<void()> body) { return start_project_thread(std::move(body)); };
};

// A multi-thread runtime: one I/O and timer context served by named worker threads, and
// stand-in threads while workers wait in the blocking bridge; besides, lanes of one thread each
// for work that hands over between its parts often. Destroy it outside its own threads.
class RunTime {
 public:
  using Executor = asio::io_context::executor_type;

  RunTime(const RunTime&) = delete;
  RunTime& operator=(const RunTime&) = delete;
  // Stops the context, joins the workers, waits for the stand-in threads, then drops every task
  // still pending (their join handles report them cancelled).
  ~RunTime();

  // Starts the workers, each named "run-<prefix>-time-<n>" with n the deliverable's thread
  // counter before its increment. Fails with "Runtime build error: ..." when a thread cannot start.
  static CrateResult<std::unique_ptr<RunTime>> build(std::string prefix, std::atomic<std::uint64_t>& thread_counter,
                                                     RunTimeBuildOptions options = {});

  [[nodiscard]] Executor executor() { return m_context.get_executor(); }
  [[nodiscard]] asio::io_context& context() { return m_context; }
  [[nodiscard]] const std::string& thread_prefix() const { return m_prefix; }
  [[nodiscard]] std::size_t worker_count() const { return m_workers.size(); }

  // The executor of the next lane in turn. A lane is one context served by one thread, named
  // "run-<prefix>-lane-<n>": a handler posted there wakes that thread alone, where a post to
  // the workers' shared context may wake and put to sleep again several of them. Meant for a
  // connection's reads and writes; nothing run on a lane may block. The lanes start on the
  // call; fails with "Runtime lane error: ..." when the runtime has none or they cannot start
  // (then the next call tries again).
  CrateResult<Executor> lane_executor();

  // A task made on this runtime, not started yet.
  template <typename T>
  PendingTask<T> prepare_task(asio::awaitable<CrateResult<T>> future) {
    return PendingTask<T>(executor(), std::move(future), next_task_number());
  }
  // Starts a task, unrecorded; dropping the handle detaches it.
  template <typename T>
  JoinHandle<T> spawn(asio::awaitable<CrateResult<T>> future) {
    auto task = prepare_task(std::move(future));
    auto handle = task.handle();
    std::move(task).start();
    return handle;
  }

  // While the returned guard lives, one more thread serves the context. The blocking bridge
  // takes one when a worker is about to block, so the runtime never runs short of threads.
  // Nothing (and a Warn record) once the stand-in limit is reached.
  class StandIn;
  std::unique_ptr<StandIn> stand_in();

  // The runtime whose thread (worker or stand-in) is calling, if any.
  static RunTime* of_this_thread();
  // The runtime the calling code runs on: the bridge's on a thread inside the blocking bridge,
  // else the thread's own, else none.
  static RunTime* current();
  // Makes `runtime` current on this thread; returns the one it replaces.
  static RunTime* set_current(RunTime* runtime);

 private:
  struct StandInCount;
  RunTime(std::string prefix, std::atomic<std::uint64_t>& thread_counter);
  std::uint64_t next_task_number() { return m_task_numbers.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The body of a runtime thread: named, marked as this runtime's, then serving until `done`.
  std::function<void()> thread_body(std::string_view kind, std::function<void()> serve);
  CrateVoid start_lanes();
  void shut_down();
  void shut_down_lanes();

  std::string m_prefix;
  std::atomic<std::uint64_t>& m_thread_counter;
  std::atomic<std::uint64_t> m_task_numbers{0};
  asio::io_context m_context;
  asio::executor_work_guard<Executor> m_work;
  std::vector<std::thread> m_workers;
  std::shared_ptr<StandInCount> m_stand_ins;
  RunTimeBuildOptions::ThreadStarter m_start_thread;
  std::size_t m_stand_in_limit = 0;
  struct Lane;
  std::size_t m_lane_count = 0;
  std::mutex m_lanes_mutex;
  // Never shrinks while the runtime lives; a lane's context outlives its thread.
  std::vector<std::unique_ptr<Lane>> m_lanes;
  std::atomic<std::size_t> m_next_lane{0};
};

class RunTime::StandIn {
 public:
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  // Lets the stand-in thread end after the handler it is running.
  ~StandIn();

 private:
  friend class RunTime;
  explicit StandIn(std::shared_ptr<std::atomic<bool>> released) : m_released(std::move(released)) {}
  std::shared_ptr<std::atomic<bool>> m_released;
};

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
