#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/distributed_server.hpp"

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_setting.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using web_socket_basic::TraitDataStreamPacketContentMessage;
using web_socket_basic::TraitWebSocketClientDevice;
using web_socket_server::ServerWebSocketSetting;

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


}  // namespace

DistributedServer::DistributedServer()
    : m_budget(std::make_shared<std::atomic<std::size_t>>(0)), m_last_sweep(Clock::now()) {}

OnlineClaim DistributedServer::device_online(const ProtoClientInfo& identity) {
  auto [sender, receiver] = crossed_shared_zoviviroz::crossed_system_run_time::oneshot_channel<CrateError>();
  std::optional<OnlineEntry> replaced;
  OnlineClaim claim{0, std::move(receiver)};
  {
    std::lock_guard guard(m_mutex);
    claim.connection_serial = ++m_last_connection_serial;
    if (auto found = m_online.find(identity); found != m_online.end()) {
      replaced.emplace(std::move(found->second));
      m_online.erase(found);
    }
    m_online.emplace(identity, OnlineEntry{claim.connection_serial, std::move(sender)});
    if (const auto queue = m_queues.find(identity); queue != m_queues.end()) queue->second.offline_since.reset();
  }
  if (replaced && replaced->end) {
    (void)std::move(*replaced->end)
        .send(CrateError::located("connection replaced by a newer connection of " +
                                  TraitWebSocketClientDevice::debug_text(identity)));
  }
  return claim;
}

void DistributedServer::device_offline(const ProtoClientInfo& identity, std::uint64_t connection_serial) {
  std::shared_ptr<PacketQueue> released;
  {
    std::lock_guard guard(m_mutex);
    const auto found = m_online.find(identity);
    if (found == m_online.end() || found->second.connection_serial != connection_serial) return;
    m_online.erase(found);
    if (const auto queue = m_queues.find(identity); queue != m_queues.end()) {
      queue->second.offline_since = Clock::now();
      released = queue->second.identity_queue.queue;
    }
  }
  // Its senders wait no more: an offline queue makes room by dropping its oldest packets.
  if (released) released->release_room_waiters();
}

bool DistributedServer::is_online(const ProtoClientInfo& identity) const {
  std::lock_guard guard(m_mutex);
  return m_online.contains(identity);
}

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

CrateResult<std::shared_ptr<PacketQueue>> DistributedServer::send_to_identity(const ProtoClientInfo& identity, PacketBytes packet) {
  const auto setting = ServerWebSocketSetting::current();
  std::vector<std::string> warnings;
  std::shared_ptr<PacketQueue> pressed;
  {
    std::lock_guard guard(m_mutex);
    sweep_expired_locked(*setting, warnings);
    if (!m_queues.contains(identity) && m_queues.size() >= setting->max_identity_queues) {
      return located_error(fmt::format("once_ref_cell_server_msg_distributed send error: {} identities have queues already, "
                                       "none more for {}",
                                       m_queues.size(), TraitWebSocketClientDevice::debug_text(identity)));
    }
    auto& entry = queue_entry_locked(identity, *setting);
    if (!entry.offline_since) {
      if (entry.identity_queue.queue->push_keeping_all(std::move(packet))) pressed = entry.identity_queue.queue;
    } else {
      const auto dropped = entry.identity_queue.queue->push(std::move(packet));
      if (dropped.packets != 0) {
        warnings.push_back(fmt::format("server: queue of {} over {} bytes, dropped its {} oldest packets ({} bytes)",
                                       TraitWebSocketClientDevice::debug_text(identity), setting->identity_queue_bytes,
                                       dropped.packets, dropped.bytes));
      }
    }
    bound_all_queues_locked(*setting, warnings);
  }
  log_warnings(warnings);
  return pressed;
}

void DistributedServer::end_slow_consumer(const ProtoClientInfo& identity, const std::shared_ptr<PacketQueue>& queue) {
  const auto setting = ServerWebSocketSetting::current();
  std::optional<crossed_shared_zoviviroz::crossed_system_run_time::OneshotSender<CrateError>> end;
  {
    std::lock_guard guard(m_mutex);
    const auto online = m_online.find(identity);
    const auto queued = m_queues.find(identity);
    if (online == m_online.end() || queued == m_queues.end() || queued->second.identity_queue.queue != queue) return;
    end.swap(online->second.end);
  }
  if (!end) return;
  NIMBO_LOG_WARN("server: {} reads too slowly: its queue stayed over {} bytes for {} ms without draining, ending its connection",
                 TraitWebSocketClientDevice::debug_text(identity), setting->identity_queue_bytes, setting->idle_time_limit.count());
  (void)std::move(*end).send(CrateError::located(std::string(web_socket_basic::slow_consumer_text) + TraitWebSocketClientDevice::debug_text(identity) +
                                                 " did not read its packets"));
}

std::size_t DistributedServer::queued_bytes() const { return m_budget->load(std::memory_order_relaxed); }

DeviceOnlineMapSet DistributedServer::device_online_map_set() const {
  DeviceOnlineMapSet online;
  std::lock_guard guard(m_mutex);
  for (const auto& [identity, entry] : m_online) online[TraitWebSocketClientDevice::get_device_type(identity)].insert(identity);
  return online;
}

