#pragma once

#include <expected>
#include <optional>
#include <utility>

#include "crossed_shared_zoviviroz/crossed_system_run_time/unbounded_channel.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// The sending side of a one-shot channel: one value, from any thread, without blocking. Sending
// consumes it; dropped unsent, the receiver sees the channel closed.
template <typename T>
class OneshotSender {
 public:
  explicit OneshotSender(UnboundedSender<T> sender) : m_sender(std::move(sender)) {}
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;

  // Hands the value over; gives it back when the receiver is gone.
  std::expected<void, T> send(T value) && {
    if (!m_sender) return std::unexpected(std::move(value));
    const UnboundedSender<T> last = std::move(*m_sender);
    m_sender.reset();
    return last.send(std::move(value));
  }

  [[nodiscard]] bool is_receiver_alive() const { return m_sender && m_sender->is_receiver_alive(); }

 private:
  std::optional<UnboundedSender<T>> m_sender;
};

// The receiving side of a one-shot channel: the receiving side of a channel with one sender.
template <typename T>
using OneshotReceiver = UnboundedReceiver<T>;

template <typename T>
struct OneshotPair {
  OneshotSender<T> sender;
  OneshotReceiver<T> receiver;
};

// A new one-shot channel: one value from one sender to one receiver.
template <typename T>
OneshotPair<T> oneshot_channel() {
  auto [sender, receiver] = unbounded_channel<T>();
  return OneshotPair<T>{OneshotSender<T>(std::move(sender)), std::move(receiver)};
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
