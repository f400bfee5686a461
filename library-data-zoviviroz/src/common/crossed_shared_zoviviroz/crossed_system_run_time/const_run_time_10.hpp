#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

namespace spawn_detail {

void log_task_error(const CrateError& error);

template <typename T>
asio::awaitable<CrateResult<T>> logging_errors(asio::awaitable<CrateResult<T>> future) {
  auto result = co_await std::move(future);
  if (!result) log_task_error(result.error());
  co_return result;
}

}  // namespace spawn_detail

// Spawns the future as a recorded business task whose error result is logged at Error when it
// ends; the result passes on unchanged. Returns whether the task started.
template <typename T>
CrateVoid base_spawn_result_10_inner(asio::awaitable<CrateResult<T>> future) {
  return ConstRunTimeNative::spawn_future_result(spawn_detail::logging_errors(std::move(future)));
}

// The end of the process: waits for every recorded task and shuts the runtime down on this
// thread (ConstRunTimeNative::wait_on_future).
CrateVoid base_wait_on_10();

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
