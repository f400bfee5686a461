/*
 * Builds sleeps from steady timers and words the time-out errors. A timer's deadline is set when
 * it is made, and wait_timer then owns it until it is due. It runs on the calling code's runtime
 * if there is one, else on the deliverable's.
 */
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"

#include <string>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/join_handle.hpp"

namespace crossed_shared_zoviviroz::crossed_system_smooth {

namespace sleep_detail {
namespace {

using Clock = asio::steady_timer::clock_type;

// Counts reaching past the clock's range end at its maximum instead of overflowing: 1500 gives now
// plus 1.5 ms, UINT64_MAX gives time_point::max(). The check also keeps the cast to int64 in
// range.
Clock::time_point saturated_deadline(std::uint64_t micro_sec) {
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::microseconds>(Clock::time_point::max() - now);
  if (micro_sec >= static_cast<std::uint64_t>(room.count())) return Clock::time_point::max();
  return now + std::chrono::microseconds(static_cast<std::int64_t>(micro_sec));
}

std::optional<asio::io_context::executor_type> run_time_executor() {
  if (auto* current = crossed_system_run_time::RunTime::current()) return current->executor();
  auto executor = crossed_system_run_time::ref_base_run_time_10()->executor();
  if (!executor) return std::nullopt;
  return *executor;
}

}  // namespace

std::unique_ptr<asio::steady_timer> timer_due_in(std::uint64_t micro_sec) {
  const auto deadline = saturated_deadline(micro_sec);
  const auto executor = run_time_executor();
  if (!executor) return nullptr;
  return std::make_unique<asio::steady_timer>(*executor, deadline);
}

// The fallback serves only when no runtime executor can be had.
std::unique_ptr<asio::steady_timer> timer_due_in(std::uint64_t micro_sec, const asio::any_io_executor& fallback) {
  if (auto timer = timer_due_in(micro_sec)) return timer;
  return std::make_unique<asio::steady_timer>(fallback, saturated_deadline(micro_sec));
}

asio::awaitable<void> wait_timer(std::unique_ptr<asio::steady_timer> timer) {
  // A null timer means no runtime executor was found; the sleep then ends at once.
  if (!timer) co_return;
  co_await timer->async_wait(asio::use_awaitable);
}

// A coroutine body starts only when awaited, so the deadline counts from the first await.
// from_micro_sec is a plain function and sets its deadline during the call, even if the result is
// awaited later.
asio::awaitable<void> sleep_from_first_await(std::uint64_t micro_sec) {
  auto sleep = CrossedAsyncSleep::from_micro_sec(micro_sec);
  co_await std::move(sleep);
}

CrateError time_out_error(std::uint64_t seconds) {
  return CrateError::located("CrossedAsyncSleep time out for " + std::to_string(seconds) + " sec(s)");
}

CrateError time_out_escaped_error(const std::exception_ptr& escaped) {
  return CrateError::located("CrossedAsyncSleep time out error: the future ended abnormally: " +
                             crossed_system_run_time::join_detail::exception_text(escaped));
}

CrateError time_out_cancelled_error() { return CrateError::located("CrossedAsyncSleep time out error: cancelled"); }

}  // namespace sleep_detail

asio::awaitable<void> CrossedAsyncSleep::from_micro_sec(std::uint64_t micro_sec) {
  return sleep_detail::wait_timer(sleep_detail::timer_due_in(micro_sec));
}

}  // namespace crossed_shared_zoviviroz::crossed_system_smooth
