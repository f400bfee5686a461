#pragma once

// Helpers shared by the client's sources.

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "robot_byte_dance_both/messenger_robot_struct/messenger_robot_client.hpp"

// Binds the value of a fallible expression, or returns its error from the coroutine.
#define ROBOT_CO_TRY(name, expression)                 \
  auto name = (expression);                            \
  if (!name) co_return std::unexpected(std::move(name.error()))

namespace robot_byte_dance_both::messenger_robot_struct::client_support {

using Micro = std::chrono::microseconds;

// The time left before the client's deadline (none: no deadline).
std::optional<Micro> time_left(const MessengerRobotClient& client);
// "deadline reached: <what>", located here.
CrateError deadline_error(std::string_view what);

// Sleeps `duration`, ending early with an error at the client's deadline or when cancelled.
asio::awaitable<CrateVoid> pause(MessengerRobotClient client, Micro duration);

// A copy of the client whose deadline is the earlier of its own and `deadline`.
MessengerRobotClient bounded(const MessengerRobotClient& client, MessengerRobotClient::Deadline deadline);

// Whole seconds of a scaled limit, for texts.
std::uint64_t whole_seconds(Micro duration);

// The reply read as R without looking at its code.
template <typename R>
asio::awaitable<CrateResult<R>> read_unchecked(MessengerRobotClient client, HttpRequest request) {
  ROBOT_CO_TRY(text, co_await client.request_send_text(std::move(request)));
  co_return messenger_proto::read_record<R>(*text);
}

// A task that fails at once with the error.
template <typename T>
MessengerRobotClient::Task<T> failed_task(CrateError error) {
  co_return std::unexpected(std::move(error));
}

// The body of a reply as UTF-8: its charset (UTF-8 unless Latin-1 is named), bad bytes replaced.
std::string reply_text(const HttpReply& reply);

}  // namespace robot_byte_dance_both::messenger_robot_struct::client_support
