#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_queue.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

namespace run_time = crossed_shared_zoviviroz::crossed_system_run_time;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using web_socket::proto_packet_data::ProtoPacketData;

std::atomic<std::uint64_t> g_last_serial{0};

void wake_all(const std::vector<run_time::AsyncWaiterPtr>& waiters) {
  for (const auto& waiter : waiters) waiter->wake(run_time::WaitStatus::ready);
}

}  // namespace

PacketQueue::PacketQueue(std::size_t max_bytes, QueueBudget budget) : m_max_bytes(max_bytes), m_budget(std::move(budget)) {}

PacketQueue::~PacketQueue() {
  if (m_budget) m_budget->fetch_sub(m_bytes, std::memory_order_relaxed);
}

std::shared_ptr<PacketQueue> PacketQueue::make(std::size_t max_bytes, QueueBudget budget) {
  return std::make_shared<PacketQueue>(max_bytes, std::move(budget));
}

PacketQueue::Queued PacketQueue::enqueue_locked(PacketBytes&& packet) {
  Queued queued{g_last_serial.fetch_add(1, std::memory_order_relaxed) + 1,
                std::make_shared<const PacketBytes>(std::move(packet))};
  const std::size_t bytes = queued.bytes();
  m_queue.push_back(queued);
  m_bytes += bytes;
  if (m_budget) m_budget->fetch_add(bytes, std::memory_order_relaxed);
  return queued;
}

PacketQueue::Dropped PacketQueue::push_bytes(PacketBytes&& packet, std::uint64_t& serial) {
  Dropped dropped;
  std::vector<run_time::AsyncWaiterPtr> woken;
  std::vector<run_time::AsyncWaiterPtr> room;
  {
    std::lock_guard guard(m_mutex);
    serial = enqueue_locked(std::move(packet)).serial;
    while (m_bytes > m_max_bytes && m_queue.size() > 1) {
      const auto oldest = pop_front_locked();
      ++dropped.packets;
      dropped.bytes += oldest->bytes();
    }
    woken.swap(m_waiters);
    if (dropped.packets != 0) room = room_made_locked();
  }
  wake_all(woken);
  wake_all(room);
  return dropped;
}

PacketQueue::Dropped PacketQueue::push(PacketBytes packet) {
  std::uint64_t serial = 0;
  return push_bytes(std::move(packet), serial);
}

PacketQueue::Dropped PacketQueue::push(const ProtoPacketData& packet) {
  PacketBytes bytes;
  TraitDataStreamPacket::write_msg(packet, TraitDataStreamPacket::msg_size(packet), bytes.head);
  return push(std::move(bytes));
}

std::uint64_t PacketQueue::push_with_serial(const ProtoPacketData& packet) {
  PacketBytes bytes;
  TraitDataStreamPacket::write_msg(packet, TraitDataStreamPacket::msg_size(packet), bytes.head);
  std::uint64_t serial = 0;
  (void)push_bytes(std::move(bytes), serial);
  return serial;
}

bool PacketQueue::push_keeping_all(PacketBytes packet) {
  std::vector<run_time::AsyncWaiterPtr> woken;
  bool over = false;
  {
    std::lock_guard guard(m_mutex);
    enqueue_locked(std::move(packet));
    over = m_bytes > m_max_bytes;
    woken.swap(m_waiters);
  }
  wake_all(woken);
  return over;
}

asio::awaitable<std::expected<PacketQueue::Queued, RecvError>> PacketQueue::peek() {
  const auto self = shared_from_this();
  while (true) {
    {
      std::lock_guard guard(m_mutex);
      if (!m_queue.empty()) co_return m_queue.front();
    }
    std::weak_ptr<run_time::AsyncWaitHost> host = self;
    auto wait = run_time::park_until_woken(std::move(host), [self](run_time::AsyncWaiterPtr waiter) {
      self->park(std::move(waiter));
    });
    const run_time::WaitStatus status = co_await std::move(wait);
    if (status == run_time::WaitStatus::cancelled) co_return std::unexpected(RecvError::cancelled);
  }
}

std::optional<PacketQueue::Queued> PacketQueue::peek_now() const {
  std::lock_guard guard(m_mutex);
  if (m_queue.empty()) return std::nullopt;
  return m_queue.front();
}

bool PacketQueue::commit(std::uint64_t serial) {
  std::vector<run_time::AsyncWaiterPtr> room;
  {
    std::lock_guard guard(m_mutex);
    if (m_queue.empty() || m_queue.front().serial != serial) return false;
    pop_front_locked();
    room = room_made_locked();
  }
  wake_all(room);
  return true;
}

std::optional<PacketQueue::Queued> PacketQueue::drop_oldest() {
  std::optional<Queued> oldest;
  std::vector<run_time::AsyncWaiterPtr> room;
  {
    std::lock_guard guard(m_mutex);
    oldest = pop_front_locked();
    room = room_made_locked();
  }
  wake_all(room);
  return oldest;
}

