#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/distributed_server.hpp"

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_setting.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using web_socket_basic::SharedCommand;
using web_socket_basic::TraitDataStreamPacket;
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

// Into the queue of the packet's target client; the packet is kept alive here while its target is read.
CrateVoid send_to_target(std::shared_ptr<const ProtoPacketData> packet) {
  return once_ref_cell_server_distributed()->send_to_identity(packet->target_client_info(), packet);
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
  if (replaced) {
    (void)std::move(replaced->replace)
        .send(CrateError::located("connection replaced by a newer connection of " +
                                  TraitWebSocketClientDevice::debug_text(identity)));
  }
  return claim;
}

void DistributedServer::device_offline(const ProtoClientInfo& identity, std::uint64_t connection_serial) {
  std::lock_guard guard(m_mutex);
  const auto found = m_online.find(identity);
  if (found == m_online.end() || found->second.connection_serial != connection_serial) return;
  m_online.erase(found);
  if (const auto queue = m_queues.find(identity); queue != m_queues.end()) queue->second.offline_since = Clock::now();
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

CrateVoid DistributedServer::send_to_identity(const ProtoClientInfo& identity, std::shared_ptr<const ProtoPacketData> packet) {
  const auto setting = ServerWebSocketSetting::current();
  std::vector<std::string> warnings;
  {
    std::lock_guard guard(m_mutex);
    sweep_expired_locked(*setting, warnings);
    if (!m_queues.contains(identity) && m_queues.size() >= setting->max_identity_queues) {
      return located_error(fmt::format("once_ref_cell_server_msg_distributed send error: {} identities have queues already, "
                                       "none more for {}",
                                       m_queues.size(), TraitWebSocketClientDevice::debug_text(identity)));
    }
    const auto dropped = queue_entry_locked(identity, *setting).identity_queue.queue->push(std::move(packet));
    if (dropped.packets != 0) {
      warnings.push_back(fmt::format("server: queue of {} over {} bytes, dropped its {} oldest packets ({} bytes)",
                                     TraitWebSocketClientDevice::debug_text(identity), setting->identity_queue_bytes,
                                     dropped.packets, dropped.bytes));
    }
    bound_all_queues_locked(*setting, warnings);
  }
  log_warnings(warnings);
  return {};
}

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
                                   dropped ? dropped->bytes : 0, TraitWebSocketClientDevice::debug_text(*owner)));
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

CrateVoid TraitDataStreamPacketServer::server_process_packet_content(ProtoPacketData&& packet) {
  return server_process_packet_content(std::make_shared<ProtoPacketData>(std::move(packet)));
}

CrateVoid TraitDataStreamPacketServer::server_process_packet_content(std::shared_ptr<ProtoPacketData> packet) {
  auto destination = TraitDataStreamPacket::destination_of(*packet);
  if (!destination) return std::unexpected(std::move(destination.error()));
  if (*destination == ProtoPacketData::kTargetClientInfo) {
    NIMBO_LOG_TRACE("server: server_process_packet_content DataStreamPacketContent: {}",
                    web_socket_basic::client_once_debug_text(packet->target_client_info(), packet->to_target_data()));
    return send_to_target(std::move(packet));
  }
  auto split = TraitDataStreamPacket::into_meta_content(std::move(*packet));
  if (!split) return std::unexpected(std::move(split.error()));
  auto& [meta, content] = *split;
  NIMBO_LOG_TRACE("server: server_process_packet_content DataStreamPacketContent: {}", web_socket_basic::debug_text(content));
  return std::visit([&](auto& held) { return TraitAsyncServerProcess::server_process(std::move(meta), std::move(held)); },
                    content);
}

CrateVoid TraitAsyncServerProcess::server_process(DataStreamPacketMeta meta, DataStreamPacketContentToServerQuery) {
  auto answer = TraitDataStreamPacketContentMessage::from_server_query(once_ref_cell_server_device_online_map_set());
  ProtoClientInfo sender = meta.self_device_id;
  return server_process(std::move(meta), DataStreamPacketContentToClientOnce{std::move(sender), SharedCommand(std::move(answer))});
}

CrateVoid TraitAsyncServerProcess::server_process(DataStreamPacketMeta meta, DataStreamPacketContentToClientType content) {
  auto online = once_ref_cell_server_device_online_map_set();
  const auto targets = std::move(online[content.target_device_type]);
  NIMBO_LOG_TRACE("server_process ToClientType on device: {}", identities_text(targets));
  for (const auto& target : targets) {
    auto sent = server_process(meta, DataStreamPacketContentToClientOnce{target, content.packet_content_message});
    if (!sent) return sent;
  }
  return {};
}

CrateVoid TraitAsyncServerProcess::server_process(DataStreamPacketMeta meta, DataStreamPacketContentToClientOnce content) {
  return send_to_target(std::make_shared<const ProtoPacketData>(TraitDataStreamPacket::from_meta_content(std::move(meta), std::move(content))));
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed
