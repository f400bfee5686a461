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

// One length-delimited field holding a message, its size computed once.
struct EmbeddedField {
  int number;
  const Message* message;
  std::size_t size;

  EmbeddedField(int field_number, const Message& value)
      : number(field_number), message(&value), size(value.ByteSizeLong()) {}

  [[nodiscard]] std::size_t encoded_size() const {
    return WireFormatLite::TagSize(number, WireFormatLite::TYPE_MESSAGE) + CodedOutputStream::VarintSize64(size) + size;
  }

  std::uint8_t* write(std::uint8_t* out) const {
    out = WireFormatLite::WriteTagToArray(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, out);
    out = CodedOutputStream::WriteVarint64ToArray(size, out);
    // The sizes were cached by ByteSizeLong above.
    return message->SerializeWithCachedSizesToArray(out);
  }
};

std::size_t string_field_size(int number, const std::string& value) {
  return WireFormatLite::TagSize(number, WireFormatLite::TYPE_STRING) + CodedOutputStream::VarintSize64(value.size()) +
         value.size();
}

std::uint8_t* write_string_field(int number, const std::string& value, std::uint8_t* out) {
  out = WireFormatLite::WriteTagToArray(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, out);
  out = CodedOutputStream::WriteVarint64ToArray(value.size(), out);
  return CodedOutputStream::WriteRawToArray(value.data(), static_cast<int>(value.size()), out);
}

// The target client type as it came, also a number the schema does not declare (the decoder keeps
// those among the unknown fields).
std::optional<std::int64_t> target_type_number(const ProtoPacketData& packet) {
  if (packet.has_target_type_info()) return packet.target_type_info();
  return last_unknown_varint(packet, type_target_field);
}

CrateResult<DataStreamPacketContent> content_of(ProtoPacketData& packet) {
  switch (packet.destination_case()) {
    case ProtoPacketData::kTargetClientInfo:
      return DataStreamPacketContentToClientOnce{std::move(*packet.mutable_target_client_info()), {}};
    case ProtoPacketData::kTargetTypeInfo:
      return DataStreamPacketContentToClientType{packet.target_type_info(), {}};
    case ProtoPacketData::kTargetRemoteInfo:
      if (!TraitWebSocketRemoteAddress::same_remote(packet.remote_info(), packet.target_remote_info())) {
        return located_error(fmt::format("Destination::TargetRemoteInfo different: {}, {}",
                                         PacketDebugText::short_text(packet.remote_info()),
                                         PacketDebugText::short_text(packet.target_remote_info())));
      }
      return DataStreamPacketContentToServerQuery{};
    case ProtoPacketData::DESTINATION_NOT_SET:
      break;
  }
  if (const auto number = target_type_number(packet)) {
    return located_error(fmt::format("ProtoClientType error: {}", static_cast<std::int32_t>(*number)));
  }
  return located_error("destination empty");
}

}  // namespace

CrateResult<std::pair<DataStreamPacketMeta, DataStreamPacketContent>> TraitDataStreamPacket::into_meta_content(
    ProtoPacketData packet) {
  auto content = content_of(packet);
  if (!content) return std::unexpected(std::move(content.error()));
  DataStreamPacketMeta meta{std::move(*packet.mutable_context_id()), std::move(*packet.mutable_client_info()),
                            std::move(*packet.mutable_remote_info())};
  SharedCommand command(std::move(*packet.mutable_to_target_data()));
  std::visit([&](auto& held) { held.packet_content_message = std::move(command); }, *content);
  return std::pair{std::move(meta), std::move(*content)};
}

ProtoPacketData TraitDataStreamPacket::from_meta_content(DataStreamPacketMeta meta, DataStreamPacketContent content) {
  ProtoPacketData packet;
  struct Address {
    ProtoPacketData& packet;
    const DataStreamPacketMeta& meta;
    void operator()(const DataStreamPacketContentToServerQuery&) const {
      *packet.mutable_target_remote_info() = meta.remote_server;
    }
    void operator()(DataStreamPacketContentToClientOnce& held) const {
      *packet.mutable_target_client_info() = std::move(held.target_device);
    }
    void operator()(const DataStreamPacketContentToClientType& held) const {
      packet.set_target_type_info(held.target_device_type);
    }
  };
  std::visit(Address{packet, meta}, content);
  *packet.mutable_client_info() = std::move(meta.self_device_id);
  *packet.mutable_remote_info() = std::move(meta.remote_server);
  packet.set_context_id(std::move(meta.context_id));
  auto command = std::visit([](auto& held) { return std::move(held.packet_content_message); }, content);
  *packet.mutable_to_target_data() = std::move(command).take();
  return packet;
}

CrateResult<ProtoPacketData> TraitDataStreamPacket::from_msg(WebSocketMessage message) {
  if (message.kind != WebSocketMessage::Kind::binary) {
    return located_error("msg type not support: " + message.debug_text());
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(message.payload.data());
  ProtoPacketData packet;
  auto decoded = nimbo_frog_both::interface_method::decode_message_from_slice(packet, data, message.payload.size());
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return packet;
}

WebSocketMessage TraitDataStreamPacket::to_msg(const ProtoPacketData& packet) {
  const EmbeddedField client_info(ProtoPacketData::kClientInfoFieldNumber, packet.client_info());
  const EmbeddedField remote_info(ProtoPacketData::kRemoteInfoFieldNumber, packet.remote_info());
  const EmbeddedField command(ProtoPacketData::kToTargetDataFieldNumber, packet.to_target_data());
  std::optional<EmbeddedField> target;
  if (packet.has_target_client_info()) target.emplace(ProtoPacketData::kTargetClientInfoFieldNumber, packet.target_client_info());
  if (packet.has_target_remote_info()) target.emplace(ProtoPacketData::kTargetRemoteInfoFieldNumber, packet.target_remote_info());

  std::size_t size = client_info.encoded_size() + remote_info.encoded_size() +
                     string_field_size(ProtoPacketData::kContextIdFieldNumber, packet.context_id()) + command.encoded_size();
  if (target) size += target->encoded_size();
  if (packet.has_target_type_info()) size += WireFormatLite::TagSize(type_target_field, WireFormatLite::TYPE_ENUM) +
                                             WireFormatLite::EnumSize(packet.target_type_info());

  std::string payload;
  // Written once, straight into the buffer of its exact size (no zero fill first).
  payload.resize_and_overwrite(size, [&](char* buffer, std::size_t) {
    auto* out = reinterpret_cast<std::uint8_t*>(buffer);
    out = client_info.write(out);
    out = remote_info.write(out);
    out = write_string_field(ProtoPacketData::kContextIdFieldNumber, packet.context_id(), out);
    if (target) out = target->write(out);
    if (packet.has_target_type_info()) out = WireFormatLite::WriteEnumToArray(type_target_field, packet.target_type_info(), out);
    command.write(out);
    return size;
  });
  return WebSocketMessage::binary(std::move(payload));
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
