#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_queue.hpp"

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

namespace run_time = crossed_shared_zoviviroz::crossed_system_run_time;
namespace asio = boost::asio;
using web_socket::proto_packet_data::ProtoPacketData;

std::atomic<std::uint64_t> g_last_serial{0};

}  // namespace

PacketQueue::PacketQueue(std::size_t max_bytes, QueueBudget budget) : m_max_bytes(max_bytes), m_budget(std::move(budget)) {}

PacketQueue::~PacketQueue() {
  if (m_budget) m_budget->fetch_sub(m_bytes, std::memory_order_relaxed);
}

std::shared_ptr<PacketQueue> PacketQueue::make(std::size_t max_bytes, QueueBudget budget) {
  return std::make_shared<PacketQueue>(max_bytes, std::move(budget));
}

PacketQueue::Dropped PacketQueue::push(ProtoPacketData&& packet) {
  return push(std::make_shared<const ProtoPacketData>(std::move(packet)));
}

PacketQueue::Dropped PacketQueue::push(std::shared_ptr<const ProtoPacketData> packet) {
  const std::size_t bytes = TraitDataStreamPacket::msg_size(*packet);
  Queued queued{g_last_serial.fetch_add(1, std::memory_order_relaxed) + 1, std::move(packet), bytes};
  Dropped dropped;
  std::vector<run_time::AsyncWaiterPtr> woken;
  {
    std::lock_guard guard(m_mutex);
    m_queue.push_back(std::move(queued));
    m_bytes += bytes;
    if (m_budget) m_budget->fetch_add(bytes, std::memory_order_relaxed);
    while (m_bytes > m_max_bytes && m_queue.size() > 1) {
      const auto oldest = pop_front_locked();
      ++dropped.packets;
      dropped.bytes += oldest->bytes;
    }
    woken.swap(m_waiters);
  }
  for (const auto& waiter : woken) waiter->wake(run_time::WaitStatus::ready);
  return dropped;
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

bool PacketQueue::commit(std::uint64_t serial) {
  std::lock_guard guard(m_mutex);
  if (m_queue.empty() || m_queue.front().serial != serial) return false;
  pop_front_locked();
  return true;
}

std::optional<PacketQueue::Queued> PacketQueue::drop_oldest() {
  std::lock_guard guard(m_mutex);
  return pop_front_locked();
}

PacketQueue::Dropped PacketQueue::drop_all() {
  std::lock_guard guard(m_mutex);
  Dropped dropped;
  while (const auto oldest = pop_front_locked()) {
    ++dropped.packets;
    dropped.bytes += oldest->bytes;
  }
  return dropped;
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

void PacketQueue::forget(const run_time::AsyncWaiter* waiter) {
  std::lock_guard guard(m_mutex);
  std::erase_if(m_waiters, [waiter](const run_time::AsyncWaiterPtr& parked) { return parked.get() == waiter; });
}

std::optional<PacketQueue::Queued> PacketQueue::pop_front_locked() {
  if (m_queue.empty()) return std::nullopt;
  Queued oldest = std::move(m_queue.front());
  m_queue.pop_front();
  m_bytes -= oldest.bytes;
  if (m_budget) m_budget->fetch_sub(oldest.bytes, std::memory_order_relaxed);
  return oldest;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
