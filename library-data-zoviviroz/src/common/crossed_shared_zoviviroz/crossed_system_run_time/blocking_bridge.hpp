#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

namespace bridge_detail {

// One bridge call on this thread: makes the runtime current and counts the nesting. On a
// runtime thread that is not inside the bridge yet, a stand-in thread serves the runtime until
// the call returns.
class BridgeScope {
 public:
  explicit BridgeScope(RunTime& runtime);
  BridgeScope(const BridgeScope&) = delete;
  BridgeScope& operator=(const BridgeScope&) = delete;
  ~BridgeScope();

 private:
  RunTime* m_previous;
  std::unique_ptr<RunTime::StandIn> m_stand_in;
};

// "block_on error: the future ended abnormally: <what>".
CrateError escaped_error(const std::exception_ptr& escaped);
// "block_on error: the future stopped without completing".
CrateError stalled_error();

}  // namespace bridge_detail

// How many bridge calls are driving futures on the calling thread.
std::size_t bridge_depth_of_this_thread();

// Drives the future to its end on the calling thread, with `runtime` current: the future's own
// work runs here, between polls the thread sleeps, while timers and I/O completions come from the
// runtime's threads. Any thread may call it, also from inside a driven future.
template <typename T>
CrateResult<T> drive_on_this_thread(RunTime& runtime, asio::awaitable<CrateResult<T>> future) {
  bridge_detail::BridgeScope scope(runtime);
  asio::io_context here(1);
  std::optional<CrateResult<T>> result;
  asio::co_spawn(here, std::move(future), [&result](std::exception_ptr escaped, CrateResult<T> value) {
    if (escaped) {
      result.emplace(std::unexpected(bridge_detail::escaped_error(escaped)));
    } else {
      result.emplace(std::move(value));
    }
  });
  here.run();
  if (!result) return std::unexpected(bridge_detail::stalled_error());
  return std::move(*result);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
