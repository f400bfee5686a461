#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_packet_content.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_packet_meta.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_socket.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet_content_message.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_setting.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed {

using web_socket_basic::ClientInfoLess;
using web_socket_basic::CrateError;
using web_socket_basic::CrateVoid;
using web_socket_basic::DataStreamPacketContentToClientOnce;
using web_socket_basic::DataStreamPacketContentToClientType;
using web_socket_basic::DataStreamPacketContentToServerQuery;
using web_socket_basic::DataStreamPacketMeta;
using web_socket_basic::DeviceOnlineMapSet;
using web_socket_basic::PacketQueue;
using web_socket_basic::ProtoClientInfo;
using web_socket_basic::ProtoPacketData;
using web_socket_basic::PumpEndSignal;
using web_socket_basic::QueueBudget;
using web_socket_basic::SharedPacketReceiver;

// The queue of one identity: the sending side and the shared receiving end.
struct IdentityQueue {
  std::shared_ptr<PacketQueue> queue;
  SharedPacketReceiver receiver;
};

// A connection's claim on an online identity. The identity stays online while its newest
// connection lives; a newer connection of the same identity replaces it, and `replaced` then
// delivers the error that ends the older connection's pump.
struct OnlineClaim {
  std::uint64_t connection_serial = 0;
  PumpEndSignal replaced;
};

// The hub's registry: the identities online under each device type and one packet queue per
// identity, kept while the identity is online and for a while after (queues of identities
// offline for longer than the setting says are dropped), with their bytes bounded.
class DistributedServer {
 public:
  DistributedServer();

  // Puts the identity online under its device type; an older connection of the identity is told
  // to end.
  OnlineClaim device_online(const ProtoClientInfo& identity);
  // Takes the identity offline unless a newer connection has claimed it since.
  void device_offline(const ProtoClientInfo& identity, std::uint64_t connection_serial);
  // The identity's queue, made when it has none (also beyond the queue limit: connections
  // are bounded on their own).
  IdentityQueue distributed_message(const ProtoClientInfo& identity);
  // Queues a packet for the identity whether or not it is online, dropping the oldest packets
  // beyond the byte limits (with a Warn record). Refused when the identity has no queue and
  // the number of queues has reached its limit.
  CrateVoid send_to_identity(const ProtoClientInfo& identity, std::shared_ptr<const ProtoPacketData> packet);
  // A copy of the online table.
  [[nodiscard]] DeviceOnlineMapSet device_online_map_set() const;

 private:
  struct OnlineEntry {
    std::uint64_t connection_serial;
    crossed_shared_zoviviroz::crossed_system_run_time::OneshotSender<CrateError> replace;
  };
  struct QueueEntry {
    IdentityQueue identity_queue;
    // Since when the identity has been offline; none while it is online.
    std::optional<std::chrono::steady_clock::time_point> offline_since;
  };
  using Clock = std::chrono::steady_clock;

  using Setting = web_socket_server::ServerWebSocketSetting;

  QueueEntry& queue_entry_locked(const ProtoClientInfo& identity, const Setting& setting);
  void sweep_expired_locked(const Setting& setting, std::vector<std::string>& warnings);
  void bound_all_queues_locked(const Setting& setting, std::vector<std::string>& warnings);

  mutable std::mutex m_mutex;
  std::map<ProtoClientInfo, OnlineEntry, ClientInfoLess> m_online;
  std::map<ProtoClientInfo, QueueEntry, ClientInfoLess> m_queues;
  QueueBudget m_budget;
  std::uint64_t m_last_connection_serial = 0;
  Clock::time_point m_last_sweep;
};

// The process's registry, made on first use.
std::shared_ptr<DistributedServer> once_ref_cell_server_distributed();
OnlineClaim once_ref_cell_server_device_online(const ProtoClientInfo& identity);
void once_ref_cell_server_device_offline(const ProtoClientInfo& identity, std::uint64_t connection_serial);
IdentityQueue once_ref_cell_server_msg_distributed(const ProtoClientInfo& identity);
DeviceOnlineMapSet once_ref_cell_server_device_online_map_set();

// The routing of a received packet, whose sender the connection has checked.
struct TraitDataStreamPacketServer {
  static CrateVoid server_process_packet_content(ProtoPacketData&& packet);
  // The same for a packet on the heap: one for a single client is queued as it is, since
  // rebuilding it from its meta and content gives the same packet.
  static CrateVoid server_process_packet_content(std::shared_ptr<ProtoPacketData> packet);
};

// The routing of each content variant.
struct TraitAsyncServerProcess {
  // Answers with the online list, to the sender, under the request's context id.
  static CrateVoid server_process(DataStreamPacketMeta meta, DataStreamPacketContentToServerQuery content);
  // A copy to every identity online under the type, each addressed to that one identity.
  static CrateVoid server_process(DataStreamPacketMeta meta, DataStreamPacketContentToClientType content);
  // Into the target identity's queue, online or not.
  static CrateVoid server_process(DataStreamPacketMeta meta, DataStreamPacketContentToClientOnce content);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed
