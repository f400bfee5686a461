#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/async_rw_lock.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export.hpp"
#include "proto_google_nimbo/command/to_face_byte_native/command_to_face_byte_native.pb.h"
#include "proto_google_nimbo/command/to_face_native/command_to_face_native.pb.h"
#include "proto_google_nimbo/command/to_face_render/command_to_face_render.pb.h"
#include "proto_google_nimbo/command/to_render/command_to_render.pb.h"
#include "proto_google_nimbo/command/to_tencent_live/command_to_tencent_live.pb.h"
#include "proto_google_nimbo/command/to_tencent_render/command_to_tencent_render.pb.h"
#include "proto_google_nimbo/command/to_zizud/command_to_zizud.pb.h"
#include "proto_google_nimbo/web_socket/proto_client_info.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector {

namespace asio = boost::asio;
using command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeRequest;
using command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeResponse;
using command::to_face_native::command_to_face_native::CommandToFaceNativeRequest;
using command::to_face_native::command_to_face_native::CommandToFaceNativeResponse;
using command::to_face_render::command_to_face_render::CommandToFaceRenderRequest;
using command::to_face_render::command_to_face_render::CommandToFaceRenderResponse;
using command::to_render::command_to_render::CommandToRenderRequest;
using command::to_render::command_to_render::CommandToRenderResponse;
using command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveRequest;
using command::to_tencent_live::command_to_tencent_live::CommandToTencentLiveResponse;
using command::to_tencent_render::command_to_tencent_render::CommandToTencentRenderRequest;
using command::to_tencent_render::command_to_tencent_render::CommandToTencentRenderResponse;
using command::to_zizud::command_to_zizud::CommandToZizudRequest;
using command::to_zizud::command_to_zizud::CommandToZizudResponse;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using ProtoClientType = web_socket::proto_client_info::ProtoClientInfo_ProtoClientType;

// A request handler of the collector: the decoded request in, the decoded response or a failure
// out. Called synchronously, possibly from several threads at once.
template <typename Request, typename Response>
using RequestHandler = std::shared_ptr<const std::function<CrateResult<Response>(const Request&)>>;

template <typename Request>
struct ServedRequest;
template <typename Request>
struct RenderExchange;

// The collector's handlers of the four plugin-bound request kinds, and the collector's requests
// to the render page. Each slot starts with a default that refuses with "... not set".
struct WebSocketCollectorClosureCenter {
  RequestHandler<CommandToZizudRequest, CommandToZizudResponse> c_extern_closure_receive_to_zizud_request;
  RequestHandler<CommandToTencentLiveRequest, CommandToTencentLiveResponse> c_extern_closure_receive_to_tencent_live_request;
  RequestHandler<CommandToFaceNativeRequest, CommandToFaceNativeResponse> c_extern_closure_receive_to_u_face_native_request;
  RequestHandler<CommandToFaceByteNativeRequest, CommandToFaceByteNativeResponse>
      c_extern_closure_receive_to_b_face_native_request;

  // The four defaults.
  static WebSocketCollectorClosureCenter inner_default();

  // The process's registry behind its fair lock: a waiting registration holds back later
  // handler calls. Made with the defaults on first use; never destroyed.
  static std::shared_ptr<crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock<WebSocketCollectorClosureCenter>>
  once_cell_collector_client();

  // Calls the handler of the request's kind under the registry's read lock, on this thread.
  // A handler must never register a handler: it would wait for its own read lock.
  template <typename Request>
  static asio::awaitable<CrateResult<typename ServedRequest<Request>::Response>> serve_request(Request request);

  // Puts a handler that calls `host` into the kind's slot (write lock), then logs the registration.
  template <typename Request>
  static asio::awaitable<CrateVoid> web_socket_collector_client_register_to_self_request_received(WebSocketRequestHandler host);

  // The collector's request to every client of `target` under a fresh context id, answered within
  // the launch parameter's time_sec_blocking. Every failure reads
  // "zizud_face_client_launch_to_render_request time out error: " and the request's debug text.
  template <typename Request>
  static asio::awaitable<CrateResult<typename RenderExchange<Request>::Response>>
  web_socket_collector_client_launch_to_other_request(Request request, ProtoClientType target);

  // The same on the calling thread, through the runtime's blocking bridge (which lends a
  // worker's place to a stand-in thread when it is called on a worker).
  template <typename Request>
  static CrateResult<typename RenderExchange<Request>::Response> web_socket_collector_client_launch_sync_to_other_request(
      Request request, ProtoClientType target);

  // The same as a recorded task of its own: the answer's bytes go to `callback` on a worker. A
  // failure is never told to the callback; it is logged with the request's context id. Fails
  // only when the task cannot be started.
  template <typename Request>
  static CrateVoid web_socket_collector_client_launch_spawned_to_other_request(Request request, void* context,
                                                                               WebSocketSpawnedCallback callback);
};

// The request kinds the collector serves: the response, the registry slot and the default's texts.
#define NIMBO_SERVED_REQUEST(Request, ResponseT, slot_member, default_log_text)                           \
  template <>                                                                                           \
  struct ServedRequest<Request> {                                                                       \
    using Response = ResponseT;                                                                         \
    static constexpr auto slot = &WebSocketCollectorClosureCenter::slot_member;                         \
    static constexpr std::string_view default_text = default_log_text;                                  \
    static constexpr std::string_view not_set_text = #slot_member " not set";                           \
  };

NIMBO_SERVED_REQUEST(CommandToZizudRequest, CommandToZizudResponse, c_extern_closure_receive_to_zizud_request,
                     "default c_extern_closure_receive_to_zizud_request, request: ")
NIMBO_SERVED_REQUEST(CommandToTencentLiveRequest, CommandToTencentLiveResponse,
                     c_extern_closure_receive_to_tencent_live_request,
                     "default i_c_extern_closure_receive_to_tencent_live_request, request: ")
NIMBO_SERVED_REQUEST(CommandToFaceNativeRequest, CommandToFaceNativeResponse,
                     c_extern_closure_receive_to_u_face_native_request,
                     "default i_c_extern_closure_receive_to_u_face_native_request, request: ")
NIMBO_SERVED_REQUEST(CommandToFaceByteNativeRequest, CommandToFaceByteNativeResponse,
                     c_extern_closure_receive_to_b_face_native_request,
                     "default i_c_extern_closure_receive_to_b_face_native_request, request: ")

#undef NIMBO_SERVED_REQUEST

// The collector's requests to the render page and the answers they await.
template <>
struct RenderExchange<CommandToRenderRequest> {
  using Response = CommandToRenderResponse;
};
template <>
struct RenderExchange<CommandToTencentRenderRequest> {
  using Response = CommandToTencentRenderResponse;
};
template <>
struct RenderExchange<CommandToFaceRenderRequest> {
  using Response = CommandToFaceRenderResponse;
};

// The bytes of a byte-vector handle, which is freed. A handle of another type is refused
// ("cast_box_mut_ptr error") and left as it is; a null handle is refused too.
CrateResult<std::vector<std::uint8_t>> web_socket_export_33_vec_u8_into_vec(void* handle);

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector
