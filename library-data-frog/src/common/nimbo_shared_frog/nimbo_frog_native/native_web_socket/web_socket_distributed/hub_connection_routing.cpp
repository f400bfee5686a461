#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/hub_connection_routing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <boost/beast/websocket/rfc6455.hpp>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/interface_method/proto_slice_decode.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/hub_packet_head.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_setting.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using web_socket_basic::CachedHeaderMember;
using web_socket_basic::HubPacketHead;
using web_socket_basic::TraitWebSocketClientDevice;
using web_socket_server::ServerWebSocketSetting;
using Clock = std::chrono::steady_clock;
using Outcome = Admission::Outcome;
using Room = PacketQueue::Room;

bool no_room(Outcome outcome) { return outcome == Outcome::queue_full || outcome == Outcome::family_full; }

std::string wait_text(const ProtoClientInfo& sender, const ProtoClientInfo& target, std::size_t bytes, Outcome outcome) {
  return fmt::format("server: {} waits for room for {} bytes {} {}", TraitWebSocketClientDevice::debug_text(sender), bytes,
                     outcome == Outcome::queue_full ? "in the queue of" : "in all queues, to", TraitWebSocketClientDevice::debug_text(target));
}

// Waits for room in the target's queue until the deadline; past it, ends the target if its own
// packets leave no room. Whether the sender should go on regardless of the limits.
asio::awaitable<std::optional<bool>> wait_in_queue(DistributedServer& registry, const ProtoClientInfo& target, const Admission& admission,
                                                   std::size_t bytes, std::chrono::milliseconds patience) {
  const auto& queue = admission.queue;
  // From when the queue became full: one that got down to half meanwhile counts afresh.
  const auto until = queue->full_since().value_or(Clock::now()) + patience;
  auto room_wait = queue->wait_for_room(bytes, until);
  const Room room = co_await std::move(room_wait);
  if (room == Room::cancelled) co_return std::nullopt;
  if (room == Room::made) co_return false;
  // Without a reader it waits in turn, for room reserved ahead of it to be put or let go.
  if (queue->reader_gone()) co_return false;
  if (!queue->packets_leave_no_room(bytes)) co_return true;
  registry.end_slow_consumer(target, queue);
  co_return false;
}

// The same for all queues together: past the deadline the online identity holding the most is ended.
asio::awaitable<std::optional<bool>> wait_in_family(DistributedServer& registry, std::size_t bytes, Clock::time_point started,
                                                    std::chrono::milliseconds patience) {
  const auto limit = ServerWebSocketSetting::current()->all_queue_bytes;
  auto room_wait = registry.family()->wait_for_room(bytes, limit, started + patience);
  const Room room = co_await std::move(room_wait);
  if (room == Room::cancelled) co_return std::nullopt;
  if (room == Room::made) co_return false;
  co_return !registry.end_most_queued();
}

// Asks `attempt` (a registry operation for the target, under the limits it is given) until it has
// room, holding the sender back meanwhile.
template <typename Attempt>
asio::awaitable<CrateResult<Admission>> admitted(StreamErrorConvertor& stream, const ProtoClientInfo& sender, const ProtoClientInfo& target,
                                                 std::size_t bytes, Attempt attempt) {
  Admission admission = attempt(QueueLimits::hold_back);
  if (!no_room(admission.outcome)) co_return admission;
  NIMBO_LOG_TRACE("{}", wait_text(sender, target, bytes, admission.outcome));
  const auto registry = once_ref_cell_server_distributed();
  // This peer is made to wait on purpose: its quiet is not a dead connection.
  stream.hold_idle_limit(true);
  auto started = Clock::now();
  while (no_room(admission.outcome)) {
    const auto patience = ServerWebSocketSetting::current()->hold_limit();
    std::optional<bool> regardless;
    if (admission.outcome == Outcome::queue_full) {
      auto waiting = wait_in_queue(*registry, target, admission, bytes, patience);
      regardless = co_await std::move(waiting);
    } else {
      auto waiting = wait_in_family(*registry, bytes, started, patience);
      regardless = co_await std::move(waiting);
    }
    if (!regardless) {
      stream.hold_idle_limit(false);
      co_return located_error("wait for room cancelled: the connection is ending");
    }
    admission = attempt(*regardless ? QueueLimits::keep_all : QueueLimits::hold_back);
  }
  stream.hold_idle_limit(false);
  co_return admission;
}

