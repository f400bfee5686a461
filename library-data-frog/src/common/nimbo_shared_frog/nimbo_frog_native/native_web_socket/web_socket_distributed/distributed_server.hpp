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
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/hub_wire_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_setting.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed {

using web_socket_basic::ClientInfoLess;
using web_socket_basic::CrateError;
using web_socket_basic::CrateResult;
using web_socket_basic::CrateVoid;
using web_socket_basic::ProtoClientType;
using web_socket_basic::DataStreamPacketContentToClientOnce;
using web_socket_basic::DataStreamPacketContentToClientType;
using web_socket_basic::DataStreamPacketContentToServerQuery;
using web_socket_basic::DataStreamPacketMeta;
using web_socket_basic::DeviceOnlineMapSet;
using web_socket_basic::HubPacket;
using web_socket_basic::PacketBytes;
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

// The queue of an online identity that holds more than its limit once a packet was routed: the
// sender reads nothing more until it has room again.
struct PressedQueue {
  ProtoClientInfo identity;
  std::shared_ptr<PacketQueue> queue;
};
using PressedQueues = std::vector<PressedQueue>;

// The hub's registry: the identities online under each device type and one packet queue per
// identity, kept while the identity is online and for a while after (queues of identities
// offline for longer than the setting says are dropped). Queues of online identities lose
// nothing: their senders wait for them instead; those of offline ones drop their oldest packets
// beyond the byte limits.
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
  // Queues a packet for the identity whether or not it is online; for an offline identity the
  // oldest packets beyond the byte limits are dropped (with a Warn record). Refused when the
  // identity has no queue and the number of queues has reached its limit. Gives the queue when
  // the identity is online and its queue over its limit now, none otherwise.
  CrateResult<std::shared_ptr<PacketQueue>> send_to_identity(const ProtoClientInfo& identity, PacketBytes packet);
  // Ends the connection that drains the queue, if it still is the identity's, as too slow.
  void end_slow_consumer(const ProtoClientInfo& identity, const std::shared_ptr<PacketQueue>& queue);
  // The bytes all queues hold together.
  [[nodiscard]] std::size_t queued_bytes() const;
  [[nodiscard]] bool is_online(const ProtoClientInfo& identity) const;
  // A copy of the online table.
  [[nodiscard]] DeviceOnlineMapSet device_online_map_set() const;

 private:
  struct OnlineEntry {
    std::uint64_t connection_serial;
    // Ends the connection; used once.
    std::optional<crossed_shared_zoviviroz::crossed_system_run_time::OneshotSender<CrateError>> end;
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

// The routing of a received packet, whose sender the connection has checked. Gives the queues of
// online targets that are over their limit now.
struct TraitDataStreamPacketServer {
  static CrateResult<PressedQueues> server_process_packet_content(const HubPacket& packet);
  static CrateResult<PressedQueues> server_process_packet_content(const ProtoPacketData& packet);
};

// The routing of each destination.
struct TraitAsyncServerProcess {
  // Answers with the online list, to the sender, under the request's context id.
  static CrateVoid server_process_query(const HubPacket& packet, PressedQueues& pressed);
  // A copy to every identity online under the type, each addressed to that one identity.
  static CrateVoid server_process_type(const HubPacket& packet, ProtoClientType type, PressedQueues& pressed);
  // Into the target identity's queue, online or not (the target's encoded content may be given).
  static CrateVoid server_process_once(const HubPacket& packet, const ProtoClientInfo& target, PressedQueues& pressed,
                                       std::string_view target_bytes = {});
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed
