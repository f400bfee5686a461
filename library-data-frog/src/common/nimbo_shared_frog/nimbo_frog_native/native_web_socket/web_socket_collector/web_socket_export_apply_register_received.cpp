/*
 * Runs the collector as a client of a hub in the same process. The first call of the once function
 * creates a port bridge, spawns the hub's server on it and then the client that connects to it.
 * Each packet is dispatched by the member it carries: served requests go to their registered
 * handler and are replied to, answers are handed on by context id, and the rest is dropped and
 * counted. If the launch parameter selects the single scheduler, packets first pass through a
 * queue whose loop gives each one its own task and waits only for that task's signal, so they
 * start in order but may finish out of order.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export_apply_register_received.hpp"

#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/future_adapters.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/unbounded_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/business_client_between_them.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_collector_closure_center.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_native.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using crossed_shared_zoviviroz::crossed_system_run_time::OneshotSender;
using crossed_shared_zoviviroz::crossed_system_run_time::on_own_strand;
using crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop;
using crossed_shared_zoviviroz::crossed_system_run_time::recv_error_text;
using crossed_shared_zoviviroz::crossed_system_run_time::UnboundedReceiver;
using crossed_shared_zoviviroz::crossed_system_run_time::UnboundedSender;
using web_socket_basic::DataStreamPacketClientSide;
using web_socket_basic::PacketDebugText;
using web_socket_basic::TraitWebSocketClientDevice;
using web_socket_basic::WebSocketPortBridge;
using web_socket_basic::WebSocketPortBridgeArc;

// The signal a packet task gives before it processes its packet.
struct PacketStarted {};

std::string meta_debug_text(const web_socket_basic::DataStreamPacketMeta& meta) {
  // Doubled braces are fmt's escape for single ones in the output.
  return fmt::format("DataStreamPacketMeta {{ context_id: \"{}\", self_device_id: {}, remote_server: {} }}", meta.context_id,
                     TraitWebSocketClientDevice::debug_text(meta.self_device_id),
                     PacketDebugText::short_text(meta.remote_server));
}

// Needs a packet whose content message is set, since the text is made from the message itself.
std::string packet_debug_text(const DataStreamPacketClientSide& packet) {
  return fmt::format("{}, content: {}", meta_debug_text(packet.meta), PacketDebugText::short_text(*packet.packet_content_message));
}

// Reflection finds the member that is set, so a member added to the oneof needs no change here.
// The result is null when none is set, so callers have to rule that case out first.
const google::protobuf::FieldDescriptor* carried_member(const CommandDataToTarget& command) {
  const auto* oneof = CommandDataToTarget::descriptor()->FindOneofByName("to_target_data");
  return command.GetReflection()->GetOneofFieldDescriptor(command, oneof);
}

// The debug text of whichever member the command carries.
std::string member_debug_text(const CommandDataToTarget& command) {
  return PacketDebugText::short_text(command.GetReflection()->GetMessage(command, carried_member(command)));
}

// A packet the collector does not take is dropped and counted under a text without its content,
// its first of a window written whole: any page can send them at any rate.
CrateVoid drop_refused(std::string_view counted, const CrateError& refused) {
  // The caller gets success because the refusal is already recorded here; an error would pass the
  // same refusal on a second time.
  web_socket_server::log_peer_failure_limited(counted, refused.to_string());
  return CrateVoid{};
}

// Wraps a result that is already known, for closures that must return an awaitable but have
// nothing to wait for. Taken by value, the result lives in the coroutine frame until it is
// awaited.
asio::awaitable<CrateVoid> ready(CrateVoid result) { co_return result; }

// Serves the request by its handler and answers the requester alone; a failed handler sends nothing.
template <typename Request>
asio::awaitable<CrateVoid> serve_and_reply(std::uint64_t handle, DataStreamPacketClientSide packet) {
  using Response = typename ServedRequest<Request>::Response;
  // The packet itself is kept, because its meta is needed after the handler has returned.
  auto serving = WebSocketCollectorClosureCenter::serve_request<Request>(TargetMember<Request>::get(*packet.packet_content_message));
  auto served = co_await std::move(serving);
  if (!served) co_return std::unexpected(std::move(served.error()));
  // The meta tells the client which request this response belongs to; the client is obtained from
  // the handle for each reply, so none is stored between packets.
  BusinessClientBetweenThem::zizud_tencent_face_client(handle).receive_request_and_reply_response(
      packet.meta, TargetMember<Response>::wrap(std::move(*served)));
  co_return CrateVoid{};
}

// A plain function and not a coroutine: handing over an answer involves no waiting, which is what
// allows packet_task to do it before its signal.
template <typename Response>
CrateVoid deliver_answer(const DataStreamPacketClientSide& packet) {
  return receive_response<Response>(packet.meta.context_id, TargetMember<Response>::get(*packet.packet_content_message),
                                    packet.meta.self_device_id);
}

// Takes the packet by value so that it stays alive in the coroutine frame while a handler is being
// awaited.
asio::awaitable<CrateVoid> process_packet(std::uint64_t handle, DataStreamPacketClientSide packet) {
  NATIVE_LOG_TRACE("zizud face client receive: message meta: {}", packet_debug_text(packet));
  // Refers into the packet, so a case that moves the packet away must not use `command`
  // afterwards.
  const CommandDataToTarget& command = *packet.packet_content_message;
  switch (command.to_target_data_case()) {
    // A kind served in this way needs its ServedRequest specialization, which names the response
    // type and the registry slot.
    case CommandDataToTarget::kToZizudRequestData:
      co_return co_await serve_and_reply<CommandToZizudRequest>(handle, std::move(packet));
    case CommandDataToTarget::kToTencentLiveRequestData:
      co_return co_await serve_and_reply<CommandToTencentLiveRequest>(handle, std::move(packet));
    case CommandDataToTarget::kToFaceNativeRequestData:
      co_return co_await serve_and_reply<CommandToFaceNativeRequest>(handle, std::move(packet));
    case CommandDataToTarget::kToFaceByteNativeRequestData:
      co_return co_await serve_and_reply<CommandToFaceByteNativeRequest>(handle, std::move(packet));
    // The four answer kinds from here on must match the list in is_answer. One missing there would
    // be delivered after the signal and could then be overtaken by a later answer.
    case CommandDataToTarget::kToRenderResponseData:
      co_return deliver_answer<CommandToRenderResponse>(packet);
    case CommandDataToTarget::kToFaceRenderResponseData:
      co_return deliver_answer<CommandToFaceRenderResponse>(packet);
    case CommandDataToTarget::kToServerResponseData:
      co_return deliver_answer<CommandToServerResponse>(packet);
    case CommandDataToTarget::kToTencentRenderResponseData:
      co_return deliver_answer<CommandToTencentRenderResponse>(packet);
    // A member that this build's schema does not know also ends here, since protobuf keeps it as
    // an unknown field and leaves the oneof unset.
    case CommandDataToTarget::TO_TARGET_DATA_NOT_SET: {
      // The optional is empty on purpose: unwrapping it produces the error text, with this place
      // in the code, for the record.
      auto member = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
          std::optional<CommandDataToTarget::ToTargetDataCase>{}, [] { return crate_zoviviroz::private_export::location_text(); });
      co_return drop_refused("receive: a command without a member", member.error());
    }
    default:
      // The unset case is handled above, so carried_member is not null. The counted text holds
      // just the field's name, so packets of one kind share a count whatever their contents; the
      // full text goes in the second argument.
      co_return drop_refused(fmt::format("receive: {} is not accepted", carried_member(command)->name()),
                             CrateError::located("receive: " + member_debug_text(command)));
  }
}

// Whether the packet answers a request of this process: handing it to the waiting request never waits.
bool is_answer(const DataStreamPacketClientSide& packet) {
  // A packet without content is no answer and is processed after the signal like a request.
  if (!packet.packet_content_message) return false;
  switch (packet.packet_content_message->to_target_data_case()) {
    case CommandDataToTarget::kToRenderResponseData:
    case CommandDataToTarget::kToFaceRenderResponseData:
    case CommandDataToTarget::kToServerResponseData:
    case CommandDataToTarget::kToTencentRenderResponseData:
      return true;
    default:
      return false;
  }
}

// The packet task: the observer and the signal first, so that the scheduler takes the next packet
// while this one is processed. An answer is processed before the signal: it never waits, and two
// answers to one request are then taken in the order they came.
asio::awaitable<CrateVoid> packet_task(DataStreamPacketClientSide packet, OneshotSender<PacketStarted> started,
                                       ReceiveClosure processing, PacketStartObserver observer) {
  // The scheduler starts no further task before the signal, so observer calls follow the queue
  // order and do not overlap.
  if (observer) observer(packet);
  // Holds the result of an answer and also marks that the packet has already been moved away and
  // must not be processed again.
  std::optional<CrateVoid> answered;
  if (is_answer(packet)) {
    auto processed = processing(std::move(packet));
    answered = co_await std::move(processed);
  }
  // If the signal cannot be given, a request is not processed at all, and for an answer this error
  // takes the place of its result.
  if (!std::move(started).send(PacketStarted{})) co_return located_error("finished_tx send error: PacketStarted");
  if (answered) co_return std::move(*answered);
  // The scheduler is free from here on, so several packets can be in this stage at once and a slow
  // handler does not hold up the queue.
  auto processed = processing(std::move(packet));
  co_return co_await std::move(processed);
}

void log_spawn_failure(const CrateError& error) {
  BaseLogBuilder::log_message_for_error(error.to_string());
  NATIVE_LOG_ERROR("spawn future error: {}", error.to_string());
}

// The next queued packet, or nothing once the queue is closed or the process is asked to stop.
asio::awaitable<std::optional<DataStreamPacketClientSide>> next_packet(UnboundedReceiver<DataStreamPacketClientSide>& queue) {
  // The receive borrows the caller's queue, which is valid because run_scheduler owns it and
  // awaits this coroutine at once.
  auto receive = queue.recv();
  auto stop = ProcessStop::wait();
  auto race = on_own_strand(std::move(receive) || std::move(stop));
  auto first = co_await std::move(race);
  // Index 1 is the stop. Packets still queued at that moment are not taken any more.
  if (first.index() == 1) co_return std::nullopt;
  auto& received = std::get<0>(first);
  if (!received) co_return std::nullopt;
  co_return std::move(*received);
}

// Example: a request with a slow handler is followed by an answer. The request's task signals and
// goes on into its handler; the loop then starts the answer's task, which delivers the answer and
// signals, so the answer is done while the request is still being served.
asio::awaitable<CrateVoid> run_scheduler(UnboundedReceiver<DataStreamPacketClientSide> queue, ReceiveClosure processing,
                                         PacketStartObserver observer) {
  while (true) {
    auto next = next_packet(queue);
    auto packet = co_await std::move(next);
    if (!packet) co_return CrateVoid{};
    // Each packet gets a channel of its own, so a signal cannot be mistaken for that of another
    // packet.
    auto [started_sender, started_receiver] = crossed_shared_zoviviroz::crossed_system_run_time::oneshot_channel<PacketStarted>();
    // The packet and the sender are moved in, but `processing` and `observer` are copied because
    // the next round needs them again.
    auto task = packet_task(std::move(*packet), std::move(started_sender), processing, observer);
    if (auto spawned = ConstRunTimeNative::spawn_future_result(std::move(task)); !spawned) {
      log_spawn_failure(spawned.error());
    }
    auto signal = started_receiver.recv();
    // A missing signal is logged and does not end the loop, so one failed packet task does not
    // stop the packets after it.
    if (auto signalled = co_await std::move(signal); !signalled) {
      NATIVE_LOG_ERROR("finished_rx error: {}", recv_error_text(signalled.error()));
    }
  }
}

// With the scheduler in use, the client calls this closure in place of the processing one. Its
// success means queued, not processed; errors of the processing surface in the packet's own task.
ReceiveClosure make_queueing_closure(UnboundedSender<DataStreamPacketClientSide> sender) {
  return ReceiveClosure([sender = std::move(sender)](DataStreamPacketClientSide packet) {
    auto pushed = sender.send(std::move(packet));
    if (pushed) return ready(CrateVoid{});
    // A refused send gives the packet back as its error, which is why its text can still be
    // written although it was moved in.
    return ready(located_error("packet send error: " + packet_debug_text(pushed.error())));
  });
}

// An asio awaitable starts suspended, so no connection is attempted before the task is spawned;
// until then the closure and the handle wait in the coroutine frame.
asio::awaitable<CrateVoid> client_start_task(ReceiveClosure closure, std::uint64_t handle) {
  const auto launcher = web_socket_client::web_socket_client_connecting(
      ProtoClientInfo::ZizudTencentLiveFaceCollector,
      web_socket_client::from_remote_type_dynamic(ProtoRemoteInfo::ProcessBinaryRouter, handle));
  co_return launcher.append_process_closure_connected(std::move(closure));
}

// Spawns the task; a failure is written to the log file and standard output at once.
CrateVoid spawn_start_step(asio::awaitable<CrateVoid> task) {
  auto spawned = ConstRunTimeNative::spawn_future_result(std::move(task));
  if (!spawned) BaseLogBuilder::log_message_for_error(spawned.error().to_string());
  return spawned;
}

// The order matters: the server is spawned first, then the scheduler, and the client last, so the
// receiving side exists before packets can arrive. The first step that fails ends the sequence and
// leaves earlier tasks running. Success means that the tasks were spawned, not that the hub is
// bound or the client connected.
CrateVoid start_collector(std::uint64_t handle) {
  auto bridge = WebSocketPortBridgeArc::from_dynamic_pointer(handle);
  if (!bridge) return std::unexpected(std::move(bridge.error()));
  NATIVE_LOG_DEBUG("web_socket_zizud_client_once_inner bind_loop_closure");
  if (auto bound = spawn_start_step(web_socket_server::ServerWebSocket::bind_task(std::move(*bridge))); !bound) return bound;
  ReceiveClosure closure = generate_process_closure(handle);
  using nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra;
  // In this mode the dispatching closure moves into the scheduler and the queueing one takes its
  // place, so the client start below is the same for both modes.
  if (ServiceParameterRequestExtra::once_cell_zizud_input_parameter_default()->scheduler_config().using_single_scheduler()) {
    auto scheduler = CollectorPacketScheduler::with_processing(std::move(closure));
    if (auto scheduled = spawn_start_step(std::move(scheduler.scheduler_task)); !scheduled) return scheduled;
    closure = std::move(scheduler.queueing_closure);
  }
  return spawn_start_step(client_start_task(std::move(closure), handle));
}

std::uint64_t web_socket_collector_client_once_inner() {
  const auto handle = WebSocketPortBridgeArc::create_dynamic_pointer(WebSocketPortBridge::from_port(web_socket_basic::hub_first_port));
  // A failed start is only logged and the handle is returned all the same. The caller's static
  // then keeps it, so the start is not tried again in this process.
  if (auto started = start_collector(handle); !started) NATIVE_LOG_ERROR("{}", started.error().to_string());
  return handle;
}

}  // namespace

std::uint64_t web_socket_collector_client_once() {
  // C++ runs the initializer of a local static once even when several threads arrive together: the
  // others wait and then read the same handle. Nothing in the start may call this function on the
  // same thread, as re-entering the initialization is undefined.
  static const std::uint64_t handle = web_socket_collector_client_once_inner();
  return handle;
}

// Captures only the handle, so copies of the closure are cheap, as the scheduler's copy for each
// packet needs.
ReceiveClosure generate_process_closure(std::uint64_t handle) {
  return ReceiveClosure([handle](DataStreamPacketClientSide packet) { return process_packet(handle, std::move(packet)); });
}

// Joins both halves through one channel: the closure owns the sender, the task the receiver.
// Nothing runs yet; the caller has to spawn scheduler_task, and until then packets only gather in
// the queue.
CollectorPacketScheduler CollectorPacketScheduler::with_processing(ReceiveClosure processing, PacketStartObserver observer) {
  auto [sender, receiver] = crossed_shared_zoviviroz::crossed_system_run_time::unbounded_channel<DataStreamPacketClientSide>();
  return CollectorPacketScheduler{make_queueing_closure(std::move(sender)),
                                  run_scheduler(std::move(receiver), std::move(processing), std::move(observer))};
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector
