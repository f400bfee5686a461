#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"

namespace crossed_shared_zoviviroz::crossed_system_smooth {

namespace asio = boost::asio;
using crossed_error_system::CrateError;
using crossed_error_system::CrateResult;

namespace sleep_detail {

// The whole microseconds of a duration: below one microsecond is dropped, negative is 0, and
// what does not fit saturates.
template <typename Rep, typename Period>
std::uint64_t whole_micro_sec(std::chrono::duration<Rep, Period> duration) {
  using Micro = std::chrono::duration<long double, std::micro>;
  const long double micro = std::chrono::duration_cast<Micro>(duration).count();
  if (!(micro > 0)) return 0;
  if (micro >= 18446744073709551615.0L) return UINT64_MAX;
  return static_cast<std::uint64_t>(micro);
}

template <typename Rep, typename Period>
std::uint64_t whole_seconds(std::chrono::duration<Rep, Period> duration) {
  return whole_micro_sec(duration) / 1'000'000;
}

// A timer due `micro_sec` after now (saturated), on the current runtime's context, else on the
// fallback executor's.
std::unique_ptr<asio::steady_timer> timer_due_in(std::uint64_t micro_sec);
std::unique_ptr<asio::steady_timer> timer_due_in(std::uint64_t micro_sec, const asio::any_io_executor& fallback);

asio::awaitable<void> wait_timer(std::unique_ptr<asio::steady_timer> timer);
asio::awaitable<void> sleep_from_first_await(std::uint64_t micro_sec);

// "CrossedAsyncSleep time out for <seconds> sec(s)", located here.
CrateError time_out_error(std::uint64_t seconds);
// The caller's future ended by an exception inside time_out.
CrateError time_out_escaped_error(const std::exception_ptr& escaped);
// The task awaiting time_out was itself cancelled.
CrateError time_out_cancelled_error();

// The race of one time_out: the caller's future against the timer, decided once, on a strand
// that also runs the caller's future, so cancelling it never races with its steps.
template <typename T>
class Race : public std::enable_shared_from_this<Race<T>> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  Race(Strand strand, crossed_system_run_time::OneshotSender<CrateResult<T>> sender)
      : m_strand(std::move(strand)), m_sender(std::move(sender)) {}

  [[nodiscard]] const Strand& strand() const { return m_strand; }
  asio::cancellation_slot caller_slot() { return m_caller_cancel.slot(); }

  // On the strand, after the caller's future has made its first step.
  void arm_timer(std::uint64_t micro_sec, std::uint64_t seconds) {
    if (m_decided) return;
    m_timer = timer_due_in(micro_sec, m_strand.get_inner_executor());
    m_timer->async_wait(asio::bind_executor(m_strand, [self = this->shared_from_this(), seconds](boost::system::error_code failed) {
      if (!failed) self->decide_by_timer(seconds);
    }));
  }

  // On the strand.
  void decide_by_caller(CrateResult<T> result) {
    if (!decide(std::move(result))) return;
    if (m_timer) m_timer->cancel();
  }

  // On the strand: nobody wins, both are stopped.
  void abandon() {
    m_decided = true;
    if (m_timer) m_timer->cancel();
    m_caller_cancel.emit(asio::cancellation_type::terminal);
  }

 private:
  void decide_by_timer(std::uint64_t seconds) {
    if (!decide(std::unexpected(time_out_error(seconds)))) return;
    m_caller_cancel.emit(asio::cancellation_type::terminal);
  }

  bool decide(CrateResult<T> result) {
    if (m_decided) return false;
    m_decided = true;
    (void)std::move(m_sender).send(std::move(result));
    return true;
  }

  Strand m_strand;
  crossed_system_run_time::OneshotSender<CrateResult<T>> m_sender;
  asio::cancellation_signal m_caller_cancel;
  std::unique_ptr<asio::steady_timer> m_timer;
  bool m_decided = false;
};

template <typename T>
asio::awaitable<void> run_caller(std::shared_ptr<Race<T>> race, asio::awaitable<CrateResult<T>> future) {
  auto result = co_await std::move(future);
  race->decide_by_caller(std::move(result));
}

}  // namespace sleep_detail

// Sleeps and time limits. They suspend only the awaiting task, never a thread.
struct CrossedAsyncSleep {
  // Sleeps until `micro_sec` after this call: the deadline is fixed here, not at the first
  // await. Works on any thread; without a runtime (after the final wait) it completes at once.
  static asio::awaitable<void> from_micro_sec(std::uint64_t micro_sec);

  // Sleeps the duration's whole microseconds, counted from the first await.
  template <typename Rep, typename Period>
  static asio::awaitable<void> from_duration(std::chrono::duration<Rep, Period> duration) {
    return sleep_detail::sleep_from_first_await(sleep_detail::whole_micro_sec(duration));
  }

  // The future's result, or "CrossedAsyncSleep time out for <whole seconds> sec(s)" when the
  // limit (counted from the first await) runs out first. The future goes first: one that is
  // ready at once wins even against a zero limit. The loser is dropped at once: a late future
  // is cancelled at its suspension point and left to unwind on its own.
  template <typename T, typename Rep, typename Period>
  static asio::awaitable<CrateResult<T>> time_out(asio::awaitable<CrateResult<T>> future,
                                                   std::chrono::duration<Rep, Period> limit) {
    const std::uint64_t micro_sec = sleep_detail::whole_micro_sec(limit);
    const std::uint64_t seconds = sleep_detail::whole_seconds(limit);
    auto executor = co_await asio::this_coro::executor;
    auto [sender, receiver] = crossed_system_run_time::oneshot_channel<CrateResult<T>>();
    auto race = std::make_shared<sleep_detail::Race<T>>(asio::make_strand(executor), std::move(sender));
    auto caller = sleep_detail::run_caller(race, std::move(future));
    asio::co_spawn(race->strand(), std::move(caller),
                   asio::bind_cancellation_slot(race->caller_slot(), [race](std::exception_ptr escaped) {
                     if (escaped) race->decide_by_caller(std::unexpected(sleep_detail::time_out_escaped_error(escaped)));
                   }));
    asio::post(race->strand(), [race, micro_sec, seconds] { race->arm_timer(micro_sec, seconds); });
    auto receive = receiver.recv();
    auto outcome = co_await std::move(receive);
    if (!outcome) {
      asio::post(race->strand(), [race] { race->abandon(); });
      co_return std::unexpected(sleep_detail::time_out_cancelled_error());
    }
    co_return std::move(*outcome);
  }
};

}  // namespace crossed_shared_zoviviroz::crossed_system_smooth
