#pragma once

#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_web_socket_launcher.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector {

using web_socket_client::CrateVoid;
using web_socket_client::ReceiveClosure;

// The in-process handle of the collector's hub. The first call in the process starts the hub's
// bind task, the packet scheduler (single-scheduler mode) and the collector's connection, and
// waits for none of them; a failed step is logged and the handle is kept all the same.
std::uint64_t web_socket_collector_client_once();

// The collector's processing of each received packet, on the hub with this handle: a plugin
// request is served by its registered handler and answered to its sender alone; an answer of the
// render page or the hub goes to the request waiting for it; anything else is refused.
ReceiveClosure generate_process_closure(std::uint64_t handle);

// Told by each packet task as it begins, before its start signal: the calls come one after another,
// in the order in which the scheduler lets the packet tasks start.
using PacketStartObserver = std::function<void(const web_socket_client::DataStreamPacketClientSide&)>;

// The single scheduler: the packets go into a queue as the connection hands them over (the
// queueing closure pushes at once, in arrival order), and the scheduler task starts one packet
// task after another; each packet task signals before it processes, so processings may overlap
// (a handler waiting for the render page never holds up the packet carrying the answer).
struct CollectorPacketScheduler {
  ReceiveClosure queueing_closure;
  // The scheduler task; ends when the queue closes or the process is asked to stop.
  boost::asio::awaitable<CrateVoid> scheduler_task;

  // The observer is optional; the collector itself runs without one.
  static CollectorPacketScheduler with_processing(ReceiveClosure processing, PacketStartObserver observer = {});
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector
