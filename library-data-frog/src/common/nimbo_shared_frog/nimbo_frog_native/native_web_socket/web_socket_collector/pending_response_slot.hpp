#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_connection_state.hpp"
#include "proto_google_nimbo/web_socket/proto_client_info.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector {

namespace asio = boost::asio;
using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using web_socket::proto_client_info::ProtoClientInfo;
using web_socket_client::ClientConnectionState;

// What ends a wait: the answer, or the cause its connection ended with.
template <typename Response>
using PendingDelivery = std::expected<Response, std::string>;

// One waiting request: where its answer goes, and which client type may answer it.
template <typename Response>
struct PendingResponseSlot {
  crossed_shared_zoviviroz::crossed_system_run_time::OneshotSender<PendingDelivery<Response>> sender;
  std::int32_t answering_type;
  std::uint64_t ticket;
};

// The waiting requests of one response kind, by context id. The lock is held for one insert,
// look-up or removal, never across a wait.
template <typename Response>
struct PendingResponseMap {
  std::mutex lock;
  std::unordered_map<std::string, PendingResponseSlot<Response>> slots;
  std::uint64_t last_ticket = 0;
};

namespace pending_detail {

// "<prefix><what made the wait end>".
CrateError wait_error(std::string_view prefix, std::string_view cause);
// The answer came from a client type other than the one asked.
CrateError sender_type_error(const std::string& context_id, std::int32_t expected, const ProtoClientInfo& sender);
// "send error: <context id>, <response>": the waiting side is gone.
CrateError send_error(const std::string& context_id, const google::protobuf::Message& response);
// The position text of a missing slot: this place and the context id.
std::string missing_slot_position(const std::string& context_id);

}  // namespace pending_detail

// The process's waiting requests of one response kind; every call gives the same map.
template <typename Response>
PendingResponseMap<Response>& once_cell_receive_response() {
  static auto* map = new PendingResponseMap<Response>();  // never destroyed: workers may still deliver
  return *map;
}

// Takes the slot registered under the context id with this ticket out of the map, if it is
// still there: whoever takes it is the only one to complete the wait.
template <typename Response>
std::optional<crossed_shared_zoviviroz::crossed_system_run_time::OneshotSender<PendingDelivery<Response>>> take_slot(
    const std::string& context_id, std::uint64_t ticket) {
  auto& map = once_cell_receive_response<Response>();
  const std::lock_guard guard(map.lock);
  const auto found = map.slots.find(context_id);
  if (found == map.slots.end() || found->second.ticket != ticket) return std::nullopt;
  auto sender = std::move(found->second.sender);
  map.slots.erase(found);
  return sender;
}

// One request's slot, registered before its request leaves. The slot goes when the first
// accepted answer takes it, when the connection it went out on ends (end_with_connection), or
// when this object goes without an answer (time-out, a failed send, cancellation), so a late
// answer finds no slot. A later registration under the same context id replaces this one, whose
// wait then ends as closed.
template <typename Response>
class PendingResponse {
 public:
  PendingResponse(std::string context_id, std::int32_t answering_type) : m_context_id(std::move(context_id)) {
    auto [sender, receiver] = crossed_shared_zoviviroz::crossed_system_run_time::oneshot_channel<PendingDelivery<Response>>();
    m_receiver = std::make_shared<Receiver>(std::move(receiver));
    auto& map = once_cell_receive_response<Response>();
    const std::lock_guard guard(map.lock);
    m_ticket = ++map.last_ticket;
    map.slots.insert_or_assign(m_context_id, PendingResponseSlot<Response>{std::move(sender), answering_type, m_ticket});
  }
  PendingResponse(const PendingResponse&) = delete;
  PendingResponse& operator=(const PendingResponse&) = delete;
  ~PendingResponse() {
    if (m_connection) m_connection->withdraw(m_connection_ticket);
    (void)take_slot<Response>(m_context_id, m_ticket);
  }

  [[nodiscard]] const std::string& context_id() const { return m_context_id; }

