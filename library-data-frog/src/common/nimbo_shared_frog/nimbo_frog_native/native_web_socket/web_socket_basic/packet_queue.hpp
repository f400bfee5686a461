#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_waiter.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "proto_google_nimbo/web_socket/proto_packet_data.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using crossed_shared_zoviviroz::crossed_system_run_time::RecvError;

// The bytes held by a family of queues together (the hub's queues, say).
using QueueBudget = std::shared_ptr<std::atomic<std::size_t>>;

// One packet as the bytes it is written as: its own head and a tail that copies of one packet
// share (the encoded command of a fan-out).
struct PacketBytes {
  std::string head;
  std::shared_ptr<const std::string> tail;

  [[nodiscard]] std::size_t size() const { return head.size() + (tail ? tail->size() : 0); }
  // The whole message in one piece.
  [[nodiscard]] std::string joined() const { return tail ? head + *tail : head; }
  [[nodiscard]] std::string_view tail_view() const { return tail ? std::string_view(*tail) : std::string_view(); }
};

// A packet queue that never loses what it holds to a failed send: the writer peeks at the oldest
// packet, writes it, and only then commits its removal, so a packet whose write failed or was cut
// short stays first for the next writer. It holds encoded packets, so its byte count is what it
// keeps in memory. Any thread may push; waits honour the task's cancellation.
class PacketQueue final : public crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaitHost,
                          public std::enable_shared_from_this<PacketQueue> {
 public:
  struct Queued {
    // Increasing across every queue of the process, so the oldest of many queues can be found.
    std::uint64_t serial = 0;
    std::shared_ptr<const PacketBytes> packet;
    [[nodiscard]] std::size_t bytes() const { return packet->size(); }
  };
  struct Dropped {
    std::size_t packets = 0;
    std::size_t bytes = 0;
  };

  PacketQueue(std::size_t max_bytes, QueueBudget budget);
  ~PacketQueue() override;
  static std::shared_ptr<PacketQueue> make(std::size_t max_bytes, QueueBudget budget = nullptr);

  // Appends the packet, then drops the oldest others while the queue holds more than its limit.
  Dropped push(PacketBytes packet);
  // The packet encoded.
  Dropped push(const web_socket::proto_packet_data::ProtoPacketData& packet);
  // The packet encoded and pushed: the serial it is queued under.
  std::uint64_t push_with_serial(const web_socket::proto_packet_data::ProtoPacketData& packet);
  // Appends the packet whatever the queue holds; its readers are made to keep up instead
  // (wait_for_room). Whether the queue is over its limit afterwards.
  bool push_keeping_all(PacketBytes packet);
  // The oldest packet, left in the queue; waits while there is none. Only for queues made by make.
  boost::asio::awaitable<std::expected<Queued, RecvError>> peek();
  // The oldest packet, if any, left in the queue.
  [[nodiscard]] std::optional<Queued> peek_now() const;
  // Removes the oldest packet if it still is the one with this serial; false when it was dropped.
  bool commit(std::uint64_t serial);
  // Removes the oldest packet.
  std::optional<Queued> drop_oldest();
  // Removes everything.
  Dropped drop_all();
  // Removes the packets `doomed` picks, the oldest too (a commit of it then finds it gone); the
  // others keep their order. `doomed` runs under the queue's lock.
  Dropped drop_if(const std::function<bool(const Queued&)>& doomed);
  enum class Room { made, stalled, cancelled };
  // Waits until the queue holds at most half its limit, or until `pressing` (asked again after
  // every release_room_waiters) says its readers are gone; `stalled` when nothing at all was
  // taken from it for `patience` (its reader does not keep up).
  boost::asio::awaitable<Room> wait_for_room(std::chrono::milliseconds patience, std::function<bool()> pressing);
  // Has every writer waiting for room look again.
  void release_room_waiters();

  [[nodiscard]] std::optional<std::uint64_t> oldest_serial() const;
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::size_t bytes() const;
  [[nodiscard]] bool over_limit() const;

  void forget(const crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiter* waiter) override;

 private:
  void park(crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiterPtr waiter);
  void park_for_room(crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiterPtr waiter);
  std::optional<Queued> pop_front_locked();
  void account_taken_locked(const Queued& taken);
  Dropped push_bytes(PacketBytes&& packet, std::uint64_t& serial);
  Queued enqueue_locked(PacketBytes&& packet);
  // The writers waiting for room, taken out once the queue is down to half its limit.
  std::vector<crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiterPtr> room_made_locked();

  mutable std::mutex m_mutex;
  std::deque<Queued> m_queue;
  std::size_t m_bytes = 0;
  // Packets taken out (committed or dropped) so far.
  std::uint64_t m_taken = 0;
  const std::size_t m_max_bytes;
  QueueBudget m_budget;
  std::vector<crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiterPtr> m_waiters;
  std::vector<crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiterPtr> m_room_waiters;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
