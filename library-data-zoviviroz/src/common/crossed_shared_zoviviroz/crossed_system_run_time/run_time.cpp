#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time.hpp"

#include <chrono>
#include <exception>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/async_waiter.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_thread_name.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {
namespace {

// How long a stand-in waits for work before it looks whether it is still needed.
constexpr auto stand_in_poll = std::chrono::milliseconds(50);

// t_owner is set once, by the thread's own body; t_current starts out equal but can be exchanged
// through set_current.
thread_local RunTime* t_owner = nullptr;
thread_local RunTime* t_current = nullptr;

}  // namespace

// The stand-in threads still alive; the runtime's end waits for them.
struct RunTime::StandInCount {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t alive = 0;
};

struct RunTime::Lane {
  asio::io_context context{1};
  // Keeps run() from returning while the lane has nothing to do.
  asio::executor_work_guard<Executor> work{context.get_executor()};
  std::thread thread;
};

RunTime::RunTime(std::string prefix, std::atomic<std::uint64_t>& thread_counter)
    : m_prefix(std::move(prefix)),
      m_thread_counter(thread_counter),
      m_work(m_context.get_executor()),
      m_stand_ins(std::make_shared<StandInCount>()) {}

CrateResult<std::unique_ptr<RunTime>> RunTime::build(std::string prefix, std::atomic<std::uint64_t>& thread_counter,
                                                     RunTimeBuildOptions options) {
  std::unique_ptr<RunTime> runtime(new RunTime(std::move(prefix), thread_counter));
  runtime->m_start_thread = std::move(options.start_thread);
  runtime->m_stand_in_limit = options.stand_in_limit;
  runtime->m_lane_count = options.lane_count;
  try {
    for (std::size_t index = 0; index < options.worker_count; ++index) {
      runtime->m_workers.push_back(runtime->m_start_thread(runtime->thread_body("time", [context = &runtime->m_context] {
        context->run();
      })));
    }
  } catch (const std::exception& failure) {
    // Workers started before the failure are stopped and joined here.
    runtime->shut_down();
    return std::unexpected(CrateError::located(std::string("Runtime build error: ") + failure.what()));
  }
  return runtime;
}

std::function<void()> RunTime::thread_body(std::string_view kind, std::function<void()> serve) {
  // Taken when the body is made, not when the thread starts. Prefix "a", kind "time" and number 3
  // give "run-a-time-3"; relaxed order is enough, as the number only has to be distinct.
  const std::uint64_t number = m_thread_counter.fetch_add(1, std::memory_order_relaxed);
  std::string name = "run-" + m_prefix + "-" + std::string(kind) + "-" + std::to_string(number);
  return [this, name = std::move(name), serve = std::move(serve)]() mutable {
    if (!name_current_run_time_thread(name)) {
      crossed_system_log::BaseLogBuilder::log_message_to_console("thread name not set: " + name);
    }
    t_owner = this;
    t_current = this;
    // A handler that throws must not take its thread away from the runtime.
    while (true) {
      try {
        serve();
        // A normal return of serve ends the thread; after an exception the loop calls serve again.
        return;
      } catch (const std::exception& failure) {
        crossed_system_log::BaseLogBuilder::log_message_to_console(std::string("runtime handler failed: ") + failure.what());
      } catch (...) {
        crossed_system_log::BaseLogBuilder::log_message_to_console("runtime handler failed: unknown exception");
      }
    }
  };
}

CrateResult<RunTime::Executor> RunTime::lane_executor() {
  {
    std::lock_guard guard(m_lanes_mutex);
    // Tried again on the next call after a failure: the process may be short of threads or
    // descriptors for a while only.
    if (m_lanes.empty()) {
      if (auto started = start_lanes(); !started) return std::unexpected(std::move(started.error()));
    }
  }
  const std::size_t turn = m_next_lane.fetch_add(1, std::memory_order_relaxed);
  // Read without the lock: once started, the list keeps its size. With 3 lanes, turns 0, 1, 2, 3
  // give lanes 0, 1, 2, 0.
  return m_lanes[turn % m_lanes.size()]->context.get_executor();
}