// A header member decoded, from the cache when it came as the connection's last packet had it.
std::optional<ProtoClientInfo> decoded_identity(std::string_view content, const CachedHeaderMember<ProtoClientInfo>& cached) {
  if (cached.valid && cached.wire == content) return cached.decoded;
  ProtoClientInfo identity;
  const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
  if (!nimbo_frog_both::interface_method::decode_message_from_slice(identity, data, content.size())) return std::nullopt;
  return identity;
}

// The end of a connection whose packet names another sender than its identity.
CrateError mismatch_refusal(const ProtoClientInfo& sender, const ProtoClientInfo& identity, CloseReason& reason) {
  reason = CloseReason{websocket::close_code::policy_error, "identity mismatch"};
  auto error = CrateError::located(fmt::format("client_info different from the connection's identity: {}, {}",
                                               TraitWebSocketClientDevice::debug_text(sender), TraitWebSocketClientDevice::debug_text(identity)));
  NIMBO_LOG_ERROR("{}", error.to_string());
  return error;
}

// The end of a connection whose packet has a destination the hub refuses.
CrateError destination_refusal(CrateError error, CloseReason& reason) {
  reason = CloseReason::bad_packet(error);
  NIMBO_LOG_ERROR("{}", error.to_string());
  return error;
}

// The destination failure of a head, as the whole packet would have it.
std::optional<CrateError> destination_failure(const HubPacketHead& seen) {
  HubPacket named;
  named.destination = seen.destination;
  named.target_type_number = seen.target_type_number;
  // A hub query's target is checked once the packet is whole.
  if (named.destination == ProtoPacketData::kTargetRemoteInfo) return std::nullopt;
  auto checked = named.checked_destination();
  if (checked) return std::nullopt;
  return std::move(checked.error());
}

// Room for a message of `bytes` among those no queue holds room for, waiting for it in turn;
// false once the connection is ending.
asio::awaitable<bool> unrouted_room(StreamErrorConvertor& stream, const ProtoClientInfo& sender, std::size_t bytes,
                                    web_socket_basic::FamilyHold& hold) {
  const auto budget = once_ref_cell_server_distributed()->unrouted();
  const std::size_t limit = stream.stream().read_message_max();
  if (!budget->try_add(bytes, limit)) {
    NIMBO_LOG_TRACE("server: {} waits for room for {} bytes among messages no queue holds room for",
                    TraitWebSocketClientDevice::debug_text(sender), bytes);
    stream.hold_idle_limit(true);
    do {
      auto room_wait = budget->wait_for_room(bytes, limit, Clock::now() + std::chrono::hours(24));
      if (co_await std::move(room_wait) == Room::cancelled) {
        stream.hold_idle_limit(false);
        co_return false;
      }
    } while (!budget->try_add(bytes, limit));
    stream.hold_idle_limit(false);
  }
  hold = web_socket_basic::FamilyHold(budget, bytes);
  co_return true;
}

}  // namespace

