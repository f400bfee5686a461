#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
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

namespace limit_detail {

namespace asio = boost::asio;

// "report deadline reached" or "report stopped", located here.
CrateError reached_error(bool stopped);
CrateError escaped_error(const std::exception_ptr& escaped);
CrateError abandoned_error();

// One bounded run: the body against the deadline and the stop request, decided once on a strand
// that also runs the body, so that the loser is cancelled without racing its steps.
template <typename T>
class LimitRace : public std::enable_shared_from_this<LimitRace<T>> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;
  LimitRace(Strand strand, crossed_shared_zoviviroz::crossed_system_run_time::OneshotSender<CrateResult<T>> sender)
      : m_strand(std::move(strand)), m_sender(std::move(sender)), m_timer(m_strand) {}

  [[nodiscard]] const Strand& strand() const { return m_strand; }
  asio::cancellation_slot body_slot() { return m_cancel.slot(); }

  void arm(std::chrono::steady_clock::time_point deadline) {
    if (m_decided) return;
    m_timer.expires_at(deadline);
    m_timer.async_wait(asio::bind_executor(m_strand, [self = this->shared_from_this()](boost::system::error_code failed) {
      if (!failed) self->end_body(reached_error(false));
    }));
  }
  void decide(CrateResult<T> result) {
    if (m_decided) return;
    m_decided = true;
    (void)std::move(m_sender).send(std::move(result));
    m_timer.cancel();
  }
  void end_body(CrateError why) {
    if (m_decided) return;
    decide(std::unexpected(std::move(why)));
    m_cancel.emit(asio::cancellation_type::terminal);
  }

 private:
  Strand m_strand;
  crossed_shared_zoviviroz::crossed_system_run_time::OneshotSender<CrateResult<T>> m_sender;
  asio::steady_timer m_timer;
  asio::cancellation_signal m_cancel;
  bool m_decided = false;
};

template <typename T>
asio::awaitable<void> run_body(std::shared_ptr<LimitRace<T>> race, asio::awaitable<CrateResult<T>> body) {
  auto result = co_await std::move(body);
  race->decide(std::move(result));
}

}  // namespace limit_detail

// The body's result, or "report deadline reached" / "report stopped": then the body is
// cancelled at its suspension point, so its work ends with the limit.
template <typename T>
boost::asio::awaitable<CrateResult<T>> within_limit(boost::asio::awaitable<CrateResult<T>> body, ReportLimit limit) {
  namespace asio = boost::asio;
  using limit_detail::LimitRace;
  if (limit.reached()) co_return std::unexpected(limit_detail::reached_error(limit.stop.stop_requested()));
  auto executor = co_await asio::this_coro::executor;
  auto [sender, receiver] = crossed_shared_zoviviroz::crossed_system_run_time::oneshot_channel<CrateResult<T>>();
  auto race = std::make_shared<LimitRace<T>>(asio::make_strand(executor), std::move(sender));
  asio::co_spawn(race->strand(), limit_detail::run_body(race, std::move(body)),
                 asio::bind_cancellation_slot(race->body_slot(), [race](std::exception_ptr escaped) {
                   if (escaped) race->decide(std::unexpected(limit_detail::escaped_error(escaped)));
                 }));
  asio::post(race->strand(), [race, deadline = limit.deadline] { race->arm(deadline); });
  std::stop_callback on_stop(limit.stop, [race] {
    asio::post(race->strand(), [race] { race->end_body(limit_detail::reached_error(true)); });
  });
  auto receive = receiver.recv();
  auto outcome = co_await std::move(receive);
  if (!outcome) {
    asio::post(race->strand(), [race] { race->end_body(limit_detail::abandoned_error()); });
    co_return std::unexpected(limit_detail::abandoned_error());
  }
  co_return std::move(*outcome);
}

}  // namespace nimbo_shared_byte_dance::crash_report