DistributedServer::QueueEntry& DistributedServer::queue_entry_locked(const ProtoClientInfo& identity, const Setting& setting) {
  auto found = m_queues.find(identity);
  if (found != m_queues.end()) return found->second;
  auto queue = PacketQueue::make(setting.identity_queue_bytes, m_budget);
  QueueEntry entry{IdentityQueue{queue, web_socket_basic::shared_packet_receiver(queue)}, std::nullopt};
  if (!m_online.contains(identity)) entry.offline_since = Clock::now();
  return m_queues.emplace(identity, std::move(entry)).first->second;
}

void DistributedServer::sweep_expired_locked(const Setting& setting, std::vector<std::string>& warnings) {
  const auto expiry = setting.offline_queue_expiry;
  const auto now = Clock::now();
  if (now - m_last_sweep < std::min(expiry, longest_sweep_interval)) return;
  m_last_sweep = now;
  std::erase_if(m_queues, [&](auto& item) {
    auto& [identity, entry] = item;
    if (!entry.offline_since || now - *entry.offline_since < expiry) return false;
    const auto dropped = entry.identity_queue.queue->drop_all();
    if (dropped.packets != 0) {
      warnings.push_back(fmt::format("server: {} offline too long, dropped its {} queued packets ({} bytes)",
                                     TraitWebSocketClientDevice::debug_text(identity), dropped.packets, dropped.bytes));
    }
    return true;
  });
}

void DistributedServer::bound_all_queues_locked(const Setting& setting, std::vector<std::string>& warnings) {
  const std::size_t limit = setting.all_queue_bytes;
  while (m_budget->load(std::memory_order_relaxed) > limit) {
    QueueEntry* oldest = nullptr;
    const ProtoClientInfo* owner = nullptr;
    std::uint64_t oldest_serial = UINT64_MAX;
    for (auto& [identity, entry] : m_queues) {
      // Queues of online identities lose nothing: their senders wait for them.
      if (!entry.offline_since) continue;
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

CrateResult<PressedQueues> TraitDataStreamPacketServer::server_process_packet_content(const ProtoPacketData& packet) {
  return server_process_packet_content(HubPacket::from_packet(packet));
}

CrateResult<PressedQueues> TraitDataStreamPacketServer::server_process_packet_content(const HubPacket& packet) {
  auto destination = packet.checked_destination();
  if (!destination) return std::unexpected(std::move(destination.error()));
  CrateResult<PressedQueues> pressed(std::in_place);
  CrateVoid routed;
  switch (*destination) {
    case ProtoPacketData::kTargetClientInfo:
      NIMBO_LOG_TRACE("server: server_process_packet_content DataStreamPacketContent: ToClientOnce {{ target_device: {}, packet_content_message: {} bytes }}",
                      TraitWebSocketClientDevice::debug_text(packet.target_client_info), packet.command_field->size());
      routed = TraitAsyncServerProcess::server_process_once(packet, packet.target_client_info, *pressed, packet.target_client_info_bytes);
      break;
    case ProtoPacketData::kTargetTypeInfo:
      NIMBO_LOG_TRACE("server: server_process_packet_content DataStreamPacketContent: ToClientType {{ target_device_type: {}, packet_content_message: {} bytes }}",
                      packet.target_type_number, packet.command_field->size());
      routed = TraitAsyncServerProcess::server_process_type(packet, static_cast<ProtoClientType>(packet.target_type_number), *pressed);
      break;
    default:
      NIMBO_LOG_TRACE("server: server_process_packet_content DataStreamPacketContent: ToServerQuery");
      routed = TraitAsyncServerProcess::server_process_query(packet, *pressed);
      break;
  }
  if (!routed) return std::unexpected(std::move(routed.error()));
  return pressed;
}

CrateVoid TraitAsyncServerProcess::server_process_query(const HubPacket& packet, PressedQueues& pressed) {
  const auto answer = TraitDataStreamPacketContentMessage::from_server_query(once_ref_cell_server_device_online_map_set());
  HubPacket reply;
  reply.client_info = ProtoClientInfo(packet.client_info);
  reply.remote_info = web_socket_basic::ProtoRemoteInfo(packet.remote_info);
  reply.client_info_bytes = packet.client_info_bytes;
  reply.remote_info_bytes = packet.remote_info_bytes;
  reply.context_id = packet.context_id;
  reply.command_field = web_socket_basic::encoded_command_field(answer);
  return server_process_once(reply, packet.client_info, pressed, packet.client_info_bytes);
}

CrateVoid TraitAsyncServerProcess::server_process_type(const HubPacket& packet, ProtoClientType type, PressedQueues& pressed) {
  auto online = once_ref_cell_server_device_online_map_set();
  const auto targets = std::move(online[type]);
  NIMBO_LOG_TRACE("server_process ToClientType on device: {}", identities_text(targets));
  for (const auto& target : targets) {
    if (auto sent = server_process_once(packet, target, pressed); !sent) return sent;
  }
  return {};
}

CrateVoid TraitAsyncServerProcess::server_process_once(const HubPacket& packet, const ProtoClientInfo& target, PressedQueues& pressed,
                                                       std::string_view target_bytes) {
  const auto registry = once_ref_cell_server_distributed();
  auto sent = registry->send_to_identity(target, packet.to_client(target, target_bytes));
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (*sent) pressed.push_back(PressedQueue{target, std::move(*sent)});
  return {};
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed
