/*
 * Stores how a task ended and tells those who wait for it. finish and on_finish both decide by
 * m_ended under the mutex which of them runs the hook, so a registered hook is neither missed nor
 * run twice.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/join_handle.hpp"


namespace crossed_shared_zoviviroz::crossed_system_run_time {

std::string JoinError::debug_text() const {
  const std::string task = "task " + std::to_string(task_number);
  if (kind == Kind::cancelled) return "JoinError::Cancelled(" + task + ")";
  return "JoinError::Panic(" + task + ", \"" + detail + "\")";
}

CrateError join_result_error(const JoinError& error) {
  return CrateError::located("join_handle result error: " + error.debug_text());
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
    if (!m_ended) {
      // There is one slot: a second hook given before the end replaces the first.
      m_hook = std::move(hook);
      return;
    }
  }
  // Called without the lock, since a hook may ask for outcome(), which takes the same mutex.
  hook(*this);
}

void JoinStateBase::finish(std::optional<CrateError> error_copy, std::optional<JoinError> failure) {
  FinishHook hook;
  {
    std::lock_guard guard(m_mutex);
    // The first end counts; a later one changes nothing.
    if (m_ended) return;
    m_ended = true;
    m_error_copy = std::move(error_copy);
    m_failure = std::move(failure);
    hook = std::move(m_hook);
  }
  // Set after the outcome is stored, so a woken waiter finds it; that waiter may go on before the
  // hook has run.
  m_finished->set();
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
