/*
 * Turns plain C calls into work of the collector: arguments are checked, protobuf bytes are
 * decoded, the closure center registers or sends, and a failure on that path becomes -1.
 * Registrations and blocking requests hold the calling thread until they are done, while spawned
 * requests return as soon as their task is started. A successful registration also brings up the
 * process-wide client; the online request obtains the same client and polls the hub through it
 * before the service report is printed. The byte-vector functions at the end manage the handles in
 * which a request handler of the host returns its response.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/future_adapters.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/interface_method/proto_slice_decode.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/business_client_between_them.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_collector_closure_center.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export_apply_register_received.hpp"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle;
using crossed_shared_zoviviroz::crossed_system_pointer::PointerBox;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using crossed_shared_zoviviroz::crossed_system_run_time::on_own_strand;
using crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using nimbo_shared_frog::nimbo_frog_both::interface_method::proto_struct_from_slice_ptr;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponseExtra;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::PacketDebugText;
using nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress;
namespace collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
using collector::BusinessClientBetweenThem;
using collector::CommandToServerRequest;
using collector::WebSocketCollectorClosureCenter;
using web_socket::proto_client_info::ProtoClientInfo;

using ByteVector = std::vector<std::uint8_t>;

// Wait between two online attempts; it also keeps the loop from spinning when an attempt fails at
// once.
constexpr std::chrono::seconds online_retry_pause{1};

// 0, or -1 after the error's text at Error.
std::int32_t status_of(const CrateVoid& done) {
  // The error ends here: the C caller gets only the number, so the log record is where the cause
  // can be read.
  if (done) return 0;
  NATIVE_LOG_ERROR("{}", done.error().to_string());
  return -1;
}

template <typename Request>
CrateResult<Request> decode_request(const std::uint8_t* request, std::size_t length) {
  // Null with length 0 goes on to the decoder, because a protobuf message with no fields set
  // serializes to no bytes. Null with length 5, for example, is refused before the pointer can be
  // read.
  if (request == nullptr && length != 0) return located_error("decode_request error: null request with length " + std::to_string(length));
  return proto_struct_from_slice_ptr<Request>(request, length);
}

// Waits until the handler sits in its slot and starts the client only then, so the first packets
// of a fresh client find this handler and not the default of its kind.
template <typename Request>
std::int32_t register_handler(WebSocketRequestHandler handler) {
  // Refused before the registry is touched, so a handler registered earlier for this kind stays in
  // place.
  if (handler == nullptr) return status_of(located_error("register_to_self_request_received error: null request handler"));
  const std::int32_t status = status_of(ConstRunTimeNative::block_on_future(
      WebSocketCollectorClosureCenter::web_socket_collector_client_register_to_self_request_received<Request>(handler)));
  // The handle can be dropped because a function-local static keeps it; later registrations get
  // the same client and start nothing again. The returned status speaks of the registration alone.
  if (status == 0) (void)collector::web_socket_collector_client_once();
  return status;
}

// Decodes, sends, waits and delivers on the calling thread. The setter and the bytes are checked
// first, so no request leaves whose answer could not be handed over.
template <typename Request>
std::int32_t blocking_request(const std::uint8_t* request, std::size_t length, void* target, ProtoClosureSetter setter) {
  if (setter == nullptr) return status_of(located_error("launch_to_render_request error: null setter"));
  auto decoded = decode_request<Request>(request, length);
  if (!decoded) return status_of(std::unexpected(std::move(decoded.error())));
  auto answer = WebSocketCollectorClosureCenter::web_socket_collector_client_launch_sync_to_other_request(
      std::move(*decoded), ProtoClientInfo::VideoRenderWebpage);
  if (!answer) return status_of(std::unexpected(std::move(answer.error())));
  std::string bytes;
  // The partial variant does not check required fields, so an answer that lacks one is still
  // passed on.
  answer->SerializePartialToString(&bytes);
  // `bytes` dies when this function returns, so the setter has to copy what it wants to keep. Its
  // result is returned unchanged and without a log record, so the caller may see values other than
  // 0 and -1.
  return setter(target, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The request is decoded before the return, so the caller may release its bytes right after the
// call. `context` is different: it is handed to the callback later on a worker, so whatever it
// points to has to live until then.
template <typename Request>
std::int32_t spawned_request(const std::uint8_t* request, std::size_t length, void* context, WebSocketSpawnedCallback callback) {
  if (callback == nullptr) return status_of(located_error("spawned_launch_to_render_request error: null callback"));
  auto decoded = decode_request<Request>(request, length);
  if (!decoded) return status_of(std::unexpected(std::move(decoded.error())));
  // The spawn reports its own failure.
  const auto spawned = WebSocketCollectorClosureCenter::web_socket_collector_client_launch_spawned_to_other_request(
      std::move(*decoded), context, callback);
  return spawned ? 0 : -1;
}

// Whether the pause ran out before the process was asked to stop.
asio::awaitable<bool> online_retry_pause_unless_stopped() {
  auto pause = CrossedAsyncSleep::from_duration(online_retry_pause);
  auto stop = ProcessStop::wait();
  // The || operator completes with the first operand to finish and cancels the other. The index
  // follows the operand order: 0 is the pause, 1 the stop.
  auto race = on_own_strand(std::move(pause) || std::move(stop));
  auto first = co_await std::move(race);
  co_return first.index() == 0;
}

// The service report of the hub, printed on standard output whatever the logger does.
asio::awaitable<CrateVoid> print_service_report(web_socket::proto_remote_info::ProtoRemoteInfo hub) {
  // Both failure exits lie before the console line, so that line is printed whole or not at all.
  auto generating = ServiceParameterResponseExtra::generate_response(std::move(hub));
  auto report = co_await std::move(generating);
  if (!report) co_return std::unexpected(std::move(report.error()));
  NATIVE_LOG_INFO("{}", PacketDebugText::short_text(*report));
  auto text = TraitConvertProtoCompress::proto_to_compress_url_safe_string(*report);
  if (!text) co_return std::unexpected(std::move(text.error()));
  const std::string line = "service launched: " + ServiceParameterResponseExtra::include_content(*text);
  NATIVE_LOG_INFO("{}", line);
  BaseLogBuilder::log_message_to_console_kept(line);
  co_return CrateVoid{};
}

// Asks the hub for its online devices until an attempt succeeds, then prints the service report.
asio::awaitable<CrateVoid> online_then_report() {
  // Creates the client and its hub if no registration has done so yet; otherwise this only reads
  // the stored handle.
  const std::uint64_t handle = collector::web_socket_collector_client_once();
  const auto client = BusinessClientBetweenThem::zizud_tencent_face_client(handle);
  // There is no limit on attempts: only an answer or a stop of the process ends the loop. If two
  // attempts fail and the third is answered, the log holds two errors and the pauses add up to
  // about two seconds, besides the time the attempts take.
  while (true) {
    CommandToServerRequest request;
    // Calling the mutable accessor is enough to mark the empty submessage as present, and so to
    // say which request this is. The request is built anew in each round because sending moves it
    // away.
    request.mutable_s_online_10_request();
    auto asking = client.send_request_to_server(std::move(request));
    auto answer = co_await std::move(asking);
    if (answer) {
      NATIVE_LOG_INFO("online info:\n{}", PacketDebugText::short_text(*answer));
      break;
    }
    NATIVE_LOG_ERROR("{}", answer.error().to_string());
    auto pause = online_retry_pause_unless_stopped();
    // Makes a stop an error, so that the thread blocked in the export gets -1 instead of waiting
    // for a hub that may no longer answer.
    if (!co_await std::move(pause)) co_return located_error("online request error: the process is stopping");
  }
  // The answer is only logged: it shows that the hub responds, while the report is made from the
  // client's own remote info.
  auto reporting = print_service_report(client.remote_info);
  auto reported = co_await std::move(reporting);
  if (!reported) {
    co_return std::unexpected(
        crossed_shared_zoviviroz::crossed_error_system::CrateError::from_str("web_socket_export_22_launch_to_server_online_request error: ")
            .err(std::move(reported.error())));
  }
  co_return CrateVoid{};
}

}  // namespace

// The request type given to the template is what selects the slot, through ServedRequest; the
// exports below differ in nothing else.
std::int32_t web_socket_export_10_0_register_to_zizud_request_received(WebSocketRequestHandler handler) {
  return register_handler<collector::CommandToZizudRequest>(handler);
}

std::int32_t web_socket_export_10_1_register_to_tencent_live_request_received(WebSocketRequestHandler handler) {
  return register_handler<collector::CommandToTencentLiveRequest>(handler);
}

std::int32_t web_socket_export_11_0_register_to_u_face_native_request_received(WebSocketRequestHandler handler) {
  return register_handler<collector::CommandToFaceNativeRequest>(handler);
}

std::int32_t web_socket_export_11_1_register_to_b_face_native_request_received(WebSocketRequestHandler handler) {
  return register_handler<collector::CommandToFaceByteNativeRequest>(handler);
}

// The request type also fixes the response type, through RenderExchange: the setter gets the bytes
// of a CommandToRenderResponse here and of the matching response in the two functions below.
std::int32_t web_socket_export_20_0_launch_to_render_request(const std::uint8_t* request, std::size_t length, void* target,
                                                             ProtoClosureSetter setter) {
  return blocking_request<collector::CommandToRenderRequest>(request, length, target, setter);
}

std::int32_t web_socket_export_20_1_launch_to_tencent_render_request(const std::uint8_t* request, std::size_t length,
                                                                     void* target, ProtoClosureSetter setter) {
  return blocking_request<collector::CommandToTencentRenderRequest>(request, length, target, setter);
}

std::int32_t web_socket_export_20_2_launch_to_face_render_request(const std::uint8_t* request, std::size_t length, void* target,
                                                                  ProtoClosureSetter setter) {
  return blocking_request<collector::CommandToFaceRenderRequest>(request, length, target, setter);
}

// Blocks for as long as the hub stays silent, so it should not be called on a thread that has to
// remain responsive.
std::int32_t web_socket_export_22_launch_to_server_online_request() {
  return status_of(ConstRunTimeNative::block_on_future(online_then_report()));
}

std::int32_t web_socket_export_23_0_spawned_launch_to_render_request(const std::uint8_t* request, std::size_t length,
                                                                     void* context, WebSocketSpawnedCallback callback) {
  return spawned_request<collector::CommandToRenderRequest>(request, length, context, callback);
}

std::int32_t web_socket_export_23_1_spawned_launch_to_tencent_render_request(const std::uint8_t* request, std::size_t length,
                                                                             void* context, WebSocketSpawnedCallback callback) {
  return spawned_request<collector::CommandToTencentRenderRequest>(request, length, context, callback);
}

std::int32_t web_socket_export_23_2_spawned_launch_to_face_render_request(const std::uint8_t* request, std::size_t length,
                                                                          void* context, WebSocketSpawnedCallback callback) {
  return spawned_request<collector::CommandToFaceRenderRequest>(request, length, context, callback);
}

// The caller owns the handle. It ends either in web_socket_export_32_vec_u8_free or in
// web_socket_export_33_vec_u8_into_vec, which frees it while taking the bytes; one of the two, not
// both.
void* web_socket_export_30_vec_u8_alloc() { return BoxHandle::into_handle(ByteVector{}); }

std::int32_t web_socket_export_31_vec_u8_set(void* handle, const std::uint8_t* data, std::size_t length) {
  if (data == nullptr && length != 0) return status_of(located_error("vec_u8_set error: null data with length " + std::to_string(length)));
  auto cell = BoxHandle::from_handle(handle);
  if (!cell) return status_of(std::unexpected(std::move(cell.error())));
  // The box does not show its type from outside, so the cast checks that it holds a ByteVector
  // before anything is written.
  auto vector = PointerBox::cast_box_raw_pointer_mut<ByteVector>(**cell);
  if (!vector) return status_of(std::unexpected(std::move(vector.error())));
  // Replaces and does not append: 3 bytes set after 10 leave 3. With null data only length 0 gets
  // here, and the empty range clears the vector. `data` must not point into this same vector, as
  // assign does not allow that.
  vector->get().assign(data, data + length);
  return 0;
}

// There is no status to return, so a handle that cannot be released shows only in the log; null
// returns early and leaves no record.
void web_socket_export_32_vec_u8_free(void* handle) {
  if (handle == nullptr) return;
  (void)status_of(BoxHandle::release_handle(handle));
}
