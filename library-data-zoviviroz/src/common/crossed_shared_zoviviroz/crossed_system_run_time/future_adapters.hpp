#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace crossed_shared_zoviviroz::crossed_system_run_time {

namespace asio = boost::asio;

// A shared callable from A to a future of R: stores handlers of different future types alike.
// Copies share the wrapped function; any thread may call it; each call gives a new future.
template <typename A, typename R>
class SharedFutureClosure {
 public:
  using Function = std::function<asio::awaitable<R>(A)>;

  explicit SharedFutureClosure(Function function) : m_function(std::make_shared<const Function>(std::move(function))) {}

  asio::awaitable<R> operator()(A argument) const { return (*m_function)(std::move(argument)); }

 private:
  std::shared_ptr<const Function> m_function;
};

namespace adapter_detail {

template <typename R, typename F, typename A>
asio::awaitable<R> await_made(std::shared_ptr<F> function, A argument) {
  auto made = (*function)(std::move(argument));
  co_return co_await std::move(made);
}

}  // namespace adapter_detail

// Wraps a function that makes futures of R (any awaitable type convertible to a future of R by
// awaiting) as a SharedFutureClosure. Calling it only makes the future; nothing of it runs.
template <typename A, typename R, typename F>
SharedFutureClosure<A, R> into_std_future_closure(F function) {
  using Made = std::invoke_result_t<F&, A>;
  if constexpr (std::is_same_v<Made, asio::awaitable<R>>) {
    return SharedFutureClosure<A, R>(std::move(function));
  } else {
    auto shared = std::make_shared<F>(std::move(function));
    return SharedFutureClosure<A, R>(
        [shared](A argument) { return adapter_detail::await_made<R>(shared, std::move(argument)); });
  }
}

namespace adapter_detail {

template <typename T, typename F>
auto map_future_body(asio::awaitable<T> future, F map) -> asio::awaitable<std::invoke_result_t<F&, T>> {
  auto value = co_await std::move(future);
  co_return map(std::move(value));
}

// The future's value in a type that has a default, as a spawned task's result must.
template <typename T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> future) {
  auto value = co_await std::move(future);
  co_return std::optional<T>(std::move(value));
}

// Carries a cancel of the awaiting task to the strand, where the spawned task's signal is
// emitted. The signal is shared with the cancel on its way: it may arrive after the task has
// ended and its awaiter has gone on (co_spawn's own forwarding in this Asio keeps only the
// address of a signal that dies with the awaiter's slot then).
template <typename Strand>
struct CancelOnStrand {
  std::shared_ptr<asio::cancellation_signal> signal;
  Strand strand;

  void operator()(asio::cancellation_type_t type) const {
    asio::post(strand, [signal = signal, type] { signal->emit(type); });
  }
};

// Whether the task runs on a strand now, as the steps of a hub connection do.
inline bool running_on_a_strand(const asio::any_io_executor& executor) {
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) return strand->running_in_this_thread();
  if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) return strand->running_in_this_thread();
  return false;
}

}  // namespace adapter_detail

// The future of `map` applied to the future's value.
template <typename T, typename F>
auto map_future(asio::awaitable<T> future, F map) {
  return adapter_detail::map_future_body(std::move(future), std::move(map));
}

// Runs the future on a strand of its own, made on the calling task's executor. Every race of
// Asio's awaitable operators (`a || b`) goes through it: the operators run their branches on the
// executor they run on, and the branch that ends first cancels the others from its own thread.
// On the runtime's workers another branch may be resuming on another worker at that moment (a
// stop request and a receive ending at once), destroying the cancellation slot the cancel runs
// in. On one strand no branch runs while another ends; a cancel from outside reaches the strand
// by post. A task already on a strand runs the future there: that strand keeps the branches
// apart as well, and a second one would cost each of their steps another queue. An exception of
// the future reaches the caller.
template <typename T>
asio::awaitable<T> on_own_strand(asio::awaitable<T> future) {
  const auto executor = co_await asio::this_coro::executor;
  if (adapter_detail::running_on_a_strand(executor)) co_return co_await std::move(future);
  auto strand = asio::make_strand(executor);
  auto signal = std::make_shared<asio::cancellation_signal>();
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (auto slot = state.slot(); slot.is_connected()) {
    slot.template emplace<adapter_detail::CancelOnStrand<decltype(strand)>>(signal, strand);
  }
  auto spawned = asio::co_spawn(strand, adapter_detail::boxed(std::move(future)),
                                asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
  auto boxed = co_await std::move(spawned);
  co_return std::move(*boxed);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
