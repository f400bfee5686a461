#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/async_waiter.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/once_event.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

using crossed_error_system::CrateError;
using crossed_error_system::CrateResult;
using crossed_error_system::CrateVoid;

// Why a task gave no result of its own.
struct JoinError {
  enum class Kind {
    cancelled,  // the runtime dropped the task before it ended
    panicked,   // an exception escaped the task
  };
  Kind kind;
  std::uint64_t task_number;
  std::string detail;  // the escaped exception's text

  [[nodiscard]] bool is_cancelled() const { return kind == Kind::cancelled; }
  // "JoinError::Cancelled(task 7)" or "JoinError::Panic(task 7, \"<detail>\")".
  [[nodiscard]] std::string debug_text() const;
};

// "join_handle result error: " and the failure's debug text, located here.
CrateError join_result_error(const JoinError& error);

// What a task's end leaves behind, seen without its value type: finished or not, and whether it
// failed. Shared by the task, its join handle and its task-centre record; any thread may wait.
class JoinStateBase {
 public:
  using FinishHook = std::function<void(const JoinStateBase&)>;

  explicit JoinStateBase(std::uint64_t task_number) : m_task_number(task_number) {}
  JoinStateBase(const JoinStateBase&) = delete;
  JoinStateBase& operator=(const JoinStateBase&) = delete;
  virtual ~JoinStateBase() = default;

  [[nodiscard]] std::uint64_t task_number() const { return m_task_number; }
  [[nodiscard]] bool is_finished() const { return m_finished->is_set(); }
  // The task's success, its error (a copy) or its join failure as join_result_error; success
  // while it has not finished.
  [[nodiscard]] CrateVoid outcome() const;
  // Runs `hook` once the task has finished: right here when it has already.
  void on_finish(FinishHook hook);

  // Suspends the calling task until the task has finished; false when cancelled meanwhile.
  [[nodiscard]] asio::awaitable<bool> wait_finished() const { return OnceEvent::wait(m_finished); }
  void blocking_wait_finished() const { m_finished->blocking_wait(); }

 protected:
  // Marks the end and wakes every waiter; `error_copy` or `failure` describe a failure.
  void finish(std::optional<CrateError> error_copy, std::optional<JoinError> failure);

 private:
  const std::uint64_t m_task_number;
  const std::shared_ptr<OnceEvent> m_finished = std::make_shared<OnceEvent>();
  mutable std::mutex m_mutex;
  bool m_ended = false;
  std::optional<CrateError> m_error_copy;
  std::optional<JoinError> m_failure;
  FinishHook m_hook;
};

// The end of a task that yields CrateResult<T>.
template <typename T>
class JoinState final : public JoinStateBase {
 public:
  using JoinStateBase::JoinStateBase;

  void complete(CrateResult<T> result) {
    std::optional<CrateError> error_copy;
    if (!result) error_copy = result.error();
    {
      std::lock_guard guard(m_result_mutex);
      m_result.emplace(std::move(result));
    }
    finish(std::move(error_copy), std::nullopt);
  }

  void fail(JoinError error) {
    {
      std::lock_guard guard(m_result_mutex);
      m_result.emplace(std::unexpected(error));
    }
    finish(std::nullopt, std::move(error));
  }

  // The result; only after the end, and only once.
  std::expected<CrateResult<T>, JoinError> take() {
    std::lock_guard guard(m_result_mutex);
    auto taken = std::move(*m_result);
    m_result.reset();
    return taken;
  }

 private:
  std::mutex m_result_mutex;
  std::optional<std::expected<CrateResult<T>, JoinError>> m_result;
};

// The handle to a spawned task. Dropping it detaches the task, which runs on to its end.
template <typename T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<JoinState<T>> state) : m_state(std::move(state)) {}
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;

  // Waits for the end: the task's own result or its join failure. Only once per handle.
  // A cancelled wait leaves the task running and yields a cancelled join failure.
  asio::awaitable<std::expected<CrateResult<T>, JoinError>> join() {
    auto state = std::move(m_state);
    auto wait = state->wait_finished();
    const bool finished = co_await std::move(wait);
    if (!finished) co_return std::unexpected(JoinError{JoinError::Kind::cancelled, state->task_number(), "wait cancelled"});
    co_return state->take();
  }

  // join, with a join failure turned into join_result_error.
  asio::awaitable<CrateResult<T>> join_result() {
    auto join_end = join();
    auto joined = co_await std::move(join_end);
    if (!joined) co_return std::unexpected(join_result_error(joined.error()));
    co_return std::move(*joined);
  }

  // Blocks the calling thread (never a runtime worker) until the end.
  std::expected<CrateResult<T>, JoinError> blocking_join() {
    auto state = std::move(m_state);
    state->blocking_wait_finished();
    return state->take();
  }

  [[nodiscard]] bool is_finished() const { return m_state->is_finished(); }
  [[nodiscard]] std::uint64_t task_number() const { return m_state->task_number(); }
  // The type-erased end, for records that outlive the handle.
  [[nodiscard]] std::shared_ptr<JoinStateBase> state() const { return m_state; }

 private:
  std::shared_ptr<JoinState<T>> m_state;
};

namespace join_detail {

std::string exception_text(const std::exception_ptr& escaped);

// The completion of a spawned task; destroyed uninvoked (the runtime dropped the task) it
// reports the task cancelled.
template <typename T>
class TaskCompletion {
 public:
  explicit TaskCompletion(std::shared_ptr<JoinState<T>> state) : m_state(std::move(state)) {}
  TaskCompletion(TaskCompletion&&) noexcept = default;
  TaskCompletion& operator=(TaskCompletion&&) = delete;
  ~TaskCompletion() {
    if (m_state) m_state->fail(JoinError{JoinError::Kind::cancelled, m_state->task_number(), {}});
  }

  void operator()(std::exception_ptr escaped, CrateResult<T> result) {
    auto state = std::move(m_state);
    if (escaped) {
      state->fail(JoinError{JoinError::Kind::panicked, state->task_number(), exception_text(escaped)});
    } else {
      state->complete(std::move(result));
    }
  }

 private:
  std::shared_ptr<JoinState<T>> m_state;
};

}  // namespace join_detail

// A task made but not started: its join handle exists, its future has not begun. Dropped
// unstarted, the future is released unrun and the task counts as cancelled.
template <typename T>
class PendingTask {
 public:
  using Executor = asio::io_context::executor_type;

  PendingTask(Executor executor, asio::awaitable<CrateResult<T>> future, std::uint64_t task_number)
      : m_executor(std::move(executor)),
        m_future(std::move(future)),
        m_state(std::make_shared<JoinState<T>>(task_number)) {}
  PendingTask(PendingTask&&) noexcept = default;
  PendingTask& operator=(PendingTask&&) = delete;
  ~PendingTask() {
    if (m_state) m_state->fail(JoinError{JoinError::Kind::cancelled, m_state->task_number(), {}});
  }

  [[nodiscard]] JoinHandle<T> handle() const { return JoinHandle<T>(m_state); }
  [[nodiscard]] std::shared_ptr<JoinStateBase> state() const { return m_state; }

  // Queues the task on its runtime; it never begins on the calling thread.
  void start() && {
    auto executor = m_executor;
    asio::post(executor, [executor, future = std::move(m_future), done = join_detail::TaskCompletion<T>(std::move(m_state))]() mutable {
      asio::co_spawn(executor, std::move(future), std::move(done));
    });
  }

 private:
  Executor m_executor;
  asio::awaitable<CrateResult<T>> m_future;
  std::shared_ptr<JoinState<T>> m_state;
};

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