asio::awaitable<CrateResult<HeadLook>> HubConnectionRouting::at_head(StreamErrorConvertor& stream, std::string_view head,
                                                                     CloseReason& reason) {
  give_up();
  const auto seen = HubPacketHead::read(head);
  // Unclear so far: more of it is read, up to the head bound; a message whole by then is taken
  // in any field order.
  if (seen.seen != HubPacketHead::Seen::header) co_return HeadLook::wanting_more();
  // Refused once whole.
  if (seen.bytes_to_command_end > stream.stream().read_message_max()) co_return HeadLook::enough();
  // A message that cannot be whole within the bound names its sender and destination up front.
  const bool large = seen.bytes_to_command_end > web_socket_basic::head_bytes_bound;
  if (!seen.client_info_seen || seen.destination == ProtoPacketData::DESTINATION_NOT_SET) {
    if (!large) co_return HeadLook::wanting_more();
    if (!seen.client_info_seen) co_return std::unexpected(web_socket_basic::routing_fields_refusal(reason));
  }
  const auto sender = decoded_identity(seen.client_info, m_cache.client_info);
  // A sender that does not decode: the whole packet's decoding says why.
  if (!sender) co_return HeadLook::enough();
  if (!TraitWebSocketClientDevice::same_device(*sender, m_identity)) co_return std::unexpected(mismatch_refusal(*sender, m_identity, reason));
  if (auto failure = destination_failure(seen)) co_return std::unexpected(destination_refusal(std::move(*failure), reason));
  const auto registry = once_ref_cell_server_distributed();
  std::vector<ProtoClientInfo> targets;
  if (seen.destination == ProtoPacketData::kTargetClientInfo) {
    if (auto target = decoded_identity(seen.target_client_info, m_cache.target_client_info)) targets.push_back(std::move(*target));
  } else if (seen.destination == ProtoPacketData::kTargetTypeInfo) {
    targets = registry->online_of_type(static_cast<ProtoClientType>(seen.target_type_number));
  }
  for (auto& target : targets) {
    RoomHold hold;
    auto hold_wait = admitted(stream, m_identity, target, seen.bytes_to_command_end, [&](QueueLimits limits) {
      return registry->hold_room(target, seen.bytes_to_command_end, hold, limits);
    });
    const auto held = co_await std::move(hold_wait);
    if (!held) co_return HeadLook::enough();
    if (held->outcome == Outcome::queued) m_held.push_back(Held{std::move(target), std::move(hold)});
  }
  if (m_held.empty()) {
    auto room_wait = unrouted_room(stream, m_identity, seen.bytes_to_command_end, m_unrouted);
    if (!co_await std::move(room_wait)) co_return HeadLook::enough();
  }
  HeadLook look;
  look.body_limit = ServerWebSocketSetting::current()->hold_limit();
  look.message_bytes = seen.bytes_to_command_end;
  co_return look;
}

asio::awaitable<CrateVoid> HubConnectionRouting::at_message(StreamErrorConvertor& stream, WebSocketMessage::Kind kind,
                                                            std::string_view payload, const PayloadTaker& take, CloseReason& reason) {
  // Let go once the message is routed, or has failed.
  auto held = std::exchange(m_held, {});
  const auto unrouted = std::move(m_unrouted);
  if (kind != WebSocketMessage::Kind::binary) {
    reason = CloseReason{websocket::close_code::unknown_data, "text frame"};
    co_return located_error("msg type not support: " + WebSocketMessage::debug_text(kind, payload));
  }
  auto packet = HubPacket::from_msg(kind, payload, &m_cache, take);
  if (!packet) {
    reason = CloseReason::bad_packet(packet.error());
    co_return std::unexpected(std::move(packet.error()));
  }
  NIMBO_LOG_TRACE("server received packet: context_id: {:?} from {}, {} bytes", packet->context_id,
                  TraitWebSocketClientDevice::debug_text(packet->client_info), payload.size());
  if (!TraitWebSocketClientDevice::same_device(packet->client_info, m_identity)) {
    co_return std::unexpected(mismatch_refusal(packet->client_info, m_identity, reason));
  }
  auto copies = TraitDataStreamPacketServer::routed_copies(*packet);
  if (!copies) co_return std::unexpected(destination_refusal(std::move(copies.error()), reason));
  const auto registry = once_ref_cell_server_distributed();
  for (auto& copy : *copies) {
    RoomHold hold;
    const auto kept = std::ranges::find_if(held, [&](const Held& one) { return TraitWebSocketClientDevice::same_device(one.target, copy.target); });
    if (kept != held.end()) hold = std::move(kept->hold);
    const std::size_t bytes = copy.packet.size();
    auto send_wait = admitted(stream, m_identity, copy.target, bytes, [&](QueueLimits limits) {
      return registry->send_to_identity(copy.target, copy.packet, std::move(hold), limits);
    });
    auto sent = co_await std::move(send_wait);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
  }
  co_return CrateVoid{};
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed
