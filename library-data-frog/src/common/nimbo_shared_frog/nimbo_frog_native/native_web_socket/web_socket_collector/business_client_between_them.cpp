/*
 * Sends requests to other clients or to the hub itself and waits for the matching answers, and
 * also sends replies to requests received. Each operation looks up the shared launcher of its
 * (client type, hub) pair, so objects made with equal values use one send queue. A context id
 * links a request to its answer: the request side waits on it, and the reply side copies it from
 * the request. Nothing here starts a connection, so a queued packet leaves only once the pair's
 * connect loop has been started elsewhere and is up.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/business_client_between_them.hpp"

#include <algorithm>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/future_adapters.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector {
namespace {

using namespace asio::experimental::awaitable_operators;
using crossed_shared_zoviviroz::crossed_system_run_time::on_own_strand;
using crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedTimeString;
using web_socket_basic::DataStreamPacketContentToClientOnce;
using web_socket_basic::DataStreamPacketContentToServerQuery;
using web_socket_basic::SharedCommand;
using web_socket_basic::TraitDataStreamPacket;
using web_socket_client::from_remote_type_dynamic;
using web_socket_client::from_remote_type_static;
using web_socket_client::web_socket_client_connecting;

constexpr std::string_view request_error_prefix = "send_request_to error: ";
constexpr std::string_view server_request_error_prefix = "send_request_to_server error: ";

// Longer limits are cut here (about 31,700 years), where whole seconds still fit every clock.
constexpr std::uint64_t longest_limit_seconds = 1'000'000'000'000ULL;

BusinessClientBetweenThem on_hub(ProtoRemoteInfo hub, ProtoClientType type) { return BusinessClientBetweenThem{std::move(hub), type}; }

}  // namespace

BusinessClientBetweenThem BusinessClientBetweenThem::zizud_tencent_face_client(std::uint64_t handle) {
  return on_hub(from_remote_type_dynamic(ProtoRemoteInfo::ProcessBinaryRouter, handle),
                ProtoClientInfo::ZizudTencentLiveFaceCollector);
}

BusinessClientBetweenThem BusinessClientBetweenThem::render_client(std::uint32_t port) {
  return on_hub(from_remote_type_static(ProtoRemoteInfo::ProcessBinaryRouter, port), ProtoClientInfo::VideoRenderWebpage);
}

// With the same port, this client and the render client name the same hub but differ in client
// type, so the launcher table holds two pairs with a queue each.
BusinessClientBetweenThem BusinessClientBetweenThem::electron_client(std::uint32_t port) {
  return on_hub(from_remote_type_static(ProtoRemoteInfo::ProcessBinaryRouter, port), ProtoClientInfo::ElectronBrowserExt);
}

void BusinessClientBetweenThem::receive_request_and_reply_response(const DataStreamPacketMeta& request_meta,
                                                                   CommandDataToTarget response) const {
  const auto launcher = web_socket_client_connecting(client_type, remote_info);
  // The reply keeps the request's context id, by which the requester finds it, but carries this
  // client's own identity as its sender.
  DataStreamPacketMeta meta{request_meta.context_id, launcher.identity(), launcher.hub()};
  // Addressed to the one device that sent the request, not to every client of its type. The method
  // returns once the reply is queued and does not learn whether it was delivered.
  DataStreamPacketContentToClientOnce content{request_meta.self_device_id, SharedCommand(std::move(response))};
  launcher.launch_packet(TraitDataStreamPacket::from_meta_content(std::move(meta), std::move(content)));
}

// The body starts only when the result is awaited and reads this object's members then, so the
// object must still exist at that moment. The context id and the request are taken by value and
// live in the coroutine's own frame.
template <typename Response>
asio::awaitable<CrateResult<Response>> BusinessClientBetweenThem::send_request_with_context(std::string context_id,
                                                                                           ProtoClientType target,
                                                                                           CommandDataToTarget request,
                                                                                           std::chrono::seconds limit) const {
  const auto launcher = web_socket_client_connecting(client_type, remote_info);
  // The wait is set up and tied to the pair's connection state before the request is queued. In
  // the other order, a quick answer or the end of the connection could come while nothing is
  // waiting for it.
  PendingResponse<Response> pending(context_id, target);
  if (auto enlisted = pending.end_with_connection(launcher.connection_state(), request_error_prefix); !enlisted) {
    co_return std::unexpected(std::move(enlisted.error()));
  }
  // The callback returns the serial its packet got in the send queue. It moves the request out, so
  // it can be run only once.
  pending.queue_request([&] {
    return launcher.client_send_generic_packet_into_queue_with_target_type(context_id, target, SharedCommand(std::move(request)));
  });
  auto answer = pending.wait_within(limit, request_error_prefix);
  co_return co_await std::move(answer);
}

asio::awaitable<CrateResult<CommandToServerResponse>> BusinessClientBetweenThem::send_request_to_server(
    CommandToServerRequest request) const {
  const auto launcher = web_socket_client_connecting(client_type, remote_info);
  const std::string context_id = fresh_context_id();
  // The hub answers with the query's own header, so the answer names this client as its sender.
  PendingResponse<CommandToServerResponse> pending(context_id, client_type);
  if (auto enlisted = pending.end_with_connection(launcher.connection_state(), server_request_error_prefix); !enlisted) {
    co_return std::unexpected(std::move(enlisted.error()));
  }
  DataStreamPacketMeta meta{context_id, launcher.identity(), launcher.hub()};
  DataStreamPacketContentToServerQuery content{SharedCommand(TargetMember<CommandToServerRequest>::wrap(std::move(request)))};
  // As above, the callback may run only once, since it moves both the header and the content into
  // the packet.
  pending.queue_request([&] { return launcher.launch_packet(TraitDataStreamPacket::from_meta_content(std::move(meta), std::move(content))); });
  // A hub that ends at the stop request never answers: the wait ends with it.
  auto answer = pending.wait_within(hub_answer_time_limit, server_request_error_prefix);
  auto stop = ProcessStop::wait();
  // The first wait to finish decides the result and the other is cancelled. A failed or timed-out
  // answer comes back as a value, not as an exception, so it also ends the race.
  auto race = on_own_strand(std::move(answer) || std::move(stop));
  auto first = co_await std::move(race);
  // Index 0 is the answer wait, whether it brought a response or an error. Index 1 means that the
  // stop request came first, and the caller gets an error under the same prefix.
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return std::unexpected(pending_detail::wait_error(server_request_error_prefix, "the process is stopping"));
}

std::string BusinessClientBetweenThem::fresh_context_id() { return CrossedTimeString::time_stamp_with_random_string(); }

std::chrono::seconds BusinessClientBetweenThem::request_time_limit() {
  using nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra;
  const std::uint64_t seconds = ServiceParameterRequestExtra::once_cell_zizud_input_parameter_default()->scheduler_config().time_sec_blocking();
  // The cut comes before the cast, so the signed value can't turn negative. A configured 30 stays
  // 30 seconds, while the largest 64-bit value becomes 1,000,000,000,000 seconds where the cast
  // alone would give -1.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, longest_limit_seconds)));
}

// The body of send_request_with_context is in this source file, so other source files can link
// only against the response types instantiated below. A new response type needs a line of its own
// here.
#define NIMBO_SEND_REQUEST_INSTANCE(Response)                                                                   \
  template asio::awaitable<CrateResult<Response>> BusinessClientBetweenThem::send_request_with_context<Response>( \
      std::string, ProtoClientType, CommandDataToTarget, std::chrono::seconds) const;

NIMBO_SEND_REQUEST_INSTANCE(command::to_render::command_to_render::CommandToRenderResponse)
NIMBO_SEND_REQUEST_INSTANCE(command::to_tencent_render::command_to_tencent_render::CommandToTencentRenderResponse)
NIMBO_SEND_REQUEST_INSTANCE(command::to_face_render::command_to_face_render::CommandToFaceRenderResponse)
NIMBO_SEND_REQUEST_INSTANCE(command::to_zizud::command_to_zizud::CommandToZizudResponse)
NIMBO_SEND_REQUEST_INSTANCE(command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveResponse)
NIMBO_SEND_REQUEST_INSTANCE(command::to_face_native::command_to_face_native::CommandToFaceNativeResponse)
NIMBO_SEND_REQUEST_INSTANCE(command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeResponse)
NIMBO_SEND_REQUEST_INSTANCE(command::to_electron_browser::command_to_electron_browser::CommandToElectronBrowserResponse)

#undef NIMBO_SEND_REQUEST_INSTANCE

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector
