#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_10.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

namespace spawn_wait_detail {

// "spawn and wait send error", located here.
CrateError send_error();
// "receive error for spawn and wait: <why>", located here.
CrateError receive_error(RecvError error);
void log_spawn_failure(const CrateError& error);

template <typename T>
asio::awaitable<CrateResult<void>> deliver(asio::awaitable<CrateResult<T>> future, OneshotSender<CrateResult<T>> sender) {
  auto result = co_await std::move(future);
  auto sent = std::move(sender).send(std::move(result));
  if (!sent) co_return std::unexpected(send_error());
  co_return CrateVoid{};
}

template <typename T>
asio::awaitable<CrateResult<T>> wait_delivered(std::optional<CrateError> spawn_error, OneshotReceiver<CrateResult<T>> receiver) {
  if (spawn_error) co_return std::unexpected(std::move(*spawn_error));
  auto receive = receiver.recv();
  auto received = co_await std::move(receive);
  if (!received) co_return std::unexpected(receive_error(received.error()));
  co_return std::move(*received);
}

}  // namespace spawn_wait_detail

struct TaskOptimization {
  // Spawns the future now, as a recorded task of its own, and returns the future of its result.
  // When the spawn fails, the returned future yields the spawn error (also logged) at once.
  // Dropping the returned future lets the task run on; its result is then dropped and the
  // task ends with "spawn and wait send error".
  template <typename T>
  static asio::awaitable<CrateResult<T>> spawn_and_wait(asio::awaitable<CrateResult<T>> future) {
    auto [sender, receiver] = oneshot_channel<CrateResult<T>>();
    auto spawned = base_spawn_result_10_inner(spawn_wait_detail::deliver(std::move(future), std::move(sender)));
    std::optional<CrateError> spawn_error;
    if (!spawned) {
      spawn_wait_detail::log_spawn_failure(spawned.error());
      spawn_error = std::move(spawned.error());
    }
    return spawn_wait_detail::wait_delivered(std::move(spawn_error), std::move(receiver));
  }
};

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