  // The wait ends at once, with the connection's end cause, when the connection ends. Refused
  // with "<prefix>" and the cause when it has ended already (the request must not go out then).
  CrateVoid end_with_connection(std::shared_ptr<ClientConnectionState> connection, std::string_view prefix) {
    auto enlisted = connection->enlist([context_id = m_context_id, ticket = m_ticket](const std::string& cause) {
      if (auto slot = take_slot<Response>(context_id, ticket)) (void)std::move(*slot).send(PendingDelivery<Response>(std::unexpected(cause)));
    });
    if (!enlisted) return std::unexpected(pending_detail::wait_error(prefix, enlisted.error()));
    m_connection = std::move(connection);
    m_connection_ticket = *enlisted;
    return {};
  }

  // Queues the request's packet (`queue_packet` pushes it and gives its serial) on the connection
  // the wait is enlisted on: still unsent when that connection ends, it is taken out of the queue.
  // Nothing is queued when that connection has ended already (the wait then ends with its cause).
  void queue_request(const std::function<std::uint64_t()>& queue_packet) {
    if (m_connection) {
      (void)m_connection->queue_enlisted(m_connection_ticket, queue_packet);
    } else {
      (void)queue_packet();
    }
  }

  // The answer, within `limit`. An answer that is in by the time the limit ran out still wins.
  // Failures: "<prefix>" and the time-out text, the connection's end cause, or the channel's
  // closed report.
  template <typename Rep, typename Period>
  asio::awaitable<CrateResult<Response>> wait_within(std::chrono::duration<Rep, Period> limit, std::string_view prefix) {
    using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
    auto race = CrossedAsyncSleep::time_out(receive(m_receiver, std::string(prefix)), limit);
    auto outcome = co_await std::move(race);
    if (outcome) co_return std::move(*outcome);
    if (auto late = m_receiver->try_recv(); late && *late) co_return delivered(std::move(**late), prefix);
    co_return std::unexpected(pending_detail::wait_error(prefix, outcome.error().to_string()));
  }

 private:
  using Receiver = crossed_shared_zoviviroz::crossed_system_run_time::OneshotReceiver<PendingDelivery<Response>>;

  static CrateResult<Response> delivered(PendingDelivery<Response> delivery, std::string_view prefix) {
    if (!delivery) return std::unexpected(pending_detail::wait_error(prefix, delivery.error()));
    return std::move(*delivery);
  }

  // Owns what it touches: a losing wait unwinds on its own after the race has been decided.
  static asio::awaitable<CrateResult<Response>> receive(std::shared_ptr<Receiver> receiver, std::string prefix) {
    auto recv = receiver->recv();
    auto received = co_await std::move(recv);
    if (!received) {
      co_return std::unexpected(pending_detail::wait_error(
          prefix, crossed_shared_zoviviroz::crossed_system_run_time::recv_error_text(received.error())));
    }
    co_return delivered(std::move(*received), prefix);
  }

  std::string m_context_id;
  std::shared_ptr<Receiver> m_receiver;
  std::uint64_t m_ticket = 0;
  std::shared_ptr<ClientConnectionState> m_connection;
  std::uint64_t m_connection_ticket = 0;
};

// Hands an answer to the request waiting under its context id: the slot is taken out first, so
// only one answer is ever accepted. An answer from a client type other than the one asked is
// refused and leaves the slot in place; no slot gives the empty-value error, a waiter that is
// gone "send error: ".
template <typename Response>
CrateVoid receive_response(const std::string& context_id, Response response, const ProtoClientInfo& sender) {
  std::optional<crossed_shared_zoviviroz::crossed_system_run_time::OneshotSender<PendingDelivery<Response>>> taken;
  {
    auto& map = once_cell_receive_response<Response>();
    const std::lock_guard guard(map.lock);
    if (const auto found = map.slots.find(context_id); found != map.slots.end()) {
      if (found->second.answering_type != web_socket_basic::TraitWebSocketClientDevice::get_device_type_number(sender)) {
        return std::unexpected(pending_detail::sender_type_error(context_id, found->second.answering_type, sender));
      }
      taken.emplace(std::move(found->second.sender));
      map.slots.erase(found);
    }
  }
  auto slot = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      std::move(taken), [&] { return pending_detail::missing_slot_position(context_id); });
  if (!slot) return std::unexpected(std::move(slot.error()));
  auto sent = std::move(*slot).send(PendingDelivery<Response>(std::move(response)));
  if (!sent) return std::unexpected(pending_detail::send_error(context_id, *sent.error()));
  return {};
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector
