#pragma once

// Waits that end: work run on a thread of its own, given up after a limit.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace bounded_wait {

inline constexpr auto wait_limit = std::chrono::seconds(20);

// The value of `work`, or none when it takes longer than the limit (the thread is then left to
// finish on its own).
template <typename Work>
auto within_limit(Work work, std::chrono::milliseconds limit = wait_limit) -> std::optional<decltype(work())> {
  using Result = decltype(work());
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  std::thread([promise, work = std::move(work)]() mutable { promise->set_value(work()); }).detach();
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace bounded_wait
