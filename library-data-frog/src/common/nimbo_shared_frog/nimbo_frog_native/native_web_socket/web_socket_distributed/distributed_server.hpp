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
using web_socket_basic::RoomHold;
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

// How a packet, or room asked for one, fared with the queue of its target.
struct Admission {
  enum class Outcome {
    // Queued for an online identity, or room held.
    queued,
    // Queued for an identity that is offline, by the offline rules.
    stored,
    // The online identity's queue has no room: the sender waits on `queue` and asks again.
    queue_full,
    // All queues together have none: the sender waits on the family and asks again.
    family_full,
    // A new identity while the queue table is full: the packet is refused.
    refused,
  };
  Outcome outcome = Outcome::queued;
  std::shared_ptr<PacketQueue> queue;
};

// Whether a packet for an online identity keeps to the byte limits (its sender is held back
// while it cannot) or is queued whatever the queue holds.
enum class QueueLimits { hold_back, keep_all };

// One copy of a routed packet: the identity it goes to and its bytes.
struct RoutedCopy {
  ProtoClientInfo target;
  PacketBytes packet;
};

// The hub's registry: the identities online under each device type and one packet queue per
// identity, kept while the identity is online and for a while after (queues of identities
// offline for longer than the setting says are dropped). Queues of online identities lose
// nothing: their senders are held back while a queue, or all of them together, has no room;
// those of offline ones drop their oldest packets beyond the byte limits.
class DistributedServer {
 public:
  DistributedServer();

  // Puts the identity online under its device type; an older connection of the identity is told
  // to end.
  OnlineClaim device_online(const ProtoClientInfo& identity);
  // Takes the identity offline unless a newer connection has claimed it since; its queue is
  // trimmed to its limit by the offline rules.
  void device_offline(const ProtoClientInfo& identity, std::uint64_t connection_serial);
  // The identity's queue, made when it has none (also beyond the queue limit: connections
  // are bounded on their own).
  IdentityQueue distributed_message(const ProtoClientInfo& identity);
  // Queues a packet for the identity, online or not. For an online identity it takes the room
  // held in its queue, if any, and otherwise keeps to the limits (the packet stays with the
  // caller when they leave no room); for an offline one the oldest packets beyond the byte
  // limits are dropped (with a Warn record). A new identity while the queue table is full is
  // refused, with a rate-limited Warn record; no other identity's packets make way for it.
  Admission send_to_identity(const ProtoClientInfo& identity, PacketBytes& packet, RoomHold hold = {},
                             QueueLimits limits = QueueLimits::hold_back);
  // Holds room for a packet of `bytes` on its way to the identity, by the same rules; for an
  // offline one while its packets and held room are within its limit, and one packet beyond it
  // at a time (its oldest packets make way once the packet is put; room let go drops nothing).
  Admission hold_room(const ProtoClientInfo& identity, std::size_t bytes, RoomHold& hold,
                      QueueLimits limits = QueueLimits::hold_back);
  // Ends the connection that drains the queue, if it still is the identity's, as too slow: the
  // identity's packets follow the offline rules from now on.
  void end_slow_consumer(const ProtoClientInfo& identity, const std::shared_ptr<PacketQueue>& queue);
  // Ends, as too slow, the online identity whose queue holds the most packets while all of them
  // together have no room; false when no online queue holds any.
  bool end_most_queued();
  // The bytes all queues hold together (room held for packets on their way included), and the
  // writers that wait for them to hold less.
  [[nodiscard]] std::size_t queued_bytes() const;
  [[nodiscard]] const QueueBudget& family() const { return m_budget; }
  // The bytes of messages being read that no queue holds room for (hub queries, types with no
  // client online): a largest message fits in it, further ones wait in turn.
  [[nodiscard]] const QueueBudget& unrouted() const { return m_unrouted; }
  // The identities that have a queue.
  [[nodiscard]] std::size_t identity_queue_count() const;
  // Online, and not being ended as too slow.
  [[nodiscard]] bool is_online(const ProtoClientInfo& identity) const;
  // The identities online under the type.
  [[nodiscard]] std::vector<ProtoClientInfo> online_of_type(ProtoClientType type) const;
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

    // The queue has no reader from now on, or one again.
    void set_offline(bool offline) {
      offline_since = offline ? std::optional(std::chrono::steady_clock::now()) : std::nullopt;
      identity_queue.queue->set_reader_gone(offline);
    }
  };
  using Clock = std::chrono::steady_clock;

  using Setting = web_socket_server::ServerWebSocketSetting;

  // Has the senders waiting on the queue (if any) and on all queues together look again.
  void release_senders(const std::shared_ptr<PacketQueue>& queue);
  // A queue for the identity, made unless it is new while the queue table is full.
  QueueEntry* admitted_entry_locked(const ProtoClientInfo& identity, const Setting& setting, std::vector<std::string>& warnings);
  QueueEntry& queue_entry_locked(const ProtoClientInfo& identity, const Setting& setting);
  void sweep_expired_locked(const Setting& setting, std::vector<std::string>& warnings);
  // Drops the oldest packets of offline queues while all queues together, with `more` bytes,
  // would hold more than their limit.
  void bound_all_queues_locked(const Setting& setting, std::vector<std::string>& warnings, std::size_t more = 0);
  // The identity's queue follows the offline rules from now on: trimmed to its limit, oldest first.
  void take_queue_offline_locked(const ProtoClientInfo& identity, QueueEntry& entry, const Setting& setting,
                                 std::vector<std::string>& warnings);
  // Signals the end of the identity's connection as too slow; the sender when it still had one.
  std::optional<crossed_shared_zoviviroz::crossed_system_run_time::OneshotSender<CrateError>> end_consumer_locked(
      const ProtoClientInfo& identity, const Setting& setting, std::vector<std::string>& warnings);

  mutable std::mutex m_mutex;
  std::map<ProtoClientInfo, OnlineEntry, ClientInfoLess> m_online;
  std::map<ProtoClientInfo, QueueEntry, ClientInfoLess> m_queues;
  QueueBudget m_budget;
  QueueBudget m_unrouted;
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
  // The copies the packet makes, in the order they are queued; the destination's failures.
  static CrateResult<std::vector<RoutedCopy>> routed_copies(const HubPacket& packet);
  // Queues every copy at once, whatever the queues hold (a sender holds itself back with
  // routed_copies and send_to_identity).
  static CrateVoid server_process_packet_content(const HubPacket& packet);
  static CrateVoid server_process_packet_content(const ProtoPacketData& packet);
};

// The copies of each destination.
struct TraitAsyncServerProcess {
  // Answers with the online list, to the sender, under the request's context id.
  static void server_process_query(const HubPacket& packet, std::vector<RoutedCopy>& copies);
  // A copy to every identity online under the type, each addressed to that one identity.
  static void server_process_type(const HubPacket& packet, ProtoClientType type, std::vector<RoutedCopy>& copies);
  // To the target identity, online or not (the target's encoded content may be given).
  static void server_process_once(const HubPacket& packet, const ProtoClientInfo& target, std::vector<RoutedCopy>& copies,
                                  std::string_view target_bytes = {});
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed
