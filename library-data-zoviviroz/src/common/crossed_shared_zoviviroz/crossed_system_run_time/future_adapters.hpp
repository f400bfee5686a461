#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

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

}  // namespace adapter_detail

// The future of `map` applied to the future's value.
template <typename T, typename F>
auto map_future(asio::awaitable<T> future, F map) {
  return adapter_detail::map_future_body(std::move(future), std::move(map));
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
