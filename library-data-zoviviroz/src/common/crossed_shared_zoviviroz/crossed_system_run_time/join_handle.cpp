#include "crossed_shared_zoviviroz/crossed_system_run_time/join_handle.hpp"

#include <algorithm>

namespace crossed_shared_zoviviroz::crossed_system_run_time {

std::string JoinError::debug_text() const {
  const std::string task = "task " + std::to_string(task_number);
  if (kind == Kind::cancelled) return "JoinError::Cancelled(" + task + ")";
  return "JoinError::Panic(" + task + ", \"" + detail + "\")";
}

CrateError join_result_error(const JoinError& error) {
  return CrateError::located("join_handle result error: " + error.debug_text());
}

bool JoinStateBase::is_finished() const {
  std::lock_guard guard(m_mutex);
  return m_finished;
}

CrateVoid JoinStateBase::outcome() const {
  std::lock_guard guard(m_mutex);
  if (m_failure) return std::unexpected(join_result_error(*m_failure));
  if (m_error_copy) return std::unexpected(*m_error_copy);
  return {};
}

void JoinStateBase::on_finish(FinishHook hook) {
  {
    std::lock_guard guard(m_mutex);
    if (!m_finished) {
      m_hook = std::move(hook);
      return;
    }
  }
  hook(*this);
}

void JoinStateBase::park(AsyncWaiterPtr waiter) {
  {
    std::lock_guard guard(m_mutex);
    if (!m_finished) {
      m_waiters.push_back(std::move(waiter));
      return;
    }
  }
  waiter->wake(WaitStatus::ready);
}

void JoinStateBase::forget(const AsyncWaiter* waiter) {
  std::lock_guard guard(m_mutex);
  std::erase_if(m_waiters, [waiter](const AsyncWaiterPtr& parked) { return parked.get() == waiter; });
}

asio::awaitable<bool> JoinStateBase::wait_finished(std::shared_ptr<JoinStateBase> self) {
  if (self->is_finished()) co_return true;
  std::weak_ptr<AsyncWaitHost> host = self;
  auto wait = park_until_woken(std::move(host), [self](AsyncWaiterPtr waiter) { self->park(std::move(waiter)); });
  const WaitStatus status = co_await std::move(wait);
  co_return status == WaitStatus::ready;
}

void JoinStateBase::blocking_wait_finished() {
  auto waiter = std::make_shared<BlockingWaiter>();
  park(waiter);
  waiter->wait();
}

void JoinStateBase::finish(std::optional<CrateError> error_copy, std::optional<JoinError> failure) {
  std::vector<AsyncWaiterPtr> waiters;
  FinishHook hook;
  {
    std::lock_guard guard(m_mutex);
    if (m_finished) return;
    m_finished = true;
    m_error_copy = std::move(error_copy);
    m_failure = std::move(failure);
    waiters.swap(m_waiters);
    hook = std::move(m_hook);
  }
  for (const auto& waiter : waiters) waiter->wake(WaitStatus::ready);
  if (hook) hook(*this);
}

namespace join_detail {

std::string exception_text(const std::exception_ptr& escaped) {
  try {
    std::rethrow_exception(escaped);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace join_detail

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