PacketQueue::Dropped PacketQueue::drop_all() {
  Dropped dropped;
  std::vector<run_time::AsyncWaiterPtr> room;
  {
    std::lock_guard guard(m_mutex);
    while (const auto oldest = pop_front_locked()) {
      ++dropped.packets;
      dropped.bytes += oldest->bytes();
    }
    room = room_made_locked();
  }
  wake_all(room);
  return dropped;
}

PacketQueue::Dropped PacketQueue::drop_if(const std::function<bool(const Queued&)>& doomed) {
  Dropped dropped;
  std::vector<run_time::AsyncWaiterPtr> room;
  {
    std::lock_guard guard(m_mutex);
    std::erase_if(m_queue, [&](const Queued& queued) {
      if (!doomed(queued)) return false;
      ++dropped.packets;
      dropped.bytes += queued.bytes();
      account_taken_locked(queued);
      return true;
    });
    room = room_made_locked();
  }
  wake_all(room);
  return dropped;
}

asio::awaitable<PacketQueue::Room> PacketQueue::wait_for_room(std::chrono::milliseconds patience, std::function<bool()> pressing) {
  const auto self = shared_from_this();
  while (true) {
    if (!pressing()) co_return Room::made;
    std::uint64_t taken_before = 0;
    {
      std::lock_guard guard(m_mutex);
      if (m_bytes <= m_max_bytes / 2) co_return Room::made;
      taken_before = m_taken;
    }
    std::weak_ptr<run_time::AsyncWaitHost> host = self;
    auto wait = run_time::park_until_woken(std::move(host), [self](run_time::AsyncWaiterPtr waiter) {
      self->park_for_room(std::move(waiter));
    });
    auto sleep = CrossedAsyncSleep::from_duration(patience);
    auto first = co_await (std::move(wait) || std::move(sleep));
    if (first.index() == 0) {
      if (std::get<0>(first) == run_time::WaitStatus::cancelled) co_return Room::cancelled;
      continue;
    }
    std::lock_guard guard(m_mutex);
    if (m_bytes <= m_max_bytes / 2) co_return Room::made;
    if (m_taken == taken_before) co_return Room::stalled;
  }
}

void PacketQueue::release_room_waiters() {
  std::vector<run_time::AsyncWaiterPtr> room;
  {
    std::lock_guard guard(m_mutex);
    room.swap(m_room_waiters);
  }
  wake_all(room);
}

std::optional<std::uint64_t> PacketQueue::oldest_serial() const {
  std::lock_guard guard(m_mutex);
  if (m_queue.empty()) return std::nullopt;
  return m_queue.front().serial;
}

std::size_t PacketQueue::size() const {
  std::lock_guard guard(m_mutex);
  return m_queue.size();
}

std::size_t PacketQueue::bytes() const {
  std::lock_guard guard(m_mutex);
  return m_bytes;
}

bool PacketQueue::over_limit() const {
  std::lock_guard guard(m_mutex);
  return m_bytes > m_max_bytes;
}

void PacketQueue::park(run_time::AsyncWaiterPtr waiter) {
  {
    std::lock_guard guard(m_mutex);
    if (m_queue.empty()) {
      m_waiters.push_back(std::move(waiter));
      return;
    }
  }
  waiter->wake(run_time::WaitStatus::ready);
}

void PacketQueue::park_for_room(run_time::AsyncWaiterPtr waiter) {
  {
    std::lock_guard guard(m_mutex);
    if (m_bytes > m_max_bytes / 2) {
      m_room_waiters.push_back(std::move(waiter));
      return;
    }
  }
  waiter->wake(run_time::WaitStatus::ready);
}

void PacketQueue::forget(const run_time::AsyncWaiter* waiter) {
  std::lock_guard guard(m_mutex);
  const auto same = [waiter](const run_time::AsyncWaiterPtr& parked) { return parked.get() == waiter; };
  std::erase_if(m_waiters, same);
  std::erase_if(m_room_waiters, same);
}

std::optional<PacketQueue::Queued> PacketQueue::pop_front_locked() {
  if (m_queue.empty()) return std::nullopt;
  Queued oldest = std::move(m_queue.front());
  m_queue.pop_front();
  account_taken_locked(oldest);
  return oldest;
}

void PacketQueue::account_taken_locked(const Queued& taken) {
  const std::size_t bytes = taken.bytes();
  m_bytes -= bytes;
  ++m_taken;
  if (m_budget) m_budget->fetch_sub(bytes, std::memory_order_relaxed);
}

std::vector<run_time::AsyncWaiterPtr> PacketQueue::room_made_locked() {
  std::vector<run_time::AsyncWaiterPtr> room;
  if (m_bytes <= m_max_bytes / 2) room.swap(m_room_waiters);
  return room;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
