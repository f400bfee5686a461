#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_rw_lock.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/future_adapters.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_queue.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/stream_error_convertor.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using web_socket::proto_packet_data::ProtoPacketData;

// The receiving end of a packet queue, shared by every connection that may drain it; a write
// loop holds it in write mode from the wait for a packet until that packet is written, so one
// connection at a time drains the queue.
using SharedPacketReceiver =
    std::shared_ptr<crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock<std::shared_ptr<PacketQueue>>>;
SharedPacketReceiver shared_packet_receiver(std::shared_ptr<PacketQueue> queue);

// What the read loop does with each decoded packet, which it hands over on the heap; the next
// frame is read once it has finished.
using PacketReceiveHandler =
    crossed_shared_zoviviroz::crossed_system_run_time::SharedFutureClosure<std::shared_ptr<ProtoPacketData>, CrateVoid>;
// A receive handler for work that never waits: `handle` runs as the read loop hands the packet
// over, and its result is the handler's.
PacketReceiveHandler immediate_receive_handler(std::function<CrateVoid(std::shared_ptr<ProtoPacketData>)> handle);

// The close frame with which a pump ends its connection; none when the code is 0.
struct CloseReason {
  std::uint16_t code = 0;
  std::string text;

  // 1007 "bad packet: " and the error.
  static CloseReason bad_packet(const CrateError& error);
};

// What the read loop does with each data message, its payload still in the read buffer; the next
// frame is read once it has finished. A failure ends the pump, after the close frame it names.
// For a payload over 8 MiB the handler may take the read buffer (a taker is given), to keep the
// payload without copying it; the loop then reads on into a new one.
using MessageHandler = std::function<boost::asio::awaitable<CrateVoid>(StreamErrorConvertor&, WebSocketMessage::Kind,
                                                                       std::string_view, const PayloadTaker&, CloseReason&)>;
// What the first bytes of a binary message told the handler.
struct HeadLook {
  // It needs more of them before the rest (up to the head bound, or until the message is complete).
  bool more = false;
  // Room is held for the message: the rest must keep coming, a part at least this often, or the
  // connection is ended and the room let go.
  std::optional<std::chrono::milliseconds> body_limit;
  // The size the message says it has, if known: its read buffer is made that large at once.
  std::size_t message_bytes = 0;

  static HeadLook wanting_more() { return HeadLook{true, std::nullopt}; }
  static HeadLook enough() { return HeadLook{}; }
};
// A message still incomplete past this many bytes whose head its handler still wants more of is
// refused: its routing fields must come before its command.
inline constexpr std::size_t head_bytes_bound = std::size_t{1} << 20;
// The refusal of a message whose sender and destination do not come before its command: the
// close frame it names, and the error.
CrateError routing_fields_refusal(CloseReason& reason);
// What the read loop does with the first bytes of a binary message that has more to come, before
// it reads the rest: asked again with more of them while it wants more; while it waits, the rest
// stays with the peer. A failure ends the pump, after the close frame it names.
using HeadHandler =
    std::function<boost::asio::awaitable<CrateResult<HeadLook>>(StreamErrorConvertor&, std::string_view, CloseReason&)>;
struct FrameHandler {
  MessageHandler message;
  // None: messages are read whole.
  HeadHandler head;
  // The message whose head the handler saw is given up (its body stopped coming): what the head
  // took is let go.
  std::function<void()> give_up;
};

// A signal that ends a pump early with the error it carries (a newer connection of the same
// identity, say). A sender dropped unsent ends nothing.
using PumpEndSignal = crossed_shared_zoviviroz::crossed_system_run_time::OneshotReceiver<CrateError>;

// The pump of one WebSocket connection, on the hub and in its clients: a write loop that sends the
// queued packets as binary frames and a read loop that decodes the peer's frames, raced; the first
// to end ends the pump. Every pump also ends, with success, when the process is asked to stop.
class DataStreamSocket {
 public:
  explicit DataStreamSocket(WebSocketStream stream) : m_stream(std::move(stream)) {}

  // The hub's pump: every packet must name the connection's identity as its sender, and is then
  // routed by the hub before the next frame is read; while an online target has no room for it,
  // the rest of the message waits with the peer.
  static boost::asio::awaitable<CrateVoid> connect_stream_socket_server(DataStreamSocket socket, SharedPacketReceiver receiver,
                                                                         ProtoClientInfo identity,
                                                                         std::optional<PumpEndSignal> end = std::nullopt);
  // The shared pump. A packet stays in the queue until its write has completed, so a write that
  // failed or was cut short by the end of the connection leaves it first for the next one.
  static boost::asio::awaitable<CrateVoid> connect_stream_socket_base(DataStreamSocket socket, SharedPacketReceiver receiver,
                                                                       PacketReceiveHandler handler,
                                                                       std::optional<PumpEndSignal> end = std::nullopt);

  // The shared pump over whole frames.
  static boost::asio::awaitable<CrateVoid> connect_stream_socket_frames(DataStreamSocket socket, SharedPacketReceiver receiver,
                                                                         FrameHandler handler,
                                                                         std::optional<PumpEndSignal> end = std::nullopt);

 private:
  StreamErrorConvertor m_stream;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
