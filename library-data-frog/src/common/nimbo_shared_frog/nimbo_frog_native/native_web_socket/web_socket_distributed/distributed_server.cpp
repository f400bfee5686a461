/*
 * Tracks which identities are connected to the hub and keeps a packet queue per identity, online
 * or not, under a per-identity and a total byte limit. An incoming packet is turned into one
 * routed copy per target, and send_to_identity puts each copy into its target's queue;
 * distributed_message hands out that queue with its receiver. One mutex guards the online table
 * and the queue table, and the methods ending in _locked expect it held. Warnings, end signals and
 * wake-ups wait until it is released. Offline queues lose old packets to make room, while for a
 * full online queue the caller is told so.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/distributed_server.hpp"

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_setting.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed {
namespace {

using crossed_shared_zoviviroz::crossed_system_run_time::OneshotSender;
using web_socket_basic::TraitDataStreamPacketContentMessage;
using web_socket_basic::TraitWebSocketClientDevice;
using web_socket_server::ServerWebSocketSetting;
using Fit = PacketQueue::Fit;

// Upper bound for the pause between two sweeps, so that a long expiry does not leave expired
// queues lying around for a further expiry period.
constexpr std::chrono::milliseconds longest_sweep_interval{1000};

void log_warnings(const std::vector<std::string>& warnings) {
  for (const auto& warning : warnings) NIMBO_LOG_WARN("{}", warning);
}

std::string identities_text(const std::set<ProtoClientInfo, ClientInfoLess>& identities) {
  std::string text = "{";
  for (const auto& identity : identities) {
    if (text.size() > 1) text += ", ";
    text += TraitWebSocketClientDevice::debug_text(identity);
  }
  return text + "}";
}

std::string dropped_text(const ProtoClientInfo& identity, std::size_t limit, const PacketQueue::Dropped& dropped) {
  return fmt::format("server: queue of {} over {} bytes, dropped its {} oldest packets ({} bytes)",
                     TraitWebSocketClientDevice::debug_text(identity), limit, dropped.packets, dropped.bytes);
}

// family_full leaves the switch and shares the final return, so the function has a result on every
// path.
Admission::Outcome outcome_of(Fit fit) {
  switch (fit) {
    case Fit::taken:
      return Admission::Outcome::queued;
    case Fit::queue_full:
      return Admission::Outcome::queue_full;
    case Fit::family_full:
      break;
  }
  return Admission::Outcome::family_full;
}

// Does nothing when the sender was already taken. Sending uses the sender up, hence the move; the
// result is ignored because the connection may have stopped listening by then.
void send_end(std::optional<OneshotSender<CrateError>> end, const ProtoClientInfo& identity) {
  if (!end) return;
  (void)std::move(*end).send(CrateError::located(std::string(web_socket_basic::slow_consumer_text) +
                                                 TraitWebSocketClientDevice::debug_text(identity) + " did not read its packets"));
}

}  // namespace

// The budget is handed to each queue made here, which makes its load the total over all queues.
// The sweep clock starts at construction, so the first sweep comes one interval later at the
// earliest.
DistributedServer::DistributedServer()
    : m_budget(web_socket_basic::QueueFamilyBytes::make()), m_unrouted(web_socket_basic::QueueFamilyBytes::make()), m_last_sweep(Clock::now()) {}

// Registers a new connection and takes the place of an older one of the same identity. The caller
// keeps the returned serial for device_offline and listens on the receiver for the order to end.
OnlineClaim DistributedServer::device_online(const ProtoClientInfo& identity) {
  auto [sender, receiver] = crossed_shared_zoviviroz::crossed_system_run_time::oneshot_channel<CrateError>();
  std::optional<OnlineEntry> replaced;
  OnlineClaim claim{0, std::move(receiver)};
  {
    std::lock_guard guard(m_mutex);
    claim.connection_serial = ++m_last_connection_serial;
    // The old entry has to be erased first, since emplace would leave an existing one in place. It
    // is moved out so that its end signal can be sent after the lock is released.
    if (auto found = m_online.find(identity); found != m_online.end()) {
      replaced.emplace(std::move(found->second));
      m_online.erase(found);
    }
    m_online.emplace(identity, OnlineEntry{claim.connection_serial, std::move(sender)});
    // Packets stored while the identity was away stay queued. From here on the sweep and the total
    // bound pass this queue over.
    if (const auto queue = m_queues.find(identity); queue != m_queues.end()) queue->second.set_offline(false);
  }
  // The older connection's sender is already gone if it was ended as a slow consumer; then there
  // is nobody left to tell.
  if (replaced && replaced->end) {
    (void)std::move(*replaced->end)
        .send(CrateError::located("connection replaced by a newer connection of " +
                                  TraitWebSocketClientDevice::debug_text(identity)));
  }
  return claim;
}

// Removes the connection from the online table and turns its queue into an offline one, which
// keeps its packets within the limits until it expires.
void DistributedServer::device_offline(const ProtoClientInfo& identity, std::uint64_t connection_serial) {
  const auto setting = ServerWebSocketSetting::current();
  std::vector<std::string> warnings;
  std::shared_ptr<PacketQueue> released;
  {
    std::lock_guard guard(m_mutex);
    const auto found = m_online.find(identity);
    // A replaced connection reports its end late. If serial 1 was replaced by serial 2, the call
    // with 1 finds 2 in the table and must leave the newer connection and its queue alone.
    if (found == m_online.end() || found->second.connection_serial != connection_serial) return;
    m_online.erase(found);
    if (const auto queue = m_queues.find(identity); queue != m_queues.end()) {
      take_queue_offline_locked(identity, queue->second, *setting, warnings);
      released = queue->second.identity_queue.queue;
    }
  }
  log_warnings(warnings);
  // Its senders wait no more: an offline queue makes room by dropping its oldest packets.
  release_senders(released);
}

// Wakes the senders waiting for room in this queue and those waiting for room in the total. The
// callers do this after releasing m_mutex; a null queue still wakes the second group.
void DistributedServer::release_senders(const std::shared_ptr<PacketQueue>& queue) {
  if (queue) queue->release_room_waiters();
  m_budget->release_waiters();
}

// The order matters: bound_all_queues_locked takes packets from offline queues alone, so the queue
// must be marked offline before it can contribute. Trimming is needed because keep_all packets may
// have pushed the queue past its own limit while it was online.
void DistributedServer::take_queue_offline_locked(const ProtoClientInfo& identity, QueueEntry& entry, const Setting& setting,
                                                  std::vector<std::string>& warnings) {
  entry.set_offline(true);
  const auto dropped = entry.identity_queue.queue->trim_to_limit();
  if (dropped.packets != 0) warnings.push_back(dropped_text(identity, setting.identity_queue_bytes, dropped));
  bound_all_queues_locked(setting, warnings);
}

bool DistributedServer::is_online(const ProtoClientInfo& identity) const {
  std::lock_guard guard(m_mutex);
  const auto found = m_online.find(identity);
  // An entry without its end sender belongs to a connection that was told to end but has not yet
  // reported it, and counts as offline here.
  return found != m_online.end() && found->second.end.has_value();
}

std::vector<ProtoClientInfo> DistributedServer::online_of_type(ProtoClientType type) const {
  std::vector<ProtoClientInfo> online;
  std::lock_guard guard(m_mutex);
  for (const auto& [identity, entry] : m_online) {
    if (entry.end && TraitWebSocketClientDevice::get_device_type(identity) == type) online.push_back(identity);
  }
  return online;
}

// Finds or makes the identity's queue. Unlike the sending paths it does not check
// max_identity_queues, so a caller here gets a queue even when the table is full.
IdentityQueue DistributedServer::distributed_message(const ProtoClientInfo& identity) {
  const auto setting = ServerWebSocketSetting::current();
  std::vector<std::string> warnings;
  IdentityQueue found;
  {
    std::lock_guard guard(m_mutex);
    sweep_expired_locked(*setting, warnings);
    found = queue_entry_locked(identity, *setting).identity_queue;
  }
  log_warnings(warnings);
  return found;
}

DistributedServer::QueueEntry* DistributedServer::admitted_entry_locked(const ProtoClientInfo& identity, const Setting& setting,
                                                                        std::vector<std::string>& warnings) {
  // Sweeping first lets expired queues free their places before the table size is checked.
  sweep_expired_locked(setting, warnings);
  // The limit stops new identities alone. With a limit of 2 and queues for A and B, a packet for C
  // gets nullptr while A and B are still served.
  if (!m_queues.contains(identity) && m_queues.size() >= setting.max_identity_queues) return nullptr;
  return &queue_entry_locked(identity, setting);
}

// Puts one packet into the identity's queue, by one of three ways: an offline queue stores it and
// drops its own oldest, a held place or keep_all skips the limit check, and otherwise both limits
// decide. When the outcome is refused, the packet has not been touched.
Admission DistributedServer::send_to_identity(const ProtoClientInfo& identity, PacketBytes& packet, RoomHold hold, QueueLimits limits) {
  const auto setting = ServerWebSocketSetting::current();
  std::vector<std::string> warnings;
  Admission admission;
  {
    std::lock_guard guard(m_mutex);
    auto* entry = admitted_entry_locked(identity, *setting, warnings);
    if (entry == nullptr) {
      admission.outcome = Admission::Outcome::refused;
    } else {
      const auto& queue = entry->identity_queue.queue;
      admission.queue = queue;
      // Checked before the hold and the limits, so a queue that went offline while its sender
      // waited takes the packet at once instead of reporting itself full.
      if (entry->offline_since) {
        admission.outcome = Admission::Outcome::stored;
        const auto dropped = queue->push(std::move(packet), std::move(hold));
        if (dropped.packets != 0) warnings.push_back(dropped_text(identity, setting->identity_queue_bytes, dropped));
      } else if (hold.holds(*queue) || limits == QueueLimits::keep_all) {
        // A hold counts only for the queue it was taken on. If that queue expired and a new one
        // was made meanwhile, the hold does not match and the limits apply again.
        queue->push_keeping_all(std::move(packet), std::move(hold));
      } else {
        // Offline queues make way for this packet before the total is tested. With a total limit
        // of 1000 bytes, 900 queued and a packet of 300, their oldest packets go until at most 700
        // are left.
        bound_all_queues_locked(*setting, warnings, packet.size());
        admission.outcome = outcome_of(queue->push_within_limits(packet, setting->all_queue_bytes));
      }
      // The stored and keep_all ways do not test the total, so it is brought back under the limit
      // afterwards, as far as offline queues can give.
      bound_all_queues_locked(*setting, warnings);
    }
  }
  log_warnings(warnings);
  if (admission.outcome == Admission::Outcome::refused) {
    web_socket_server::log_refusal_limited(
        fmt::format("server: the queue table is full ({} identities have queues), refusing packets for new identities",
                    setting->max_identity_queues));
  }
  return admission;
}

// Reserves room for a packet that is still to come. The hold is later passed to send_to_identity,
// which then queues the packet without testing the limits again.
Admission DistributedServer::hold_room(const ProtoClientInfo& identity, std::size_t bytes, RoomHold& hold, QueueLimits limits) {
  const auto setting = ServerWebSocketSetting::current();
  std::vector<std::string> warnings;
  Admission admission;
  {
    std::lock_guard guard(m_mutex);
    auto* entry = admitted_entry_locked(identity, *setting, warnings);
    if (entry == nullptr) {
      // Refused when the packet comes; nothing to hold meanwhile.
      admission.outcome = Admission::Outcome::refused;
    } else {
      // Also for an offline identity: its oldest packets make way only once the packet is put.
      const auto& queue = entry->identity_queue.queue;
      admission.queue = queue;
      if (limits == QueueLimits::keep_all) {
        queue->hold_room_keeping_all(bytes, hold);
      } else {
        // Same clearing as before a push: offline packets go first, so the reservation fails for
        // lack of total room only when the online queues and earlier holds leave too little.
        bound_all_queues_locked(*setting, warnings, bytes);
        admission.outcome = outcome_of(queue->hold_room(bytes, setting->all_queue_bytes, hold));
      }
    }
  }
  log_warnings(warnings);
  return admission;
}

// Takes the end sender out of the online entry and treats the queue as offline from now on. The
// entry itself stays until the connection calls device_offline with its serial. An empty result
// means the identity is offline or was already told to end.
std::optional<OneshotSender<CrateError>> DistributedServer::end_consumer_locked(const ProtoClientInfo& identity,
                                                                                const Setting& setting,
                                                                                std::vector<std::string>& warnings) {
  std::optional<OneshotSender<CrateError>> end;
  const auto online = m_online.find(identity);
  if (online == m_online.end()) return end;
  // Swapping with an empty optional leaves the entry without a sender, so a second call cannot
  // signal the same connection twice.
  end.swap(online->second.end);
  if (!end) return end;
  if (const auto queued = m_queues.find(identity); queued != m_queues.end()) {
    take_queue_offline_locked(identity, queued->second, setting, warnings);
  }
  return end;
}

// Called with the queue that stayed full, to end the connection that should be reading it.
void DistributedServer::end_slow_consumer(const ProtoClientInfo& identity, const std::shared_ptr<PacketQueue>& queue) {
  const auto setting = ServerWebSocketSetting::current();
  std::vector<std::string> warnings;
  std::optional<OneshotSender<CrateError>> end;
  {
    std::lock_guard guard(m_mutex);
    const auto queued = m_queues.find(identity);
    // The caller waited without the lock, so the queue may have expired and been replaced since.
    // The wait then says nothing about the new queue, and its connection is left alone.
    if (queued == m_queues.end() || queued->second.identity_queue.queue != queue) return;
    end = end_consumer_locked(identity, *setting, warnings);
  }
  if (!end) return;
  NIMBO_LOG_WARN("server: {} reads too slowly: its queue stayed over its limit of {} bytes for {} ms, ending its connection",
                 TraitWebSocketClientDevice::debug_text(identity), setting->identity_queue_bytes, setting->hold_limit().count());
  log_warnings(warnings);
  send_end(std::move(end), identity);
  // The queue is offline by now, so woken senders that try again have their packets stored instead
  // of waiting on.
  release_senders(queue);
}

// Frees total room by ending the live connection with the most queued bytes. Returns false when no
// such connection has anything queued, as ending one would then gain nothing.
bool DistributedServer::end_most_queued() {
  const auto setting = ServerWebSocketSetting::current();
  std::vector<std::string> warnings;
  std::optional<OneshotSender<CrateError>> end;
  std::optional<ProtoClientInfo> most;
  std::shared_ptr<PacketQueue> queue;
  std::size_t most_bytes = 0;
  {
    std::lock_guard guard(m_mutex);
    for (const auto& [identity, entry] : m_online) {
      const auto queued = m_queues.find(identity);
      // Connections already told to end are skipped, so a repeated call picks the next largest
      // one.
      if (!entry.end || queued == m_queues.end()) continue;
      const std::size_t bytes = queued->second.identity_queue.queue->bytes();
      // Starting from 0, this also rules out empty queues; among equals the first one in table
      // order stays chosen.
      if (bytes <= most_bytes) continue;
      most_bytes = bytes;
      most = identity;
      // The shared pointer keeps the queue alive for release_senders below, even if its table
      // entry is erased once the lock is gone.
      queue = queued->second.identity_queue.queue;
    }
    if (!most) return false;
    end = end_consumer_locked(*most, *setting, warnings);
  }
  NIMBO_LOG_WARN("server: all queues stayed over {} bytes for {} ms; {} holds the most ({} bytes), ending its connection as too slow",
                 setting->all_queue_bytes, setting->hold_limit().count(), TraitWebSocketClientDevice::debug_text(*most), most_bytes);
  log_warnings(warnings);
  send_end(std::move(end), *most);
  release_senders(queue);
  return true;
}

// Reads the shared budget without taking m_mutex, so the value may be outdated as soon as it is
// returned.
std::size_t DistributedServer::queued_bytes() const { return m_budget->load(); }

std::size_t DistributedServer::identity_queue_count() const {
  std::lock_guard guard(m_mutex);
  return m_queues.size();
}

DeviceOnlineMapSet DistributedServer::device_online_map_set() const {
  DeviceOnlineMapSet online;
  std::lock_guard guard(m_mutex);
  // Entries whose end sender was taken are listed too, unlike in online_of_type, until their
  // connection reports its end.
  for (const auto& [identity, entry] : m_online) online[TraitWebSocketClientDevice::get_device_type(identity)].insert(identity);
  return online;
}

// Returns the identity's entry, making it when missing. The reference points into m_queues, so it
// may be used only while m_mutex is held.
DistributedServer::QueueEntry& DistributedServer::queue_entry_locked(const ProtoClientInfo& identity, const Setting& setting) {
  auto found = m_queues.find(identity);
  if (found != m_queues.end()) return found->second;
  auto queue = PacketQueue::make(setting.identity_queue_bytes, m_budget);
  QueueEntry entry{IdentityQueue{queue, web_socket_basic::shared_packet_receiver(queue)}, std::nullopt};
  // A queue made for an identity that is not connected starts out offline, so its expiry runs from
  // now even if the identity never connects.
  if (!m_online.contains(identity)) entry.set_offline(true);
  return m_queues.emplace(identity, std::move(entry)).first->second;
}

// Removes queues that have been offline for the expiry time or longer. It runs as part of look-ups
// and sends, not on a timer, so without such calls an expired queue stays.
void DistributedServer::sweep_expired_locked(const Setting& setting, std::vector<std::string>& warnings) {
  const auto expiry = setting.offline_queue_expiry;
  const auto now = Clock::now();
  // With an expiry of 300 ms sweeps are at least 300 ms apart, with one of 60 s at least 1000 ms.
  // Calls in between skip the walk over the whole table.
  if (now - m_last_sweep < std::min(expiry, longest_sweep_interval)) return;
  m_last_sweep = now;
  std::erase_if(m_queues, [&](auto& item) {
    auto& [identity, entry] = item;
    if (!entry.offline_since || now - *entry.offline_since < expiry) return false;
    // Emptied explicitly, because others may still hold the queue's shared pointer after the entry
    // is erased.
    const auto dropped = entry.identity_queue.queue->drop_all();
    if (dropped.packets != 0) {
      warnings.push_back(fmt::format("server: {} offline too long, dropped its {} queued packets ({} bytes)",
                                     TraitWebSocketClientDevice::debug_text(identity), dropped.packets, dropped.bytes));
    }
    return true;
  });
}

// Drops the oldest packets of offline queues, across all of them, until the total leaves room for
// `more` further bytes. It may stop above that mark when only online queues hold packets.
void DistributedServer::bound_all_queues_locked(const Setting& setting, std::vector<std::string>& warnings, std::size_t more) {
  const std::size_t limit = setting.all_queue_bytes;
  // The unsigned subtraction is guarded: with a limit of 1000, `more` of 300 gives a mark of 700,
  // while 1200 gives 0 instead of wrapping round to a huge value.
  while (m_budget->load() > (more < limit ? limit - more : 0)) {
    QueueEntry* oldest = nullptr;
    const ProtoClientInfo* owner = nullptr;
    std::uint64_t oldest_serial = UINT64_MAX;
    for (auto& [identity, entry] : m_queues) {
      // Queues of online identities lose nothing: their senders wait for them.
      if (!entry.offline_since) continue;
      // Serials are compared between queues, so the smallest marks the oldest packet overall; an
      // empty queue has none and is passed over.
      const auto serial = entry.identity_queue.queue->oldest_serial();
      if (serial && *serial < oldest_serial) {
        oldest_serial = *serial;
        oldest = &entry;
        owner = &identity;
      }
    }
    if (oldest == nullptr) return;
    const auto dropped = oldest->identity_queue.queue->drop_oldest();
    warnings.push_back(fmt::format("server: all queues over {} bytes, dropped the oldest packet ({} bytes) of {}", limit,
                                   dropped ? dropped->bytes() : 0, TraitWebSocketClientDevice::debug_text(*owner)));
  }
}

std::shared_ptr<DistributedServer> once_ref_cell_server_distributed() {
  // Never destroyed: connection tasks may still use it while the process ends.
  static const auto* const registry = new std::shared_ptr<DistributedServer>(std::make_shared<DistributedServer>());
  // Returns a copy of the shared pointer, so callers share the one registry.
  return *registry;
}

OnlineClaim once_ref_cell_server_device_online(const ProtoClientInfo& identity) {
  return once_ref_cell_server_distributed()->device_online(identity);
}

void once_ref_cell_server_device_offline(const ProtoClientInfo& identity, std::uint64_t connection_serial) {
  once_ref_cell_server_distributed()->device_offline(identity, connection_serial);
}

IdentityQueue once_ref_cell_server_msg_distributed(const ProtoClientInfo& identity) {
  return once_ref_cell_server_distributed()->distributed_message(identity);
}

DeviceOnlineMapSet once_ref_cell_server_device_online_map_set() {
  return once_ref_cell_server_distributed()->device_online_map_set();
}

CrateVoid TraitDataStreamPacketServer::server_process_packet_content(const ProtoPacketData& packet) {
  return server_process_packet_content(HubPacket::from_packet(packet));
}

// Works out all copies first and queues them afterwards, so a packet with a bad destination
// reaches nobody.
CrateVoid TraitDataStreamPacketServer::server_process_packet_content(const HubPacket& packet) {
  auto copies = routed_copies(packet);
  if (!copies) return std::unexpected(std::move(copies.error()));
  const auto registry = once_ref_cell_server_distributed();
  // No room is held and nothing waits here: keep_all lets an online queue go past its limits. The
  // outcome is ignored, as a refusal is already logged by send_to_identity.
  for (auto& copy : *copies) (void)registry->send_to_identity(copy.target, copy.packet, {}, QueueLimits::keep_all);
  return {};
}

// Checks the destination and builds the copies without queueing any. Success with an empty list is
// possible, namely when no device of the wanted type is online.
CrateResult<std::vector<RoutedCopy>> TraitDataStreamPacketServer::routed_copies(const HubPacket& packet) {
  auto destination = packet.checked_destination();
  if (!destination) return std::unexpected(std::move(destination.error()));
  CrateResult<std::vector<RoutedCopy>> copies(std::in_place);
  switch (*destination) {
    case ProtoPacketData::kTargetClientInfo:
      NIMBO_LOG_TRACE("server: server_process_packet_content DataStreamPacketContent: ToClientOnce {{ target_device: {}, packet_content_message: {} bytes }}",
                      TraitWebSocketClientDevice::debug_text(packet.target_client_info), packet.command_field.bytes.size());
      TraitAsyncServerProcess::server_process_once(packet, packet.target_client_info, *copies, packet.target_client_info_bytes);
      break;
    case ProtoPacketData::kTargetTypeInfo:
      NIMBO_LOG_TRACE("server: server_process_packet_content DataStreamPacketContent: ToClientType {{ target_device_type: {}, packet_content_message: {} bytes }}",
                      packet.target_type_number, packet.command_field.bytes.size());
      TraitAsyncServerProcess::server_process_type(packet, static_cast<ProtoClientType>(packet.target_type_number), *copies);
      break;
    default:
      NIMBO_LOG_TRACE("server: server_process_packet_content DataStreamPacketContent: ToServerQuery");
      TraitAsyncServerProcess::server_process_query(packet, *copies);
      break;
  }
  return copies;
}

// Answers the sender with the table of online devices. The reply keeps the request's context_id
// and client info, and the sender becomes its target.
void TraitAsyncServerProcess::server_process_query(const HubPacket& packet, std::vector<RoutedCopy>& copies) {
  const auto answer = TraitDataStreamPacketContentMessage::from_server_query(once_ref_cell_server_device_online_map_set());
  HubPacket reply;
  reply.client_info = ProtoClientInfo(packet.client_info);
  reply.remote_info = web_socket_basic::ProtoRemoteInfo(packet.remote_info);
  reply.client_info_bytes = packet.client_info_bytes;
  reply.remote_info_bytes = packet.remote_info_bytes;
  reply.context_id = packet.context_id;
  reply.command_field = web_socket_basic::encoded_command_field(answer);
  server_process_once(reply, packet.client_info, copies, packet.client_info_bytes);
}

void TraitAsyncServerProcess::server_process_type(const HubPacket& packet, ProtoClientType type, std::vector<RoutedCopy>& copies) {
  auto online = once_ref_cell_server_device_online_map_set();
  // The set is a snapshot taken under the registry's lock, so devices that connect afterwards get
  // no copy. Looking up a type without devices yields an empty set. The sender is not left out if
  // it has the same type.
  const auto targets = std::move(online[type]);
  NIMBO_LOG_TRACE("server_process ToClientType on device: {}", identities_text(targets));
  for (const auto& target : targets) server_process_once(packet, target, copies);
}

// Both single and type routing end here. target_bytes is the target's encoded form where the
// caller has it at hand; the type path passes none.
void TraitAsyncServerProcess::server_process_once(const HubPacket& packet, const ProtoClientInfo& target,
                                                  std::vector<RoutedCopy>& copies, std::string_view target_bytes) {
  copies.push_back(RoutedCopy{target, packet.to_client(target, target_bytes)});
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed
