/*
 * Connects the browser shell to the hub and answers the requests that arrive for it. Registration
 * reads the service port from the page manager, builds the shell's client for that port and
 * appends a closure to its connection. For each packet the closure starts process_shell_packet,
 * which filters by command case, awaits the answer and replies through the same client.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_electron/electron_client_connected/to_electron_request_receiver.hpp"

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_rw_lock.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/business_client_between_them.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_electron/center_to_electron_response/trait_to_electron_request_receiver_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::electron_client_connected::
    to_electron_request_receiver {

namespace {

namespace asio = boost::asio;
namespace web_socket_collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
using command::command_data_to_target::CommandDataToTarget;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::DataStreamPacketClientSide;
using web_socket_collector::BusinessClientBetweenThem;
using web_socket_collector::TargetMember;

// Client, manager and packet are taken by value, so the coroutine owns them while it waits.
// `command` is a reference into the packet and depends on that.
asio::awaitable<CrateVoid> process_shell_packet(BusinessClientBetweenThem client,
                                                autonomy_manager_wasm::AutonomyWasmManager::Shared manager,
                                                DataStreamPacketClientSide packet) {
  const CommandDataToTarget& command = *packet.packet_content_message;
  // Packets for other targets are skipped as a success, without a reply.
  if (command.to_target_data_case() != CommandDataToTarget::kToElectronBrowserRequestData) co_return CrateVoid{};
  auto answer = co_await center_to_electron_response::answer(command.to_electron_browser_request_data(),
                                                                              std::move(manager));
  // The reply is given the meta of the request's packet, which ties it to that request. The
  // answer's type selects the target member it is wrapped in.
  client.receive_request_and_reply_response(packet.meta, TargetMember<decltype(answer)>::wrap(std::move(answer)));
  co_return CrateVoid{};
}

}  // namespace

// The caller's manager must live until this coroutine first runs, as an asio awaitable does not
// start before it is awaited. From then on the local copy is used.
asio::awaitable<CrateVoid> register_to_electron_request_received(const autonomy_manager_wasm::AutonomyWasmManager::Shared& manager) {
  auto shared = manager;
  // Declared outside the block so that the number outlives the guard; the lock is gone before the
  // client is set up.
  std::uint32_t port = 0;
  {
    auto guard = co_await shared->read();
    if (!guard) co_return crossed_shared_zoviviroz::crossed_error_system::located_error("page manager lock error");
    port = (**guard).service_port();
  }
  const auto client = BusinessClientBetweenThem::electron_client(port);
  // Uses the type and remote info of the client that also sends the replies, so receiving and
  // replying share one identity.
  const auto launcher = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client::web_socket_client_connecting(
      client.client_type, client.remote_info);
  // The lambda is no coroutine itself: it copies its captures into the parameters of
  // process_shell_packet, so a packet still being answered does not refer back to the closure.
  co_return launcher.append_process_closure_connected(nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client::ReceiveClosure(
      [client, shared](DataStreamPacketClientSide packet) { return process_shell_packet(client, shared, std::move(packet)); }));
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_electron::electron_client_connected::to_electron_request_receiver
