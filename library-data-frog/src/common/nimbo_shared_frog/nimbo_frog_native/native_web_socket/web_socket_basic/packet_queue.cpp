/*
 * Queues encoded packets between writers and a reader, counting their bytes, and those of room
 * held for packets still being read, both per queue and in a family that queues can share. A
 * writer with limits takes room through fit_locked, waits in wait_for_room when refused and then
 * tries again, since a wake reserves nothing. A reader peeks, writes, and commits by serial. State
 * changes under the queue's mutex; the queue's own waiters are collected there and woken once it
 * is let go. Methods ending in _locked expect that mutex to be held already.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_queue.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/future_adapters.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

namespace run_time = crossed_shared_zoviviroz::crossed_system_run_time;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using web_socket::proto_packet_data::ProtoPacketData;

// The first serial handed out is 1, so 0 can stand for no packet. Relaxed order is enough because
// only distinct, rising numbers are needed; each is drawn under its queue's lock, which keeps a
// queue sorted by serial.
std::atomic<std::uint64_t> g_last_serial{0};

// Callers collect the waiters under their own mutex and call this after letting it go, so that
// whatever a wake runs does not meet that mutex locked.
void wake_all(const std::vector<run_time::AsyncWaiterPtr>& waiters) {
  for (const auto& waiter : waiters) waiter->wake(run_time::WaitStatus::ready);
}

using Clock = std::chrono::steady_clock;

// Whether `bytes` more fit beside `held` within `limit`; anything fits beside nothing, so a
// largest message always finds room somewhere.
bool fits_beside(std::size_t held, std::size_t bytes, std::size_t limit) {
  // Written as a subtraction so that held + bytes cannot overflow. With a limit of 100 and 60
  // held, 40 fits (60 <= 60) and 41 does not (60 > 59); 150 fits only while nothing is held.
  return held == 0 || (bytes <= limit && held <= limit - bytes);
}

// Parks on the host with `park` until woken, or until `until` passes: whether it was woken, and how.
template <typename Park>
asio::awaitable<std::optional<run_time::WaitStatus>> parked_until(std::weak_ptr<run_time::AsyncWaitHost> host, Park park,
                                                                  Clock::time_point until) {
  auto wait = run_time::park_until_woken(std::move(host), std::move(park));
  // A deadline already passed gives a negative duration, which is raised to zero.
  auto sleep = CrossedAsyncSleep::from_duration(std::max(until - Clock::now(), Clock::duration::zero()));
  auto race = run_time::on_own_strand(std::move(wait) || std::move(sleep));
  auto first = co_await std::move(race);
  // Index 0 means the park ended first, by a wake or a cancellation; otherwise the sleep won and
  // the empty result stands for the deadline.
  if (first.index() == 0) co_return std::get<0>(first);
  co_return std::nullopt;
}

}  // namespace

// wait_for_room calls shared_from_this, so the object has to be owned by a shared_ptr.
std::shared_ptr<QueueFamilyBytes> QueueFamilyBytes::make() { return std::make_shared<QueueFamilyBytes>(); }

bool QueueFamilyBytes::fits(std::size_t bytes, std::size_t limit) const { return fits_beside(m_bytes.load(), bytes, limit); }

bool QueueFamilyBytes::try_add(std::size_t bytes, std::size_t limit) {
  std::size_t held = m_bytes.load();
  do {
    // A failed exchange reloads held and the check runs again, so two writers cannot pass the
    // limit together: with 60 of 100 held and two adding 30, one gets to 90 and the other then
    // finds 90 > 70.
    if (!fits_beside(held, bytes, limit)) return false;
  } while (!m_bytes.compare_exchange_weak(held, held + bytes));
  return true;
}

void QueueFamilyBytes::remove(std::size_t bytes) {
  // The bytes must have been added before, or the unsigned count wraps. They come off before
  // m_waiting is read, while park publishes m_waiting before it reads the bytes; with either order
  // swapped, a writer could park just as its room appears and not be woken.
  m_bytes.fetch_sub(bytes);
  if (m_waiting.load() == 0) return;
  std::vector<run_time::AsyncWaiterPtr> room;
  {
    std::lock_guard guard(m_mutex);
    // Each waiter is judged against the bytes held now, not against what the others woken here
    // will add. Several may be woken for the same room, and try_add then decides who gets it.
    std::erase_if(m_waiters, [&](Waiting& waiting) {
      if (!fits(waiting.bytes, waiting.limit)) return false;
      room.push_back(std::move(waiting.waiter));
      return true;
    });
    m_waiting.store(m_waiters.size());
  }
  wake_all(room);
}

void QueueFamilyBytes::park(Waiting waiting) {
  {
    std::lock_guard guard(m_mutex);
    // Copied rather than moved, because the waiter is still needed below if its bytes turn out to
    // fit.
    m_waiters.push_back(waiting);
    m_waiting.store(m_waiters.size());
    // Looked at after the count is out: a removal meanwhile either sees this waiter or came first.
    if (!fits(waiting.bytes, waiting.limit)) return;
    // The lock has been held since the push_back, so the last entry is still this one.
    m_waiters.pop_back();
    m_waiting.store(m_waiters.size());
  }
  waiting.waiter->wake(run_time::WaitStatus::ready);
}

asio::awaitable<QueueFamilyBytes::Room> QueueFamilyBytes::wait_for_room(std::size_t bytes, std::size_t limit, Clock::time_point until) {
  if (fits(bytes, limit)) co_return Room::made;
  if (Clock::now() >= until) co_return Room::stalled;
  // Keeps the family alive while the task is suspended; the wait itself is given only a weak
  // pointer.
  const auto self = shared_from_this();
  std::weak_ptr<run_time::AsyncWaitHost> host = self;
  auto parked = parked_until(std::move(host), [self, bytes, limit](run_time::AsyncWaiterPtr waiter) {
    self->park(Waiting{std::move(waiter), bytes, limit});
  }, until);
  const auto woken = co_await std::move(parked);
  // One last look, so that room made right at the deadline is not reported as a stall.
  if (!woken) co_return fits(bytes, limit) ? Room::made : Room::stalled;
  if (*woken == run_time::WaitStatus::cancelled) co_return Room::cancelled;
  // Its bytes fitted, or the waiters were released: the writer looks again either way.
  co_return Room::made;
}

void QueueFamilyBytes::release_waiters() {
  std::vector<run_time::AsyncWaiterPtr> room;
  {
    std::lock_guard guard(m_mutex);
    for (auto& waiting : m_waiters) room.push_back(std::move(waiting.waiter));
    m_waiters.clear();
    m_waiting.store(0);
  }
  wake_all(room);
}

// Finds the waiter by address, and does nothing if remove or release_waiters has already taken it
// out.
void QueueFamilyBytes::forget(const run_time::AsyncWaiter* waiter) {
  std::lock_guard guard(m_mutex);
  std::erase_if(m_waiters, [waiter](const Waiting& waiting) { return waiting.waiter.get() == waiter; });
  m_waiting.store(m_waiters.size());
}

FamilyHold& FamilyHold::operator=(FamilyHold&& other) noexcept {
  if (this != &other) {
    // The bytes held so far are given back before the new ones are taken over. Without the self
    // check, assigning a hold to itself would give up its own bytes.
    release();
    m_family = std::move(other.m_family);
    m_bytes = std::exchange(other.m_bytes, 0);
  }
  return *this;
}

void FamilyHold::release() {
  // Moving the pointer out leaves the hold empty, so a second release, or the destructor after an
  // explicit one, takes nothing off again.
  const auto family = std::move(m_family);
  if (family) family->remove(std::exchange(m_bytes, 0));
}

RoomHold::RoomHold(RoomHold&& other) noexcept
    : m_queue(std::move(other.m_queue)), m_bytes(std::exchange(other.m_bytes, 0)) {}

RoomHold& RoomHold::operator=(RoomHold&& other) noexcept {
  if (this != &other) {
    release();
    m_queue = std::move(other.m_queue);
    m_bytes = std::exchange(other.m_bytes, 0);
  }
  return *this;
}

void RoomHold::release() {
  // The local pointer keeps the queue alive until release_hold returns. That call locks the
  // queue's mutex, so a hold on a queue must not be released while that mutex is held.
  const auto queue = std::move(m_queue);
  if (queue) queue->release_hold(std::exchange(m_bytes, 0));
}

PacketQueue::PacketQueue(std::size_t max_bytes, QueueBudget budget) : m_max_bytes(max_bytes), m_budget(std::move(budget)) {}

PacketQueue::~PacketQueue() {
  // Packets still queued leave the family's count with the queue; otherwise the other queues would
  // go on paying for them.
  if (m_budget) m_budget->remove(m_bytes + m_held);
}

std::shared_ptr<PacketQueue> PacketQueue::make(std::size_t max_bytes, QueueBudget budget) {
  return std::make_shared<PacketQueue>(max_bytes, std::move(budget));
}

// Counts the packet in the queue only. The family's share is the caller's part: the two
// unconditional pushes add it themselves, while push_within_limits has had it added by fit_locked.
PacketQueue::Queued PacketQueue::enqueue_locked(PacketBytes&& packet) {
  Queued queued{g_last_serial.fetch_add(1, std::memory_order_relaxed) + 1,
                std::make_shared<const PacketBytes>(std::move(packet))};
  m_queue.push_back(queued);
  m_bytes += queued.bytes();
  return queued;
}

PacketQueue::Dropped PacketQueue::push_bytes(PacketBytes&& packet, std::uint64_t& serial, RoomHold hold) {
  Dropped dropped;
  std::vector<run_time::AsyncWaiterPtr> woken;
  std::vector<run_time::AsyncWaiterPtr> room;
  {
    std::lock_guard guard(m_mutex);
    // Given back before the packet is counted, so that its bytes do not count twice when the limit
    // is applied. A hold on another queue is left alone and released when the parameter is
    // destroyed.
    if (hold.holds(*this)) take_back_hold_locked(hold);
    const auto queued = enqueue_locked(std::move(packet));
    serial = queued.serial;
    if (m_budget) m_budget->add(queued.bytes());
    dropped = drop_over_limit_locked();
    // Every parked reader is taken out; those that find the queue empty again park anew in peek.
    woken.swap(m_waiters);
    // Even a push can make room: dropping the oldest packets, or a hold larger than the packet,
    // may leave less occupied than before.
    room = room_made_locked();
  }
  wake_all(woken);
  wake_all(room);
  return dropped;
}

PacketQueue::Dropped PacketQueue::push(PacketBytes packet, RoomHold hold) {
  std::uint64_t serial = 0;
  return push_bytes(std::move(packet), serial, std::move(hold));
}

PacketQueue::Dropped PacketQueue::push(const ProtoPacketData& packet) {
  PacketBytes bytes;
  // The whole packet is encoded into the head and the tail stays empty. This happens before the
  // lock is taken, so encoding does not hold up other users of the queue.
  TraitDataStreamPacket::write_msg(packet, TraitDataStreamPacket::msg_size(packet), bytes.head);
  return push(std::move(bytes));
}

std::uint64_t PacketQueue::push_with_serial(const ProtoPacketData& packet) {
  PacketBytes bytes;
  TraitDataStreamPacket::write_msg(packet, TraitDataStreamPacket::msg_size(packet), bytes.head);
  std::uint64_t serial = 0;
  (void)push_bytes(std::move(bytes), serial, {});
  return serial;
}

bool PacketQueue::push_keeping_all(PacketBytes packet, RoomHold hold) {
  std::vector<run_time::AsyncWaiterPtr> woken;
  bool over = false;
  {
    std::lock_guard guard(m_mutex);
    if (hold.holds(*this)) take_back_hold_locked(hold);
    const auto queued = enqueue_locked(std::move(packet));
    if (m_budget) m_budget->add(queued.bytes());
    // Only queued packets count here; room still held for others does not make the queue report
    // itself over.
    over = m_bytes > m_max_bytes;
    woken.swap(m_waiters);
  }
  wake_all(woken);
  return over;
}

std::size_t PacketQueue::room_level(std::size_t bytes) const {
  std::lock_guard guard(m_mutex);
  return room_level_locked(bytes);
}

std::size_t PacketQueue::room_level_locked(std::size_t bytes) const {
  // Without a reader, room is reserved while packets and held room are within the limit.
  if (m_reader_gone) return m_max_bytes;
  // With a limit of 100, a packet of 30 waits for the queue to get down to 50, one of 70 for 30,
  // and one of 100 or more for an empty queue.
  if (bytes <= m_max_bytes / 2) return m_max_bytes / 2;
  return bytes >= m_max_bytes ? 0 : m_max_bytes - bytes;
}

// With a limit of 100 and 70 occupied, a packet of 40 is refused and m_full_since is set; from
// then on even a packet of 10 is refused until 50 or less is occupied. With 40 occupied, a packet
// of 70 is refused without setting it, so one of 30 still gets in.
PacketQueue::Fit PacketQueue::fit_locked(std::size_t bytes, std::size_t family_limit) {
  const std::size_t occupied = occupied_locked();
  if (occupied <= m_max_bytes / 2) m_full_since.reset();
  if (m_reader_gone) {
    // One packet beyond the limit at a time: its oldest packets make way for it when it is put.
    if (occupied > m_max_bytes) return Fit::queue_full;
  } else if (m_full_since || !fits_beside(occupied, bytes, m_max_bytes)) {
    // Full only while above half its limit: lower, only a larger packet waits, for room of its own.
    if (!m_full_since && occupied > m_max_bytes / 2) m_full_since = Clock::now();
    return Fit::queue_full;
  }
  // Asked last because success already adds the bytes to the family; a packet refused by the queue
  // then leaves nothing to undo.
  if (m_budget && !m_budget->try_add(bytes, family_limit)) return Fit::family_full;
  return Fit::taken;
}

PacketQueue::Fit PacketQueue::push_within_limits(PacketBytes& packet, std::size_t family_limit) {
  std::vector<run_time::AsyncWaiterPtr> woken;
  {
    std::lock_guard guard(m_mutex);
    // The packet is moved from only once it fits, so after a refusal the caller can offer the same
    // one again. Nothing is dropped here: with the reader gone, the queue can end up above its
    // limit until trim_to_limit or a push drops the oldest.
    const Fit fit = fit_locked(packet.size(), family_limit);
    if (fit != Fit::taken) return fit;
    enqueue_locked(std::move(packet));
    woken.swap(m_waiters);
  }
  wake_all(woken);
  return Fit::taken;
}

PacketQueue::Fit PacketQueue::hold_room(std::size_t bytes, std::size_t family_limit, RoomHold& hold) {
  // Comes before the lock because releasing a hold on this same queue locks m_mutex, which is not
  // recursive. The old hold is therefore gone even when the new room is refused.
  hold.release();
  std::lock_guard guard(m_mutex);
  const Fit fit = fit_locked(bytes, family_limit);
  if (fit != Fit::taken) return fit;
  m_held += bytes;
  // The hold shares ownership, so the queue outlives the room held in it; this requires a queue
  // owned by a shared_ptr.
  hold.m_queue = shared_from_this();
  hold.m_bytes = bytes;
  return Fit::taken;
}

void PacketQueue::hold_room_keeping_all(std::size_t bytes, RoomHold& hold) {
  hold.release();
  std::lock_guard guard(m_mutex);
  m_held += bytes;
  // Added without a check, so the family may go over the limits its other writers ask for.
  if (m_budget) m_budget->add(bytes);
  hold.m_queue = shared_from_this();
  hold.m_bytes = bytes;
}

void PacketQueue::take_back_hold_locked(RoomHold& hold) {
  m_held -= hold.m_bytes;
  if (m_budget) m_budget->remove(hold.m_bytes);
  // Emptied by hand, since release would lock the mutex held here. With the queue pointer cleared,
  // the hold's destructor does not give the bytes back again.
  hold.m_bytes = 0;
  hold.m_queue.reset();
}

void PacketQueue::release_hold(std::size_t bytes) {
  std::vector<run_time::AsyncWaiterPtr> room;
  {
    std::lock_guard guard(m_mutex);
    m_held -= bytes;
    if (m_budget) m_budget->remove(bytes);
    room = room_made_locked();
  }
  wake_all(room);
}

asio::awaitable<std::expected<PacketQueue::Queued, RecvError>> PacketQueue::peek() {
  const auto self = shared_from_this();
  while (true) {
    {
      std::lock_guard guard(m_mutex);
      // The copy shares the packet's bytes, so they stay valid while they are written, even if the
      // packet is dropped from the queue meanwhile.
      if (!m_queue.empty()) co_return m_queue.front();
    }
    std::weak_ptr<run_time::AsyncWaitHost> host = self;
    auto wait = run_time::park_until_woken(std::move(host), [self](run_time::AsyncWaiterPtr waiter) {
      self->park(std::move(waiter));
    });
    // A wake only says that a packet came; another reader or a drop may have taken it since, so
    // the loop looks again. No lock is held across this suspension.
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
    // If packet 7 was peeked and then dropped by a push, the front is now 8: commit(7) returns
    // false and 8 stays queued.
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
    // Room held for packets on their way stays counted, so even an emptied queue may not have room
    // for each waiting writer.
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
    // The accounting sits inside the predicate because erased packets can no longer be read
    // afterwards. Since doomed runs with the mutex held, it must not call this queue's methods.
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

PacketQueue::Dropped PacketQueue::trim_to_limit() {
  Dropped dropped;
  std::vector<run_time::AsyncWaiterPtr> room;
  {
    std::lock_guard guard(m_mutex);
    dropped = drop_over_limit_locked();
    room = room_made_locked();
  }
  wake_all(room);
  return dropped;
}

asio::awaitable<PacketQueue::Room> PacketQueue::wait_for_room(std::size_t bytes, Clock::time_point until) {
  const auto self = shared_from_this();
  while (true) {
    // Looked at afresh each time: a release may come with a reader gone.
    const std::size_t level = room_level(bytes);
    // Level and occupancy are read under separate locks, so either may be outdated by now;
    // park_for_room compares again under one lock before it parks, and no wake is missed.
    if (occupied_bytes() <= level) co_return Room::made;
    if (Clock::now() >= until) co_return Room::stalled;
    std::weak_ptr<run_time::AsyncWaitHost> host = self;
    auto parked = parked_until(std::move(host), [self, level](run_time::AsyncWaiterPtr waiter) {
      self->park_for_room(RoomWaiting{std::move(waiter), level});
    }, until);
    // Being woken ready is no answer by itself: the loop checks again and returns made only when
    // the occupancy is low enough. The room is not reserved, so a later hold_room or
    // push_within_limits can still be refused.
    const auto woken = co_await std::move(parked);
    if (!woken) co_return occupied_bytes() <= level ? Room::made : Room::stalled;
    if (*woken == run_time::WaitStatus::cancelled) co_return Room::cancelled;
  }
}

void PacketQueue::release_room_waiters() {
  std::vector<run_time::AsyncWaiterPtr> room;
  {
    std::lock_guard guard(m_mutex);
    for (auto& waiting : m_room_waiters) room.push_back(std::move(waiting.waiter));
    m_room_waiters.clear();
  }
  wake_all(room);
}

// With a limit of 100, a packet of 30 needs 50 or less. If 40 is queued and 30 held, writers have
// to wait at 70, yet this returns false because the packets alone leave room.
bool PacketQueue::packets_leave_no_room(std::size_t bytes) const {
  std::lock_guard guard(m_mutex);
  return m_bytes > room_level_locked(bytes);
}

void PacketQueue::set_reader_gone(bool gone) {
  std::lock_guard guard(m_mutex);
  // Repeating the current state must not clear m_full_since, or the time the queue has been full
  // would start over. A real change wakes nobody; release_room_waiters does that.
  if (m_reader_gone == gone) return;
  m_reader_gone = gone;
  // A new reader is not blamed for how full the queue got without one.
  m_full_since.reset();
}

bool PacketQueue::reader_gone() const {
  std::lock_guard guard(m_mutex);
  return m_reader_gone;
}

std::optional<Clock::time_point> PacketQueue::full_since() const {
  std::lock_guard guard(m_mutex);
  return m_full_since;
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

std::size_t PacketQueue::occupied_bytes() const {
  std::lock_guard guard(m_mutex);
  return occupied_locked();
}

bool PacketQueue::over_limit() const {
  std::lock_guard guard(m_mutex);
  return m_bytes > m_max_bytes;
}

void PacketQueue::park(run_time::AsyncWaiterPtr waiter) {
  {
    std::lock_guard guard(m_mutex);
    // Checked again under the lock, because a packet may have been pushed since peek found the
    // queue empty; parking then would wait for a push that has already happened.
    if (m_queue.empty()) {
      m_waiters.push_back(std::move(waiter));
      return;
    }
  }
  waiter->wake(run_time::WaitStatus::ready);
}

void PacketQueue::park_for_room(RoomWaiting waiting) {
  {
    std::lock_guard guard(m_mutex);
    // The same second look for writers: the waiter is moved away only when it parks, so it is
    // still there to be woken below.
    if (occupied_locked() > waiting.below) {
      m_room_waiters.push_back(std::move(waiting));
      return;
    }
  }
  waiting.waiter->wake(run_time::WaitStatus::ready);
}

// Readers and room writers park on the same host, so both lists are searched.
void PacketQueue::forget(const run_time::AsyncWaiter* waiter) {
  std::lock_guard guard(m_mutex);
  std::erase_if(m_waiters, [waiter](const run_time::AsyncWaiterPtr& parked) { return parked.get() == waiter; });
  std::erase_if(m_room_waiters, [waiter](const RoomWaiting& parked) { return parked.waiter.get() == waiter; });
}

std::optional<PacketQueue::Queued> PacketQueue::pop_front_locked() {
  if (m_queue.empty()) return std::nullopt;
  Queued oldest = std::move(m_queue.front());
  m_queue.pop_front();
  account_taken_locked(oldest);
  return oldest;
}

PacketQueue::Dropped PacketQueue::drop_over_limit_locked() {
  Dropped dropped;
  // With a limit of 100 and packets of 40, 30, 20 and a new 35, the total is 125; dropping the 40
  // leaves 85 and the loop stops. The newest stays even when it alone is over the limit.
  while (m_bytes > m_max_bytes && m_queue.size() > 1) {
    const auto oldest = pop_front_locked();
    ++dropped.packets;
    dropped.bytes += oldest->bytes();
  }
  return dropped;
}

void PacketQueue::account_taken_locked(const Queued& taken) {
  const std::size_t bytes = taken.bytes();
  m_bytes -= bytes;
  // Family bytes change while the queue's mutex is held, and remove may take the family's mutex
  // inside it. The order is queue first, then family; the reverse could deadlock.
  if (m_budget) m_budget->remove(bytes);
}

std::vector<run_time::AsyncWaiterPtr> PacketQueue::room_made_locked() {
  // Callers run this after their changes to the counts, as the last step under the lock, so that
  // it sees the final occupancy. All waiters whose level is reached are taken out, even if only
  // one of their packets will fit.
  const std::size_t occupied = occupied_locked();
  if (occupied <= m_max_bytes / 2) m_full_since.reset();
  std::vector<run_time::AsyncWaiterPtr> room;
  if (m_room_waiters.empty()) return room;
  std::erase_if(m_room_waiters, [&](RoomWaiting& waiting) {
    if (occupied > waiting.below) return false;
    room.push_back(std::move(waiting.waiter));
    return true;
  });
  return room;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
