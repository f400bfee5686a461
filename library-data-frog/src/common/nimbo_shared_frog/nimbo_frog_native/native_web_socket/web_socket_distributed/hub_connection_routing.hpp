#pragma once

#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_socket.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/hub_wire_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/distributed_server.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed {

using web_socket_basic::CloseReason;
using web_socket_basic::HeadLook;
using web_socket_basic::HubHeaderCache;
using web_socket_basic::PayloadTaker;
using web_socket_basic::StreamErrorConvertor;
using web_socket_basic::WebSocketMessage;

// The hub's side of one connection's messages. A large message must name its sender and
// destination before its command: one that does not, or whose head is refused (a sender other
// than the connection's identity, no destination, an undeclared type), ends the connection
// before its body is read. A sender is held back while an online target's
// queue, or all queues together, have no room for its message: before the message's body is read
// when its header (in front of the command) names the targets, else before its copy is queued.
// It is held at most the hold limit, counted from when the queue became full: a target whose
// queue has not got down to half its limit by then is ended as too slow, and with all queues full
// that long the online identity whose queue holds the most; its packets then follow the offline
// rules and the sender goes on. Room held up by other senders' messages still on their way ends
// no one: past the limit the sender goes on regardless. A message no queue holds room for (a hub
// query, one to a type with no client online) is read only while the bytes of all such messages
// being read leave room for it: a largest message fits, further ones wait in turn.
class HubConnectionRouting {
 public:
  explicit HubConnectionRouting(ProtoClientInfo identity) : m_identity(std::move(identity)) {}

  // The first bytes of a message: once they show its sender and targets, room for the message is
  // held in the queue of each online target, waiting for it as above; the body must then keep
  // coming, a part at least every hold limit.
  boost::asio::awaitable<CrateResult<HeadLook>> at_head(StreamErrorConvertor& stream, std::string_view head, CloseReason& reason);
  // The message whose head was seen stopped coming: its room is let go.
  void give_up() {
    m_held.clear();
    m_unrouted.release();
  }
  // A whole message: checked and decoded at its header, its sender checked, then a copy queued
  // for each target (in the room held for it, or once there is room). A large command is queued
  // in the read buffer it came in, which `take` hands over.
  boost::asio::awaitable<CrateVoid> at_message(StreamErrorConvertor& stream, WebSocketMessage::Kind kind, std::string_view payload,
                                               const PayloadTaker& take, CloseReason& reason);

 private:
  struct Held {
    ProtoClientInfo target;
    RoomHold hold;
  };

  ProtoClientInfo m_identity;
  HubHeaderCache m_cache;
  // Room held for the message being read.
  std::vector<Held> m_held;
  // Or its bytes among those of messages no queue holds room for.
  web_socket_basic::FamilyHold m_unrouted;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed
