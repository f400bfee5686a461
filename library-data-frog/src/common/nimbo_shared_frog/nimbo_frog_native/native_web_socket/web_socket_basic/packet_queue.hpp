#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_waiter.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "proto_google_nimbo/web_socket/proto_packet_data.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using crossed_shared_zoviviroz::crossed_system_run_time::RecvError;

// The bytes held by a family of queues together (the hub's queues, say).
using QueueBudget = std::shared_ptr<std::atomic<std::size_t>>;

// A packet queue that never loses what it holds to a failed send: the writer peeks at the oldest
// packet, writes it, and only then commits its removal, so a packet whose write failed or was cut
// short stays first for the next writer. Its bytes are bounded: the oldest packets make room.
// Any thread may push; waits honour the task's cancellation.
class PacketQueue final : public crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaitHost,
                          public std::enable_shared_from_this<PacketQueue> {
 public:
  struct Queued {
    // Increasing across every queue of the process, so the oldest of many queues can be found.
    std::uint64_t serial = 0;
    std::shared_ptr<const web_socket::proto_packet_data::ProtoPacketData> packet;
    // The size of its message (TraitDataStreamPacket::msg_size, whose part sizes stay cached:
    // a queued packet never changes).
    std::size_t bytes = 0;
  };
  struct Dropped {
    std::size_t packets = 0;
    std::size_t bytes = 0;
  };

  PacketQueue(std::size_t max_bytes, QueueBudget budget);
  ~PacketQueue() override;
  static std::shared_ptr<PacketQueue> make(std::size_t max_bytes, QueueBudget budget = nullptr);

  // Appends the packet, then drops the oldest others while the queue holds more than its limit.
  Dropped push(web_socket::proto_packet_data::ProtoPacketData&& packet);
  // The same for a packet already on the heap, which nobody changes any more.
  Dropped push(std::shared_ptr<const web_socket::proto_packet_data::ProtoPacketData> packet);
  // The oldest packet, left in the queue; waits while there is none. Only for queues made by make.
  boost::asio::awaitable<std::expected<Queued, RecvError>> peek();
  // Removes the oldest packet if it still is the one with this serial; false when it was dropped.
  bool commit(std::uint64_t serial);
  // Removes the oldest packet.
  std::optional<Queued> drop_oldest();
  // Removes everything.
  Dropped drop_all();

  [[nodiscard]] std::optional<std::uint64_t> oldest_serial() const;
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::size_t bytes() const;

  void forget(const crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiter* waiter) override;

 private:
  void park(crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiterPtr waiter);
  std::optional<Queued> pop_front_locked();

  mutable std::mutex m_mutex;
  std::deque<Queued> m_queue;
  std::size_t m_bytes = 0;
  const std::size_t m_max_bytes;
  QueueBudget m_budget;
  std::vector<crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiterPtr> m_waiters;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
