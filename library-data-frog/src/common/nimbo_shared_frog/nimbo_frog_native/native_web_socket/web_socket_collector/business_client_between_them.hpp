#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_packet_meta.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_web_socket_launcher.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/collector_target_member.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/pending_response_slot.hpp"
#include "proto_google_nimbo/command/to_server/command_to_server.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector {

using command::to_server::command_to_server::CommandToServerRequest;
using command::to_server::command_to_server::CommandToServerResponse;
using web_socket_basic::DataStreamPacketMeta;
using web_socket_basic::ProtoClientType;
using web_socket_basic::ProtoRemoteInfo;

// A party on a hub: the hub it reaches and the client type it is connected under. It answers
// requests that reach it, and sends requests whose answers come back through the waiting slots.
struct BusinessClientBetweenThem {
  ProtoRemoteInfo remote_info;
  ProtoClientType client_type = ProtoClientInfo::ZizudTencentLiveFaceCollector;

  // The service's collector on the hub behind the port bridge with this in-process handle.
  static BusinessClientBetweenThem zizud_tencent_face_client(std::uint64_t handle);
  // The render page and the browser shell on the hub at this port.
  static BusinessClientBetweenThem render_client(std::uint32_t port);
  static BusinessClientBetweenThem electron_client(std::uint32_t port);

  // Queues the response for the requesting device alone, under the request's context id and
  // this client's own identity; never waits for the frame to be written.
  void receive_request_and_reply_response(const DataStreamPacketMeta& request_meta, CommandDataToTarget response) const;

  // Sends the request to every online client of `target` under `context_id` (its slot is
  // registered before the packet is queued) and waits up to `limit` for the first answer of
  // that type. Failures: "send_request_to error: " and the cause (time-out, replaced slot).
  template <typename Response>
  asio::awaitable<CrateResult<Response>> send_request_with_context(std::string context_id, ProtoClientType target,
                                                                   CommandDataToTarget request,
                                                                   std::chrono::seconds limit) const;

  // The same under a fresh context id, within request_time_limit().
  template <typename Response>
  asio::awaitable<CrateResult<Response>> send_request_to(ProtoClientType target, CommandDataToTarget request) const {
    return send_request_with_context<Response>(fresh_context_id(), target, std::move(request), request_time_limit());
  }

  // The same for a typed request, put into its member of the routed command.
  template <typename Request, typename Response>
  asio::awaitable<CrateResult<Response>> send_request_with_convert_closure(ProtoClientType target, Request request) const {
    return send_request_to<Response>(target, TargetMember<Request>::wrap(std::move(request)));
  }

  // Asks the hub itself, within hub_answer_time_limit and until the process stop is requested;
  // the hub answers under this client's own identity. Failures: "send_request_to_server error: "
  // and the cause ("the process is stopping" at the stop request).
  asio::awaitable<CrateResult<CommandToServerResponse>> send_request_to_server(CommandToServerRequest request) const;

  // A new context id: the time with fraction, "-" and four random letters or digits.
  static std::string fresh_context_id();
  // How long a request waits for its answer: time_sec_blocking of the effective launch parameter.
  static std::chrono::seconds request_time_limit();
  // How long a query waits for the hub's own answer. It does not follow time_sec_blocking, which
  // bounds the waits for other clients: 0 there must not leave the hub's answer no time at all.
  static constexpr std::chrono::seconds hub_answer_time_limit{8};
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector
