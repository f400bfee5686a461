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
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_waiter.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "proto_google_nimbo/web_socket/proto_packet_data.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using crossed_shared_zoviviroz::crossed_system_run_time::RecvError;

class PacketQueue;

// The bytes held by a family of queues together (the hub's queues, say), and the writers that
// wait for the family to hold less. Any thread may change it; waits honour the task's cancellation.
class QueueFamilyBytes final : public crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaitHost,
                               public std::enable_shared_from_this<QueueFamilyBytes> {
 public:
  static std::shared_ptr<QueueFamilyBytes> make();

  [[nodiscard]] std::size_t load() const { return m_bytes.load(); }
  void add(std::size_t bytes) { m_bytes.fetch_add(bytes); }
  // Adds the bytes if the family then holds at most `limit`, or holds nothing now.
  bool try_add(std::size_t bytes, std::size_t limit);
  // Takes the bytes off; writers waiting whose bytes fit now go on.
  void remove(std::size_t bytes);
  enum class Room { made, stalled, cancelled };
  // Waits until `bytes` more fit within `limit` (or the family holds nothing), until
  // release_waiters, or until `until` passes (`stalled`).
  boost::asio::awaitable<Room> wait_for_room(std::size_t bytes, std::size_t limit, std::chrono::steady_clock::time_point until);
  // Has every waiting writer look again.
  void release_waiters();

  void forget(const crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiter* waiter) override;

 private:
  struct Waiting {
    crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiterPtr waiter;
    std::size_t bytes;
    std::size_t limit;
  };
  [[nodiscard]] bool fits(std::size_t bytes, std::size_t limit) const;
  void park(Waiting waiting);

  std::atomic<std::size_t> m_bytes{0};
  // Parked writers; read before the lock is taken, so a removal with nobody waiting takes none.
  std::atomic<std::size_t> m_waiting{0};
  std::mutex m_mutex;
  std::vector<Waiting> m_waiters;
};
using QueueBudget = std::shared_ptr<QueueFamilyBytes>;

// Bytes counted in a family while the message they stand for is read: taken off at release (also
// by destruction).
class FamilyHold {
 public:
  FamilyHold() = default;
  FamilyHold(QueueBudget family, std::size_t bytes) : m_family(std::move(family)), m_bytes(bytes) {}
  FamilyHold(FamilyHold&& other) noexcept : m_family(std::move(other.m_family)), m_bytes(std::exchange(other.m_bytes, 0)) {}
  FamilyHold& operator=(FamilyHold&& other) noexcept;
  FamilyHold(const FamilyHold&) = delete;
  FamilyHold& operator=(const FamilyHold&) = delete;
  ~FamilyHold() { release(); }

  [[nodiscard]] bool holds() const { return m_family != nullptr; }
  void release();

 private:
  QueueBudget m_family;
  std::size_t m_bytes = 0;
};

// Room in a queue kept for a packet whose bytes are still being read: the queue and its family
// count it as held until a push takes it or it is let go (also by its destruction).
class RoomHold {
 public:
  RoomHold() = default;
  RoomHold(RoomHold&& other) noexcept;
  RoomHold& operator=(RoomHold&& other) noexcept;
  RoomHold(const RoomHold&) = delete;
  RoomHold& operator=(const RoomHold&) = delete;
  ~RoomHold() { release(); }

  [[nodiscard]] bool holds(const PacketQueue& queue) const { return m_queue.get() == &queue; }
  void release();

 private:
  friend class PacketQueue;
  std::shared_ptr<PacketQueue> m_queue;
  std::size_t m_bytes = 0;
};

// Bytes that the copies of a packet share, with what keeps them: a string of their own, or the
// read buffer of the message they came in (which is then not copied).
struct SharedBytes {
  std::shared_ptr<const void> owner;
  std::string_view bytes;

  static SharedBytes of(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    return SharedBytes{owned, *owned};
  }
};

// One packet as the bytes it is written as: its own head and a tail that copies of one packet
// share (the encoded command of a fan-out).
struct PacketBytes {
  std::string head;
  SharedBytes tail;

  [[nodiscard]] std::size_t size() const { return head.size() + tail.bytes.size(); }
  // The whole message in one piece.
  [[nodiscard]] std::string joined() const { return head + std::string(tail.bytes); }
  [[nodiscard]] std::string_view tail_view() const { return tail.bytes; }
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

  // Appends the packet in place of the room it held (if any), then drops the oldest others while
  // the queue's packets come to more than its limit: only as many as the packet needs.
  Dropped push(PacketBytes packet, RoomHold hold = {});
  // The packet encoded.
  Dropped push(const web_socket::proto_packet_data::ProtoPacketData& packet);
  // The packet encoded and pushed: the serial it is queued under.
  std::uint64_t push_with_serial(const web_socket::proto_packet_data::ProtoPacketData& packet);
  // Appends the packet whatever the queue holds, in place of the room it held there (if any);
  // its readers are made to keep up instead (wait_for_room). Whether the queue is over its limit
  // afterwards.
  bool push_keeping_all(PacketBytes packet, RoomHold hold = {});
  // What a packet, or room asked for one, finds: its room taken, or where there is none.
  enum class Fit { taken, queue_full, family_full };
  // Appends the packet if the queue then holds at most its limit, or holds nothing (so a largest
  // message always fits), and the family at most `family_limit`; otherwise it stays with the
  // caller. While writers wait for the queue to get down to half its limit, newcomers wait too.
  // A queue whose reader is gone (set_reader_gone) takes room for one packet beyond its limit
  // while its packets and held room are within it: its oldest packets make room once it is put.
  Fit push_within_limits(PacketBytes& packet, std::size_t family_limit);
  // The same rules for room held for a packet of `bytes` still being read.
  Fit hold_room(std::size_t bytes, std::size_t family_limit, RoomHold& hold);
  // Room for a packet of `bytes` whatever the queue holds.
  void hold_room_keeping_all(std::size_t bytes, RoomHold& hold);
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
  // Drops the oldest packets while the queue holds more than its limit, keeping the newest.
  Dropped trim_to_limit();
  using Room = QueueFamilyBytes::Room;
  // Waits until a packet of `bytes` finds room (the queue down to half its limit, or as low as a
  // larger packet needs; within its limit once its reader is gone), looking again after every
  // release_room_waiters; `stalled` once `until` has passed first.
  boost::asio::awaitable<Room> wait_for_room(std::size_t bytes, std::chrono::steady_clock::time_point until);
  // Whether the queue has no reader: it then makes room by dropping its oldest packets when a
  // packet is put, not by holding its writers back. Writers waiting look again at the next
  // release_room_waiters.
  void set_reader_gone(bool gone);
  [[nodiscard]] bool reader_gone() const;
  // Whether the packets queued, without the room held for others on their way, leave no room for
  // a packet of `bytes`: its reader is then the one that does not keep up.
  [[nodiscard]] bool packets_leave_no_room(std::size_t bytes) const;
  // Since when writers have found the queue full, while it has not got down to half its limit.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> full_since() const;
  // Has every writer waiting for room look again.
  void release_room_waiters();

  [[nodiscard]] std::optional<std::uint64_t> oldest_serial() const;
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::size_t bytes() const;
  // Bytes of packets and of the room held for packets on their way.
  [[nodiscard]] std::size_t occupied_bytes() const;
  [[nodiscard]] bool over_limit() const;

  void forget(const crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiter* waiter) override;

 private:
  struct RoomWaiting {
    crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiterPtr waiter;
    // Woken once the queue holds at most this.
    std::size_t below;
  };
  friend class RoomHold;

  void park(crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiterPtr waiter);
  void park_for_room(RoomWaiting waiting);
  std::optional<Queued> pop_front_locked();
  void account_taken_locked(const Queued& taken);
  // Drops the oldest packets while the queue holds more than its limit, keeping the newest.
  Dropped drop_over_limit_locked();
  Dropped push_bytes(PacketBytes&& packet, std::uint64_t& serial, RoomHold hold);
  Queued enqueue_locked(PacketBytes&& packet);
  void take_back_hold_locked(RoomHold& hold);
  void release_hold(std::size_t bytes);
  // What a packet of `bytes` finds; the room taken in the family when it fits.
  Fit fit_locked(std::size_t bytes, std::size_t family_limit);
  [[nodiscard]] std::size_t occupied_locked() const { return m_bytes + m_held; }
  // How low the queue must get before a packet of `bytes` fits.
  [[nodiscard]] std::size_t room_level(std::size_t bytes) const;
  [[nodiscard]] std::size_t room_level_locked(std::size_t bytes) const;
  // The writers waiting for room whose packets fit now, taken out.
  std::vector<crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiterPtr> room_made_locked();

  mutable std::mutex m_mutex;
  std::deque<Queued> m_queue;
  std::size_t m_bytes = 0;
  // Room held for packets still being read.
  std::size_t m_held = 0;
  std::optional<std::chrono::steady_clock::time_point> m_full_since;
  bool m_reader_gone = false;
  const std::size_t m_max_bytes;
  QueueBudget m_budget;
  std::vector<crossed_shared_zoviviroz::crossed_system_run_time::AsyncWaiterPtr> m_waiters;
  std::vector<RoomWaiting> m_room_waiters;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
