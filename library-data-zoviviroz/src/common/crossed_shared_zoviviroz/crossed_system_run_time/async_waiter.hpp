#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace crossed_shared_zoviviroz::crossed_system_run_time {

namespace asio = boost::asio;

// How a parked wait ended.
enum class WaitStatus {
  ready,      // the awaited thing happened
  closed,     // the other side went away
  cancelled,  // the waiting task was cancelled
};

std::string_view wait_status_text(WaitStatus status);

// One parked task. The shared states of the channels, locks and join handles keep these and wake
// them from any thread; the task always resumes on its own executor, never on the waker's thread.
// The concrete waiter is made by the code that waits, so a state shared between two deliverables'
// runtimes wakes each task through its own runtime.
class AsyncWaiter {
 public:
  AsyncWaiter() = default;
  AsyncWaiter(const AsyncWaiter&) = delete;
  AsyncWaiter& operator=(const AsyncWaiter&) = delete;
  virtual ~AsyncWaiter() = default;

  // Ends the wait with `status`; false when it had ended already (woken or cancelled).
  virtual bool wake(WaitStatus status) = 0;
  // Ends the wait without resuming the task: the parked task is destroyed where it stands.
  virtual void abandon() {}
};

using AsyncWaiterPtr = std::shared_ptr<AsyncWaiter>;

// A shared state that parks waiters; told when a parked waiter was cancelled so it can let go.
class AsyncWaitHost {
 public:
  AsyncWaitHost() = default;
  AsyncWaitHost(const AsyncWaitHost&) = delete;
  AsyncWaitHost& operator=(const AsyncWaitHost&) = delete;
  virtual ~AsyncWaitHost() = default;

  virtual void forget(const AsyncWaiter* waiter) = 0;
};

// A waiter for a thread outside the runtime: blocks until woken.
class BlockingWaiter final : public AsyncWaiter {
 public:
  bool wake(WaitStatus status) override;
  WaitStatus wait();

 private:
  std::mutex m_mutex;
  std::condition_variable m_woken;
  std::optional<WaitStatus> m_status;
};

// Destroys, without resuming them, the tasks still parked whose executor belongs to the
// context. A runtime calls it at its end, after its threads have stopped: those tasks would
// otherwise be kept alive by the states they wait on, holding work on a context that is gone.
void abandon_parked_waiters(const asio::execution_context& context);

namespace waiter_detail {

// The parked waiters of this deliverable by execution context, for abandon_parked_waiters.
void register_parked(const asio::execution_context* context, std::weak_ptr<AsyncWaiter> waiter);
void unregister_parked(const AsyncWaiter* waiter);

template <typename Handler>
class HandlerWaiter final : public AsyncWaiter, public std::enable_shared_from_this<HandlerWaiter<Handler>> {
 public:
  explicit HandlerWaiter(Handler handler)
      : m_work(asio::prefer(asio::get_associated_executor(handler),
                            asio::execution::outstanding_work.tracked)),
        m_handler(std::move(handler)) {}
  ~HandlerWaiter() override {
    if (!m_ended.load(std::memory_order_acquire)) unregister_parked(this);
  }

  // Called once the waiter is owned by a shared pointer.
  void enlist() { register_parked(&asio::query(*m_work, asio::execution::context), this->weak_from_this()); }

  bool wake(WaitStatus status) override {
    if (m_ended.exchange(true, std::memory_order_acq_rel)) return false;
    unregister_parked(this);
    auto work = std::move(*m_work);
    m_work.reset();
    asio::post(work, [handler = std::move(*m_handler), status]() mutable { std::move(handler)(status); });
    m_handler.reset();
    return true;
  }

  void abandon() override {
    if (m_ended.exchange(true, std::memory_order_acq_rel)) return;
    m_handler.reset();
    m_work.reset();
  }

 private:
  using Work = std::decay_t<decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                                                  asio::execution::outstanding_work.tracked))>;
  std::atomic<bool> m_ended{false};
  std::optional<Work> m_work;
  std::optional<Handler> m_handler;
};

// Installed in the waiting task's cancellation slot; outlives the wait harmlessly.
class CancelHook {
 public:
  CancelHook(std::weak_ptr<AsyncWaiter> waiter, std::weak_ptr<AsyncWaitHost> host)
      : m_waiter(std::move(waiter)), m_host(std::move(host)) {}

  void operator()(asio::cancellation_type_t type) const {
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                 asio::cancellation_type::total)) == asio::cancellation_type::none)
      return;
    const auto waiter = m_waiter.lock();
    // Taken before the wake: the woken task may end on another thread and destroy this hook.
    const auto host = m_host.lock();
    if (!waiter || !waiter->wake(WaitStatus::cancelled)) return;
    if (host) host->forget(waiter.get());
  }

 private:
  std::weak_ptr<AsyncWaiter> m_waiter;
  std::weak_ptr<AsyncWaitHost> m_host;
};

}  // namespace waiter_detail

// Parks the calling task: `park(waiter)` runs once, after the task has suspended, and hands the
// waiter to its host, which wakes it (at once or later). Yields the status the waiter was woken
// with. A cancellation of the task wakes it with WaitStatus::cancelled and tells the host.
template <typename Park>
asio::awaitable<WaitStatus> park_until_woken(std::weak_ptr<AsyncWaitHost> host, Park park) {
  auto initiation = [](auto handler, std::weak_ptr<AsyncWaitHost> host, Park park) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<waiter_detail::HandlerWaiter<decltype(handler)>>(std::move(handler));
    waiter->enlist();
    if (slot.is_connected()) slot.template emplace<waiter_detail::CancelHook>(waiter, std::move(host));
    park(AsyncWaiterPtr(std::move(waiter)));
  };
  return asio::async_initiate<const asio::use_awaitable_t<>, void(WaitStatus)>(
      std::move(initiation), asio::use_awaitable, std::move(host), std::move(park));
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
