// libFuzzer target of the hub's packet codec: every binary message a peer sends passes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"
#include "nimbo_test/quiet_fuzzing.hpp"

using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::ProtoPacketData;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::TraitDataStreamPacket;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::WebSocketMessage;

namespace {

std::string encoded(const ProtoPacketData& packet) {
  std::string payload;
  TraitDataStreamPacket::write_msg(packet, TraitDataStreamPacket::msg_size(packet), payload);
  return payload;
}

}  // namespace

// A decoded packet encodes to a payload that decodes to a packet of the same encoding, and
// splits into header and content or fails with a text; a text message is refused.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimbo_test::quiet_fuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  ProtoPacketData refused;
  if (TraitDataStreamPacket::decode_msg(WebSocketMessage::Kind::text, payload, refused)) std::abort();
  ProtoPacketData packet;
  if (!TraitDataStreamPacket::decode_msg(WebSocketMessage::Kind::binary, payload, packet)) return 0;
  const std::string first = encoded(packet);
  ProtoPacketData again;
  if (!TraitDataStreamPacket::decode_msg(WebSocketMessage::Kind::binary, first, again)) std::abort();
  if (encoded(again) != first) std::abort();
  auto split = TraitDataStreamPacket::into_meta_content(std::move(again));
  if (!split) {
    if (split.error().to_string().empty()) std::abort();
    return 0;
  }
  const auto rebuilt = TraitDataStreamPacket::from_meta_content(std::move(split->first), std::move(split->second));
  ProtoPacketData reread;
  if (!TraitDataStreamPacket::decode_msg(WebSocketMessage::Kind::binary, encoded(rebuilt), reread)) std::abort();
  return 0;
}
