/*
 * Turns one packet read from a hub connection into independent tasks, one per registered receive
 * closure. The packet is split into header and content, checked for its addressing, rebuilt as the
 * client-side form and handed to a snapshot of the closure list.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/trait_from_data_stream_packet.hpp"

#include <variant>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using web_socket_basic::DataStreamPacketContentToClientOnce;
using web_socket_basic::TraitDataStreamPacket;

CrateVoid TraitFromDataStreamPacket::client_receive_packet(ProtoPacketData&& packet, const ReceiveClosureList& closures) {
  auto split = TraitDataStreamPacket::into_meta_content(std::move(packet));
  if (!split) return std::unexpected(std::move(split.error()));
  // The pointer looks into split, which must stay alive until the message has been moved out
  // below.
  auto* once = std::get_if<DataStreamPacketContentToClientOnce>(&split->second);
  if (once == nullptr) return located_error("only support ToClientOnce type, not: " + web_socket_basic::debug_text(split->second));
  DataStreamPacketClientSide received{std::move(split->first), std::move(once->packet_content_message)};
  // A closure appended during the dispatch gets its first packet with the next one. An empty list
  // starts nothing and counts as success.
  const auto listed = closures.snapshot();
  for (std::size_t index = 0; index < listed.size(); ++index) {
    // Every closure gets its own copy; the last one takes the packet itself.
    auto work = index + 1 < listed.size() ? listed[index](received) : listed[index](std::move(received));
    auto started = ConstRunTimeNative::spawn_future_result(std::move(work));
    // Tasks started earlier keep running: with three closures and a failed start at index 1, the
    // first still works on the packet and the third is never called.
    if (!started) {
      BaseLogBuilder::log_message_for_error(started.error().to_string());
      return started;
    }
  }
  return {};
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client
