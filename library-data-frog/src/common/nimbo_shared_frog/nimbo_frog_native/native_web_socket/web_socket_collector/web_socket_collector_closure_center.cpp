/*
 * Serves incoming requests through replaceable handlers and sends the collector's own requests to
 * other clients. serve_request reads one slot of a process-wide registry under a read lock and
 * calls the handler in it; until a host function is registered, that handler refuses the request.
 * Outgoing requests have an awaited, a blocking and a spawned form, and all three end in
 * launch_to_render, which waits for the answer under a context id. Requests reach the host as
 * serialized protobuf bytes, and its replies come back as byte-vector handles that are emptied
 * once.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_collector_closure_center.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/type_name.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/interface_method/proto_slice_decode.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/business_client_between_them.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export_apply_register_received.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle;
using crossed_shared_zoviviroz::crossed_system_pointer::PointerBox;
using crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock;
using crossed_shared_zoviviroz::crossed_system_run_time::RunTime;
using crossed_shared_zoviviroz::crossed_system_trait::full_type_name;
using crossed_shared_zoviviroz::crossed_system_trait::last_type_name;
using nimbo_frog_both::interface_method::proto_struct_from_slice_ptr;
using web_socket_basic::PacketDebugText;

using ByteVector = std::vector<std::uint8_t>;

// A handler is held by shared pointer, so reading or replacing a slot moves a pointer and not the
// function. The function is const, so a change of behaviour means a new handler in the slot, never
// an edit of one that may be running.
template <typename Request, typename Response>
RequestHandler<Request, Response> make_handler(std::function<CrateResult<Response>(const Request&)> function) {
  return std::make_shared<const std::function<CrateResult<Response>(const Request&)>>(std::move(function));
}

// Logs the request at Debug and refuses it: nothing reaches a plugin.
template <typename Request>
auto default_handler() {
  using Kind = ServedRequest<Request>;
  // The template arguments are spelled out because a lambda's type gives the compiler nothing to
  // deduce a std::function signature from.
  return make_handler<Request, typename Kind::Response>(
      [](const Request& request) -> CrateResult<typename Kind::Response> {
        NATIVE_LOG_DEBUG("{}{}", Kind::default_text, PacketDebugText::short_text(request));
        return located_error(Kind::not_set_text);
      });
}

// Serves a request through the host's function: the request's bytes go in, the handle it
// returns is taken back and its bytes decoded as the response.
template <typename Request>
auto host_function_handler(WebSocketRequestHandler host) {
  using Response = typename ServedRequest<Request>::Response;
  return make_handler<Request, Response>([host](const Request& request) -> CrateResult<Response> {
    NATIVE_LOG_DEBUG("collector: client receive: {}", PacketDebugText::short_text(request));
    auto handle = [&] {
      std::string bytes;
      request.SerializePartialToString(&bytes);
      // The host function may wait for anything, among it the render page's answers to its
      // plugin's own requests, which only this runtime delivers: a stand-in serves the runtime
      // in this worker's place until it returns.
      const auto stand_in = RunTime::of_this_thread() != nullptr ? RunTime::of_this_thread()->stand_in() : nullptr;
      return host(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }();
    // The bytes are moved out of the handle before decoding, so a reply that fails to decode has
    // still had its handle consumed. A null handle from the host ends here as an error.
    auto taken = web_socket_export_33_vec_u8_into_vec(handle);
    if (!taken) return std::unexpected(std::move(taken.error()));
    auto response = proto_struct_from_slice_ptr<Response>(taken->data(), taken->size());
    if (!response) {
      return located_error(full_type_name<Response>() + " decode error: " + response.error().to_string());
    }
    NATIVE_LOG_DEBUG("collector: client responding: {}", PacketDebugText::short_text(*response));
    return std::move(*response);
  });
}

// The collector's request under the given context id; every failure becomes the one time-out
// text with the request's debug text.
template <typename Request>
asio::awaitable<CrateResult<typename RenderExchange<Request>::Response>> launch_to_render(std::string context_id, Request request,
                                                                                          ProtoClientType target,
                                                                                          std::string request_text) {
  using Response = typename RenderExchange<Request>::Response;
  // The client is a local of this coroutine, so it outlives the awaited call made on it.
  const auto client = BusinessClientBetweenThem::zizud_tencent_face_client(web_socket_collector_client_once());
  auto sending = client.send_request_with_context<Response>(std::move(context_id), target, TargetMember<Request>::wrap(std::move(request)),
                                                            BusinessClientBetweenThem::request_time_limit());
  auto answer = co_await std::move(sending);
  // The cause in answer.error() is not passed on: a replaced slot or an ended connection reads the
  // same here as an elapsed limit.
  if (!answer) co_return located_error("zizud_face_client_launch_to_render_request time out error: " + request_text);
  co_return std::move(*answer);
}

// A spawned request: the answer's bytes go to the callback, which must take them (0) before they
// are freed; a failure names the request's context id.
template <typename Request>
asio::awaitable<CrateVoid> spawned_request_task(Request request, std::string request_text, void* context,
                                                WebSocketSpawnedCallback callback) {
  // The id is made here and not further down, so that the failure text below can name the same id
  // the request went out under.
  const std::string context_id = BusinessClientBetweenThem::fresh_context_id();
  // The spawned form is bound to the render page; the awaited and blocking forms let the caller
  // choose the target. request_text is copied because the status error below needs it again.
  auto sending = launch_to_render<Request>(context_id, std::move(request), ProtoClientInfo::VideoRenderWebpage, request_text);
  auto answer = co_await std::move(sending);
  if (!answer) {
    co_return std::unexpected(CrateError::located(fmt::format("spawned request error: context id: {}, ", context_id))
                                  .err(std::move(answer.error())));
  }
  std::string bytes;
  answer->SerializePartialToString(&bytes);
  // The bytes belong to this coroutine, so the callback must copy what it wants to keep. A failed
  // request has returned above, so in that case the callback is not called and context is left
  // untouched.
  const std::int32_t status = callback(context, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // A status of 3, for example, gives "closure process error: 3, " followed by the request text.
  if (status != 0) co_return located_error(fmt::format("closure process error: {}, {}", status, request_text));
  co_return CrateVoid{};
}

}  // namespace

// The initializers are positional and follow the order of the members. With a refusing handler in
// each of them, serve_request can call a slot before any host function has been registered.
WebSocketCollectorClosureCenter WebSocketCollectorClosureCenter::inner_default() {
  return WebSocketCollectorClosureCenter{
      default_handler<CommandToZizudRequest>(),
      default_handler<CommandToTencentLiveRequest>(),
      default_handler<CommandToFaceNativeRequest>(),
      default_handler<CommandToFaceByteNativeRequest>(),
  };
}

// The static is initialized once even when several threads make the first call together, and each
// caller gets its own shared pointer to the same registry.
std::shared_ptr<AsyncRwLock<WebSocketCollectorClosureCenter>> WebSocketCollectorClosureCenter::once_cell_collector_client() {
  // Never destroyed: handlers may run on worker threads while the process ends.
  static const auto* registry =
      new std::shared_ptr<AsyncRwLock<WebSocketCollectorClosureCenter>>(
          std::make_shared<AsyncRwLock<WebSocketCollectorClosureCenter>>(inner_default()));
  return *registry;
}

// The handler runs inside this coroutine and blocks its worker until it returns. The read guard
// lives to the end of the coroutine, so a registration waits for running handlers, and a host
// function must not wait for a registration to finish from inside its own call.
template <typename Request>
asio::awaitable<CrateResult<typename ServedRequest<Request>::Response>> WebSocketCollectorClosureCenter::serve_request(
    Request request) {
  auto registry = once_cell_collector_client();
  auto read = registry->read();
  auto guard = co_await std::move(read);
  if (!guard) co_return located_error("serve_request error: handler registry read cancelled");
  // The member pointer in ServedRequest picks the slot by request type, so no run-time look-up is
  // needed.
  const auto handler = (**guard).*ServedRequest<Request>::slot;
  co_return (*handler)(request);
}

// Puts a host function into the slot of its request type. Registering again for the same type
// replaces the earlier function, and the last registration wins.
template <typename Request>
asio::awaitable<CrateVoid> WebSocketCollectorClosureCenter::web_socket_collector_client_register_to_self_request_received(
    WebSocketRequestHandler host) {
  using Response = typename ServedRequest<Request>::Response;
  // Built before the lock is requested, to keep the exclusive section down to one swap. It is
  // declared outside the block because the swap leaves the replaced handler in it.
  auto handler = host_function_handler<Request>(host);
  {
    auto registry = once_cell_collector_client();
    auto write = registry->write();
    auto guard = co_await std::move(write);
    // When the write is cancelled the slot keeps its previous handler, and the new one is dropped.
    if (!guard) co_return located_error("register_to_self_request_received error: handler registry write cancelled");
    // The replaced handler is released after the lock.
    std::swap((**guard).*ServedRequest<Request>::slot, handler);
  }
  NATIVE_LOG_INFO("register call back: {}, {} success", last_type_name<Request>(), last_type_name<Response>());
  co_return CrateVoid{};
}

// This is a plain function that returns an awaitable: the debug text and the context id are made
// at the call, but the request leaves only once the result is awaited.
template <typename Request>
asio::awaitable<CrateResult<typename RenderExchange<Request>::Response>>
WebSocketCollectorClosureCenter::web_socket_collector_client_launch_to_other_request(Request request, ProtoClientType target) {
  // Taken in its own statement because the request is moved in the call below, and the evaluation
  // order of arguments is not fixed.
  std::string request_text = PacketDebugText::short_text(request);
  return launch_to_render<Request>(BusinessClientBetweenThem::fresh_context_id(), std::move(request), target,
                                   std::move(request_text));
}

// Holds the calling thread until the answer or a failure is in, which can take as long as
// request_time_limit().
template <typename Request>
CrateResult<typename RenderExchange<Request>::Response>
WebSocketCollectorClosureCenter::web_socket_collector_client_launch_sync_to_other_request(Request request, ProtoClientType target) {
  return ConstRunTimeNative::block_on_future(web_socket_collector_client_launch_to_other_request(std::move(request), target));
}

// The answer goes to the callback and not into the return value. The callback and its context must
// stay usable after this function has returned, until the request has finished.
template <typename Request>
CrateVoid WebSocketCollectorClosureCenter::web_socket_collector_client_launch_spawned_to_other_request(
    Request request, void* context, WebSocketSpawnedCallback callback) {
  std::string request_text = PacketDebugText::short_text(request);
  auto spawned = ConstRunTimeNative::spawn_future_result(
      spawned_request_task(std::move(request), std::move(request_text), context, callback));
  // The error is written to both logs and still returned, so the caller can react to it as well.
  if (!spawned) {
    crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::log_message_for_error(spawned.error().to_string());
    NATIVE_LOG_ERROR("{}", spawned.error().to_string());
  }
  return spawned;
}

// Empties a byte-vector handle in two steps: it checks the type on a shared view, then takes the
// handle over and moves the bytes out. A handle of another type is refused by the first step,
// before anything is taken from its owner.
CrateResult<ByteVector> web_socket_export_33_vec_u8_into_vec(void* handle) {
  if (handle == nullptr) return located_error("vec_u8_into_vec error: null byte-vector handle");
  {
    // The share goes before the take, which is refused while the cell is shared.
    auto cell = BoxHandle::from_handle(handle);
    if (!cell) return std::unexpected(std::move(cell.error()));
    if (auto checked = PointerBox::cast_box_raw_pointer_mut<ByteVector>(**cell); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  // Still fails when someone else holds a share of the cell; the bytes are then not moved out.
  auto taken = BoxHandle::take_handle(handle);
  if (!taken) return std::unexpected(std::move(taken.error()));
  // The cast result is used without a test because the same cell passed this cast above.
  return std::move(PointerBox::cast_box_raw_pointer_mut<ByteVector>(*taken)->get());
}

// The member templates are defined in this source file, so other translation units can link only
// against the instances listed from here on. A new served request type needs a row here, and a new
// type sent to a render page needs one in the second list.
#define NIMBO_SERVED_INSTANCES(Request)                                                                     \
  template asio::awaitable<CrateResult<ServedRequest<Request>::Response>>                                  \
  WebSocketCollectorClosureCenter::serve_request<Request>(Request);                                        \
  template asio::awaitable<CrateVoid>                                                                      \
  WebSocketCollectorClosureCenter::web_socket_collector_client_register_to_self_request_received<Request>( \
      WebSocketRequestHandler);

// These are the same four request types that inner_default fills with refusing handlers.
NIMBO_SERVED_INSTANCES(CommandToZizudRequest)
NIMBO_SERVED_INSTANCES(CommandToTencentLiveRequest)
NIMBO_SERVED_INSTANCES(CommandToFaceNativeRequest)
NIMBO_SERVED_INSTANCES(CommandToFaceByteNativeRequest)

#undef NIMBO_SERVED_INSTANCES

#define NIMBO_RENDER_INSTANCES(Request)                                                                        \
  template asio::awaitable<CrateResult<RenderExchange<Request>::Response>>                                    \
  WebSocketCollectorClosureCenter::web_socket_collector_client_launch_to_other_request<Request>(Request,       \
                                                                                                ProtoClientType); \
  template CrateResult<RenderExchange<Request>::Response>                                                     \
  WebSocketCollectorClosureCenter::web_socket_collector_client_launch_sync_to_other_request<Request>(Request,  \
                                                                                                     ProtoClientType); \
  template CrateVoid WebSocketCollectorClosureCenter::web_socket_collector_client_launch_spawned_to_other_request<Request>( \
      Request, void*, WebSocketSpawnedCallback);

NIMBO_RENDER_INSTANCES(CommandToRenderRequest)
NIMBO_RENDER_INSTANCES(CommandToTencentRenderRequest)
NIMBO_RENDER_INSTANCES(CommandToFaceRenderRequest)

#undef NIMBO_RENDER_INSTANCES

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector
