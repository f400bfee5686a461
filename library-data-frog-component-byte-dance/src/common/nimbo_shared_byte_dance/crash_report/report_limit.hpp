#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <stop_token>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"

namespace nimbo_shared_byte_dance::crash_report {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

// The crash server's bound on the whole report: every step ends by the deadline or when the
// stop is requested, and its tasks end with it rather than running on unawaited.
struct ReportLimit {
  std::chrono::steady_clock::time_point deadline;
  std::stop_token stop;

  static ReportLimit from_now(std::chrono::steady_clock::duration span, std::stop_token stop = {}) {
    return {std::chrono::steady_clock::now() + span, std::move(stop)};
  }
  [[nodiscard]] bool reached() const {
    return stop.stop_requested() || std::chrono::steady_clock::now() >= deadline;
  }
};

// The limit of the tasks one step starts: the step's deadline, and a stop requested when the
// step's own limit is stopped or when the scope ends, so that no task of a step that returned
// early (one of its tasks failed) runs on unawaited.
class LimitScope {
 public:
  explicit LimitScope(const ReportLimit& outer)
      : m_deadline(outer.deadline), m_forward(outer.stop, StopRequest{&m_source}) {}
  ~LimitScope() { m_source.request_stop(); }
  LimitScope(const LimitScope&) = delete;
  LimitScope& operator=(const LimitScope&) = delete;

  [[nodiscard]] ReportLimit limit() const { return {m_deadline, m_source.get_token()}; }

 private:
  struct StopRequest {
    std::stop_source* source;
    void operator()() const noexcept { source->request_stop(); }
  };
  std::chrono::steady_clock::time_point m_deadline;
  std::stop_source m_source;
  std::stop_callback<StopRequest> m_forward;
};

namespace limit_detail {

// "report stopped" after a stop request, else the time-out error of a limit of 0 seconds.
CrateError reached_error(bool stopped);

}  // namespace limit_detail

// The body's result, or the time-out error of CrossedAsyncSleep at the deadline, or "report
// stopped" on the stop request: then the body is cancelled at its suspension point, so its work
// ends with the limit (on a stop, this returns once the body has ended).
template <typename T>
boost::asio::awaitable<CrateResult<T>> within_limit(boost::asio::awaitable<CrateResult<T>> body, ReportLimit limit) {
  namespace asio = boost::asio;
  namespace sleep = crossed_shared_zoviviroz::crossed_system_smooth::sleep_detail;
  if (limit.reached()) co_return std::unexpected(limit_detail::reached_error(limit.stop.stop_requested()));
  const auto remaining = limit.deadline - std::chrono::steady_clock::now();
  const std::uint64_t micro_sec = sleep::whole_micro_sec(remaining);
  const std::uint64_t seconds = sleep::whole_seconds(remaining);
  auto executor = co_await asio::this_coro::executor;
  auto [sender, receiver] = crossed_shared_zoviviroz::crossed_system_run_time::oneshot_channel<CrateResult<T>>();
  auto race = std::make_shared<sleep::Race<T>>(asio::make_strand(executor), std::move(sender));
  asio::co_spawn(race->strand(), sleep::run_caller(race, std::move(body)),
                 asio::bind_cancellation_slot(race->caller_slot(), [race](std::exception_ptr escaped) {
                   if (escaped) race->decide_by_caller(std::unexpected(sleep::time_out_escaped_error(escaped)));
                 }));
  asio::post(race->strand(), [race, micro_sec, seconds] { race->arm_timer(micro_sec, seconds); });
  // An abandoned race sends nothing: the receiver learns of it when the last holder goes.
  const auto abandon = [weak = std::weak_ptr(race)] {
    if (auto held = weak.lock()) asio::post(held->strand(), [held] { held->abandon(); });
  };
  std::stop_callback on_stop(limit.stop, abandon);
  race.reset();
  auto receive = receiver.recv();
  auto outcome = co_await std::move(receive);
  if (!outcome) {
    abandon();
    co_return std::unexpected(limit_detail::reached_error(limit.stop.stop_requested()));
  }
  co_return std::move(*outcome);
}

}  // namespace nimbo_shared_byte_dance::crash_report