CrateVoid RunTime::start_lanes() {
  if (m_lane_count == 0) return std::unexpected(CrateError::located("Runtime lane error: the runtime has no lanes"));
  try {
    for (std::size_t index = 0; index < m_lane_count; ++index) {
      auto lane = std::make_unique<Lane>();
      // The context's reactor and its descriptors, made now: made later by the first socket or
      // timer of the lane, they could fail there, when the process is short of descriptors.
      asio::steady_timer reactor_made(lane->context);
      // The lane lives on the heap, so the context's address stays good when its pointer moves
      // into the list.
      lane->thread = m_start_thread(thread_body("lane", [context = &lane->context] { context->run(); }));
      m_lanes.push_back(std::move(lane));
    }
  } catch (const std::exception& failure) {
    // Joined before the list is cleared: destroying a joinable std::thread would end the process.
    shut_down_lanes();
    m_lanes.clear();
    return std::unexpected(CrateError::located(std::string("Runtime lane error: ") + failure.what()));
  }
  return {};
}

RunTime::~RunTime() { shut_down(); }

void RunTime::shut_down_lanes() {
  // All lanes are told to stop before the first join, so they wind down side by side.
  for (auto& lane : m_lanes) {
    lane->work.reset();
    lane->context.stop();
  }
  for (auto& lane : m_lanes) {
    if (lane->thread.joinable()) lane->thread.join();
  }
}

void RunTime::shut_down() {
  m_work.reset();
  // Dropping the work guard alone would let run() go on until the queue is empty; stop makes it
  // return without running what is still queued.
  m_context.stop();
  for (auto& worker : m_workers) {
    // The joinable checks and the clear let shut_down run twice, as after a failed build followed
    // by the destructor.
    if (worker.joinable()) worker.join();
  }
  m_workers.clear();
  {
    std::unique_lock guard(m_stand_ins->mutex);
    m_stand_ins->ended.wait(guard, [this] { return m_stand_ins->alive == 0; });
  }
  std::lock_guard guard(m_lanes_mutex);
  shut_down_lanes();
  // Comes after the threads have ended, so none of them is still running a handler of these
  // contexts.
  abandon_parked_waiters(m_context);
  for (auto& lane : m_lanes) abandon_parked_waiters(lane->context);
}

std::unique_ptr<RunTime::StandIn> RunTime::stand_in() {
  auto released = std::make_shared<std::atomic<bool>>(false);
  // Shared with the thread, which still has to unlock the mutex after its count drops to 0, when
  // the runtime may already be gone.
  auto count = m_stand_ins;
  {
    std::unique_lock guard(count->mutex);
    if (count->alive >= m_stand_in_limit) {
      guard.unlock();
      log_warn_text("stand-in limit of " + std::to_string(m_stand_in_limit) +
                    " threads reached: the bridge call blocks its worker without a stand-in");
      return nullptr;
    }
    // Counted before the thread exists, so shut_down cannot overlook one that is just starting.
    ++count->alive;
  }
  auto serve = [context = &m_context, released, count] {
    while (!released->load(std::memory_order_acquire) && !context->stopped()) context->run_one_for(stand_in_poll);
    // A handler's continuations (an operation that completed at once, a defer) are queued for the
    // thread that ran it without waking another: posted from outside, this wakes a worker for them.
    asio::post(*context, [] {});
  };
  auto body = thread_body("time", std::move(serve));
  try {
    m_start_thread([body = std::move(body), count]() mutable {
      body();
      // Only after the body has returned, when the thread no longer touches the runtime.
      std::lock_guard guard(count->mutex);
      --count->alive;
      count->ended.notify_all();
    }).detach();
  } catch (const std::exception& failure) {
    std::lock_guard guard(count->mutex);
    // Taken back, or shut_down would wait for good. The caller still gets a handle here, unlike at
    // the limit, but no thread stands behind it.
    --count->alive;
    crossed_system_log::BaseLogBuilder::log_message_to_console(std::string("stand-in thread not started: ") + failure.what());
  }
  return std::unique_ptr<StandIn>(new StandIn(std::move(released)));
}

// Does not wait for the thread, which leaves after the handler it is running, or within about 50
// ms when idle.
RunTime::StandIn::~StandIn() { m_released->store(true, std::memory_order_release); }

RunTime* RunTime::of_this_thread() { return t_owner; }

RunTime* RunTime::current() { return t_current; }

// Returns the previous pointer, so that the caller can put it back.
RunTime* RunTime::set_current(RunTime* runtime) { return std::exchange(t_current, runtime); }

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
