/*
 * Turns packets into binary frames and back, and splits a received packet into header and routing
 * content or joins the two again. A frame comes in through decode_msg, and into_meta_content then
 * lets destination_of judge the packet before split_checked moves its parts out. On the way out
 * from_meta_content assembles the packet, msg_size measures it, and write_msg writes the fields by
 * hand into a buffer of that size. The last two share the sizes that protobuf caches inside the
 * messages, so they must run in that order on an unchanged packet and must list the same fields.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"

#include <fmt/format.h>
#include <google/protobuf/wire_format_lite.h>

#include "nimbo_shared_frog/nimbo_frog_both/interface_method/proto_slice_decode.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_remote_address.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using google::protobuf::Message;
using google::protobuf::io::CodedOutputStream;
using google::protobuf::internal::WireFormatLite;

constexpr int type_target_field = ProtoPacketData::kTargetTypeInfoFieldNumber;

std::size_t embedded_size(int number, std::size_t size) {
  // The tag, the length as a varint and the body: 200 bytes under field 1 take 1 + 2 + 200 = 203.
  return WireFormatLite::TagSize(number, WireFormatLite::TYPE_MESSAGE) + CodedOutputStream::VarintSize64(size) + size;
}

// One length-delimited field holding a message whose sizes are cached.
std::uint8_t* write_embedded(int number, const Message& value, std::uint8_t* out) {
  out = WireFormatLite::WriteTagToArray(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, out);
  // The cached size is right only if ByteSizeLong ran on this message after its last change; a
  // stale one would put a wrong length in front of the body.
  out = CodedOutputStream::WriteVarint64ToArray(static_cast<std::uint64_t>(value.GetCachedSize()), out);
  return value.SerializeWithCachedSizesToArray(out);
}

std::size_t string_field_size(int number, const std::string& value) {
  // An empty string still takes a tag and a zero length, because the field is written even when it
  // has no content.
  return WireFormatLite::TagSize(number, WireFormatLite::TYPE_STRING) + CodedOutputStream::VarintSize64(value.size()) +
         value.size();
}

std::uint8_t* write_string_field(int number, const std::string& value, std::uint8_t* out) {
  out = WireFormatLite::WriteTagToArray(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, out);
  out = CodedOutputStream::WriteVarint64ToArray(value.size(), out);
  return CodedOutputStream::WriteRawToArray(value.data(), static_cast<int>(value.size()), out);
}

// The message member of `destination`, with its field number; none for a type or no destination.
std::pair<int, const Message*> target_message(const ProtoPacketData& packet) {
  // The destinations are members of one oneof, so at most one of these tests holds and their order
  // does not matter.
  if (packet.has_target_client_info()) return {ProtoPacketData::kTargetClientInfoFieldNumber, &packet.target_client_info()};
  if (packet.has_target_remote_info()) return {ProtoPacketData::kTargetRemoteInfoFieldNumber, &packet.target_remote_info()};
  return {0, nullptr};
}

// The target client type as it came, also a number the schema does not declare (the decoder keeps
// those among the unknown fields).
std::optional<std::int64_t> target_type_number(const ProtoPacketData& packet) {
  if (packet.has_target_type_info()) return packet.target_type_info();
  return last_unknown_varint(packet, type_target_field);
}

// The command moved out of the packet into its shared holder as it is.
SharedCommand release_command(ProtoPacketData& packet) {
  // Ownership passes to the holder and the packet no longer has the field; for a packet without a
  // command, release gives a null pointer.
  return SharedCommand(std::unique_ptr<CommandDataToTarget>(packet.release_to_target_data()));
}

// The split of a packet whose destination has been checked, made in its place.
CrateResult<std::pair<DataStreamPacketMeta, DataStreamPacketContent>> split_checked(ProtoPacketData& packet,
                                                                                     ProtoPacketData::DestinationCase destination) {
  // The pair is built inside the result and filled through references, so its messages need not be
  // moved into it afterwards.
  CrateResult<std::pair<DataStreamPacketMeta, DataStreamPacketContent>> split(std::in_place);
  auto& [meta, content] = *split;
  // Taken out before the switch because each branch hands the command to the content it creates.
  SharedCommand command = release_command(packet);
  switch (destination) {
    case ProtoPacketData::kTargetClientInfo: {
      auto& once = content.emplace<DataStreamPacketContentToClientOnce>();
      // Asking for the mutable member is harmless to the oneof only because this case is the one
      // already set; with another member set, the call would clear that one.
      once.target_device.Swap(packet.mutable_target_client_info());
      once.packet_content_message = std::move(command);
      break;
    }
    case ProtoPacketData::kTargetTypeInfo:
      content.emplace<DataStreamPacketContentToClientType>(packet.target_type_info(), std::move(command));
      break;
    // Only a hub destination arrives here, since destination_of lets just three cases through. Its
    // address is not stored in the content: it matched remote_info, which goes into the meta
    // below.
    default:
      content.emplace<DataStreamPacketContentToServerQuery>(std::move(command));
      break;
  }
  meta.context_id = std::move(*packet.mutable_context_id());
  meta.self_device_id.Swap(packet.mutable_client_info());
  meta.remote_server.Swap(packet.mutable_remote_info());
  return split;
}

}  // namespace

CrateResult<ProtoPacketData::DestinationCase> TraitDataStreamPacket::destination_of(const ProtoPacketData& packet) {
  switch (packet.destination_case()) {
    case ProtoPacketData::kTargetClientInfo:
    case ProtoPacketData::kTargetTypeInfo:
      return packet.destination_case();
    case ProtoPacketData::kTargetRemoteInfo:
      // A packet names its hub twice, in remote_info and in the destination; a query is accepted
      // only when same_remote holds for both.
      if (!TraitWebSocketRemoteAddress::same_remote(packet.remote_info(), packet.target_remote_info())) {
        return located_error(fmt::format("Destination::TargetRemoteInfo different: {}, {}",
                                         PacketDebugText::short_text(packet.remote_info()),
                                         PacketDebugText::short_text(packet.target_remote_info())));
      }
      return packet.destination_case();
    // Leaves the switch instead of failing at once, so that an undeclared type number can be told
    // from a destination that is really absent.
    case ProtoPacketData::DESTINATION_NOT_SET:
      break;
  }
  if (const auto number = target_type_number(packet)) {
    // Enum numbers are reported as 32-bit values, so a varint of 4294967295 shows up as -1.
    return located_error(fmt::format("ProtoClientType error: {}", static_cast<std::int32_t>(*number)));
  }
  return located_error("destination empty");
}

CrateResult<std::pair<DataStreamPacketMeta, DataStreamPacketContent>> TraitDataStreamPacket::into_meta_content(
    ProtoPacketData&& packet) {
  // Checked before anything is moved, so on failure the caller's packet is still whole.
  auto destination = destination_of(packet);
  if (!destination) return std::unexpected(std::move(destination.error()));
  return split_checked(packet, *destination);
}

ProtoPacketData TraitDataStreamPacket::from_meta_content(DataStreamPacketMeta meta, DataStreamPacketContent content) {
  ProtoPacketData packet;
  struct Address {
    ProtoPacketData& packet;
    const DataStreamPacketMeta& meta;
    void operator()(const DataStreamPacketContentToServerQuery&) const {
      // Copied, not swapped, because the same address is needed again for remote_info.
      packet.mutable_target_remote_info()->CopyFrom(meta.remote_server);
    }
    void operator()(DataStreamPacketContentToClientOnce& held) const {
      packet.mutable_target_client_info()->Swap(&held.target_device);
    }
    void operator()(const DataStreamPacketContentToClientType& held) const {
      packet.set_target_type_info(held.target_device_type);
    }
  };
  // Must run before the swaps below: the visitor reads meta.remote_server, and after the swap a
  // query would be addressed to an empty hub.
  std::visit(Address{packet, meta}, content);
  packet.mutable_client_info()->Swap(&meta.self_device_id);
  packet.mutable_remote_info()->Swap(&meta.remote_server);
  packet.set_context_id(std::move(meta.context_id));
  // The visitor above took only the destination from the content, so the command is still there;
  // one generic lambda serves all the alternatives because each names it packet_content_message.
  auto command = std::visit([](auto& held) { return std::move(held.packet_content_message); }, content);
  std::move(command).take_into(*packet.mutable_to_target_data());
  return packet;
}

CrateVoid TraitDataStreamPacket::decode_msg(WebSocketMessage::Kind kind, std::string_view payload, ProtoPacketData& packet) {
  if (kind != WebSocketMessage::Kind::binary) {
    // The caller may reuse the packet, so a refused message must not leave the previous one's
    // fields in it.
    packet.Clear();
    return located_error("msg type not support: " + WebSocketMessage::debug_text(kind, payload));
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(payload.data());
  return nimbo_frog_both::interface_method::decode_message_from_slice(packet, data, payload.size());
}

CrateResult<ProtoPacketData> TraitDataStreamPacket::from_msg(WebSocketMessage message) {
  CrateResult<ProtoPacketData> packet(std::in_place);
  if (auto decoded = decode_msg(message.kind, message.payload, *packet); !decoded) return std::unexpected(std::move(decoded.error()));
  return packet;
}

std::size_t TraitDataStreamPacket::msg_size(const ProtoPacketData& packet) {
  // Each ByteSizeLong call also stores the sizes that write_embedded reads later. The four fixed
  // parts are counted even when unset, an empty one costing its tag and a zero length. A field
  // added here has to be added to write_msg too, and the reverse.
  std::size_t size = embedded_size(ProtoPacketData::kClientInfoFieldNumber, packet.client_info().ByteSizeLong()) +
                     embedded_size(ProtoPacketData::kRemoteInfoFieldNumber, packet.remote_info().ByteSizeLong()) +
                     string_field_size(ProtoPacketData::kContextIdFieldNumber, packet.context_id()) +
                     embedded_size(ProtoPacketData::kToTargetDataFieldNumber, packet.to_target_data().ByteSizeLong());
  if (const auto [number, target] = target_message(packet); target != nullptr) size += embedded_size(number, target->ByteSizeLong());
  // Presence decides, not the value, so a type numbered zero is counted and written as well.
  if (packet.has_target_type_info()) {
    size += WireFormatLite::TagSize(type_target_field, WireFormatLite::TYPE_ENUM) + WireFormatLite::EnumSize(packet.target_type_info());
  }
  return size;
}

void TraitDataStreamPacket::write_msg(const ProtoPacketData& packet, std::size_t size, std::string& payload) {
  // Written once, straight into the buffer of its exact size (no zero fill first).
  payload.resize_and_overwrite(size, [&](char* buffer, std::size_t) {
    auto* out = reinterpret_cast<std::uint8_t*>(buffer);
    out = write_embedded(ProtoPacketData::kClientInfoFieldNumber, packet.client_info(), out);
    out = write_embedded(ProtoPacketData::kRemoteInfoFieldNumber, packet.remote_info(), out);
    out = write_string_field(ProtoPacketData::kContextIdFieldNumber, packet.context_id(), out);
    // The destination goes in front of the command although nothing in protobuf demands an order:
    // HubPacketHead::read stops at the command and would miss a destination placed after it.
    if (const auto [number, target] = target_message(packet); target != nullptr) out = write_embedded(number, *target, out);
    if (packet.has_target_type_info()) out = WireFormatLite::WriteEnumToArray(type_target_field, packet.target_type_info(), out);
    write_embedded(ProtoPacketData::kToTargetDataFieldNumber, packet.to_target_data(), out);
    // The announced size is returned without comparing it with the final cursor. If the packet
    // grew after msg_size, the writes above would run past the buffer.
    return size;
  });
}

WebSocketMessage TraitDataStreamPacket::to_msg(const ProtoPacketData& packet) {
  std::string payload;
  // The argument is evaluated before write_msg starts, so the cached sizes are in place when the
  // writing begins.
  write_msg(packet, msg_size(packet), payload);
  return WebSocketMessage::binary(std::move(payload));
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
