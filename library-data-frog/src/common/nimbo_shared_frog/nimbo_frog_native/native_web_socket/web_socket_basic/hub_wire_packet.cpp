/*
 * Reads a frame into the parts the hub routes by while keeping the command as encoded bytes, so
 * that passing it on need not decode it. HubPacket::from_msg scans the payload once, gathers views
 * of the fields in Collected, decodes the header members, through the cache if there is one, and
 * keeps or rebuilds the command field. After that checked_destination judges the address, and
 * to_client writes a new head for one receiver in front of the unchanged command. The gathered
 * views point into the payload, which has to stay in place until from_msg is done.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/hub_wire_packet.hpp"

#include <fmt/format.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <optional>
#include <span>

#include "nimbo_shared_frog/nimbo_frog_both/interface_method/proto_slice_decode.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_remote_address.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using google::protobuf::Message;
using google::protobuf::io::CodedOutputStream;
using google::protobuf::internal::WireFormatLite;
using nimbo_frog_both::interface_method::EncodedField;
namespace interface_method = nimbo_frog_both::interface_method;

constexpr std::uint32_t command_number = ProtoPacketData::kToTargetDataFieldNumber;
constexpr int length_delimited = 2;

// The contents of every occurrence of one field, which the decoder merges: a view of the only
// one, or the occurrences joined.
class Occurrences {
 public:
  void add(std::span<const std::uint8_t> content, std::span<const std::uint8_t> whole) {
    ++m_count;
    if (m_count == 1) {
      m_first = content;
      m_whole = whole;
      return;
    }
    // Joining works because protobuf decodes concatenated encodings of a message as their merge.
    // The first content is copied only when a second one comes, so the usual single occurrence
    // costs no copy.
    if (m_count == 2) m_joined.assign(reinterpret_cast<const char*>(m_first.data()), m_first.size());
    m_joined.append(reinterpret_cast<const char*>(content.data()), content.size());
  }
  void reset() { *this = Occurrences(); }
  [[nodiscard]] int count() const { return m_count; }
  // The first occurrence with its tag and length, which stands for the field only while count() is
  // 1.
  [[nodiscard]] std::span<const std::uint8_t> whole() const { return m_whole; }
  [[nodiscard]] std::span<const std::uint8_t> content() const {
    if (m_count < 2) return m_first;
    return {reinterpret_cast<const std::uint8_t*>(m_joined.data()), m_joined.size()};
  }

 private:
  int m_count = 0;
  std::span<const std::uint8_t> m_first;
  std::span<const std::uint8_t> m_whole;
  std::string m_joined;
};

// The fields the hub reads, collected in one walk.
struct Collected {
  Occurrences client_info;
  Occurrences remote_info;
  Occurrences target_client_info;
  Occurrences target_remote_info;
  Occurrences command;
  std::optional<std::span<const std::uint8_t>> context_id;
  ProtoPacketData::DestinationCase destination = ProtoPacketData::DESTINATION_NOT_SET;
  std::int32_t target_type_number = 0;

  void take(const EncodedField& field) {
    switch (field.number) {
      case ProtoPacketData::kClientInfoFieldNumber:
        client_info.add(field.content, field.whole);
        break;
      case ProtoPacketData::kRemoteInfoFieldNumber:
        remote_info.add(field.content, field.whole);
        break;
      case ProtoPacketData::kContextIdFieldNumber:
        // A repeated string field is not merged: the last occurrence replaces the earlier ones.
        context_id = field.content;
        break;
      case ProtoPacketData::kTargetClientInfoFieldNumber:
        // Follows the oneof rule of the decoder: two of these in a row are merged, but when
        // another destination came between them, the earlier content is dropped. The hub address
        // below is treated alike.
        if (destination != ProtoPacketData::kTargetClientInfo) target_client_info.reset();
        destination = ProtoPacketData::kTargetClientInfo;
        target_client_info.add(field.content, field.whole);
        break;
      case ProtoPacketData::kTargetTypeInfoFieldNumber:
        // An undeclared number is kept as a destination too; checked_destination refuses it later.
        destination = ProtoPacketData::kTargetTypeInfo;
        target_type_number = static_cast<std::int32_t>(field.varint);
        break;
      case ProtoPacketData::kTargetRemoteInfoFieldNumber:
        if (destination != ProtoPacketData::kTargetRemoteInfo) target_remote_info.reset();
        destination = ProtoPacketData::kTargetRemoteInfo;
        target_remote_info.add(field.content, field.whole);
        break;
      case command_number:
        command.add(field.content, field.whole);
        break;
      default:
        break;
    }
  }
};

template <typename M>
CrateVoid decode_into(M& message, const Occurrences& occurrences) {
  // With no occurrence the content is empty and the message decodes to its defaults.
  const auto content = occurrences.content();
  return interface_method::decode_message_from_slice(message, content.data(), content.size());
}

// The member decoded, with its encoding as the hub writes it; from the cache when it came as before.
template <typename M>
void read_member(M& target, std::string& encoded, const Occurrences& occurrences, CachedHeaderMember<M>* cached) {
  const auto content = occurrences.content();
  const std::string_view wire(reinterpret_cast<const char*>(content.data()), content.size());
  // A hit needs exactly the same bytes as last time; the same values encoded in another order are
  // decoded again and replace the entry.
  if (cached != nullptr && cached->valid && cached->wire == wire) {
    // Copied by construction and moved in: the generated code, no reflection.
    target = M(cached->decoded);
    encoded = cached->encoded;
    return;
  }
  // Checked already: it decodes.
  (void)decode_into(target, occurrences);
  // Encoded anew instead of reusing the wire bytes, so merged occurrences leave the hub as a
  // single message.
  encoded = target.SerializePartialAsString();
  if (cached == nullptr) return;
  cached->valid = true;
  cached->wire = wire;
  cached->decoded = M(target);
  cached->encoded = encoded;
}

std::string bytes_text(std::span<const std::uint8_t> bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

void append_encoded(std::string& out, int number, std::string_view content) {
  // Room for the longest case: a tag of up to 5 bytes and a length of up to 10.
  std::uint8_t key[16];
  auto* cursor = WireFormatLite::WriteTagToArray(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, key);
  cursor = CodedOutputStream::WriteVarint64ToArray(content.size(), cursor);
  out.append(reinterpret_cast<const char*>(key), static_cast<std::size_t>(cursor - key));
  out.append(content);
}

// A message member from its encoded content, encoding it when none is at hand.
void append_member(std::string& out, int number, const Message& value, std::string_view content) {
  // Empty can mean that no encoding was supplied or that the message is empty. Encoding the value
  // is right for both, as an empty message encodes to nothing again.
  if (content.empty()) {
    append_encoded(out, number, value.SerializePartialAsString());
  } else {
    append_encoded(out, number, content);
  }
}

void append_embedded(std::string& out, int number, const Message& value) {
  // This call also caches the nested sizes that SerializeWithCachedSizesToArray reads, so the
  // command must not change in between.
  const std::size_t size = value.ByteSizeLong();
  const std::size_t at = out.size();
  out.resize(at + WireFormatLite::TagSize(number, WireFormatLite::TYPE_MESSAGE) + CodedOutputStream::VarintSize64(size) + size);
  auto* cursor = reinterpret_cast<std::uint8_t*>(out.data() + at);
  cursor = WireFormatLite::WriteTagToArray(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, cursor);
  cursor = CodedOutputStream::WriteVarint64ToArray(size, cursor);
  value.SerializeWithCachedSizesToArray(cursor);
}


}  // namespace

SharedBytes encoded_command_field(const CommandDataToTarget& command) {
  std::string field;
  // The result includes tag and length, which lets it be appended to a head as it stands.
  append_embedded(field, command_number, command);
  return SharedBytes::of(std::move(field));
}

CrateResult<HubPacket> HubPacket::from_msg(WebSocketMessage::Kind kind, std::string_view payload, HubHeaderCache* cache,
                                           const PayloadTaker& take_payload) {
  if (kind != WebSocketMessage::Kind::binary) return located_error("msg type not support: " + WebSocketMessage::debug_text(kind, payload));
  Collected collected;
  const interface_method::TopFieldVisitor visit = [&](const EncodedField& field) {
    // A known field with an unexpected wire type is passed over here, for example client_info sent
    // as a varint.
    if (field.wire_type == length_delimited || field.number == ProtoPacketData::kTargetTypeInfoFieldNumber) collected.take(field);
  };
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  // The whole payload is scanned before any member is decoded; the decoding results ignored
  // further down rely on this having succeeded.
  auto scanned = interface_method::scan_encoded_message(*ProtoPacketData::descriptor(), bytes, visit);
  if (!scanned) return std::unexpected(std::move(scanned.error()));

  CrateResult<HubPacket> made(std::in_place);
  HubPacket& packet = *made;
  read_member(packet.client_info, packet.client_info_bytes, collected.client_info, cache ? &cache->client_info : nullptr);
  read_member(packet.remote_info, packet.remote_info_bytes, collected.remote_info, cache ? &cache->remote_info : nullptr);
  if (collected.context_id) packet.context_id = bytes_text(*collected.context_id);
  packet.destination = collected.destination;
  packet.target_type_number = collected.target_type_number;
  // Only the destination that came last is decoded; content collected for an earlier one of
  // another kind is left out.
  if (packet.destination == ProtoPacketData::kTargetClientInfo) {
    read_member(packet.target_client_info, packet.target_client_info_bytes, collected.target_client_info,
                cache ? &cache->target_client_info : nullptr);
  }
  if (packet.destination == ProtoPacketData::kTargetRemoteInfo) (void)decode_into(packet.target_remote_info, collected.target_remote_info);
  // The received bytes can stand for the command only if it came once and decoding would have
  // changed nothing. Otherwise it is decoded and encoded again below.
  if (collected.command.count() == 1 && !scanned->changed_by_decoding) {
    const auto whole = collected.command.whole();
    // Only where the rest of the payload is small: the queues count the command, not what keeps it.
    if (take_payload && whole.size() >= payload.size() / 2) {
      // With a payload of 1000 bytes, a command field of 600 is kept in place and one of 300 is
      // copied. The view still points into the payload, so the owner returned by take_payload must
      // keep those bytes at the same address.
      packet.command_field = SharedBytes{take_payload(), std::string_view(reinterpret_cast<const char*>(whole.data()), whole.size())};
    } else {
      packet.command_field = SharedBytes::of(bytes_text(whole));
    }
  } else {
    CommandDataToTarget command;
    (void)decode_into(command, collected.command);
    packet.command_field = encoded_command_field(command);
  }
  return made;
}

HubPacket HubPacket::from_packet(const ProtoPacketData& packet) {
  // Goes through the wire form so that a packet made here gets the same fields as a received one.
  // No taker is passed, because the message ends with this function and the command cannot remain
  // a view of it.
  const auto message = TraitDataStreamPacket::to_msg(packet);
  auto made = from_msg(message.kind, message.payload);
  // Encoded here: nothing to refuse.
  return std::move(*made);
}

CrateResult<ProtoPacketData::DestinationCase> HubPacket::checked_destination() const {
  switch (destination) {
    case ProtoPacketData::kTargetClientInfo:
      return destination;
    case ProtoPacketData::kTargetTypeInfo:
      // Tested here because from_msg stores the number unchecked; the error text matches that of
      // TraitDataStreamPacket::destination_of.
      if (!TraitWebSocketClientDevice::is_declared_type_number(target_type_number)) {
        return located_error(fmt::format("ProtoClientType error: {}", target_type_number));
      }
      return destination;
    case ProtoPacketData::kTargetRemoteInfo:
      if (!TraitWebSocketRemoteAddress::same_remote(remote_info, target_remote_info)) {
        return located_error(fmt::format("Destination::TargetRemoteInfo different: {}, {}", PacketDebugText::short_text(remote_info),
                                         PacketDebugText::short_text(target_remote_info)));
      }
      return destination;
    case ProtoPacketData::DESTINATION_NOT_SET:
      break;
  }
  return located_error("destination empty");
}

PacketBytes HubPacket::to_client(const ProtoClientInfo& target, std::string_view target_bytes) const {
  PacketBytes bytes;
  append_member(bytes.head, ProtoPacketData::kClientInfoFieldNumber, client_info, client_info_bytes);
  append_member(bytes.head, ProtoPacketData::kRemoteInfoFieldNumber, remote_info, remote_info_bytes);
  append_encoded(bytes.head, ProtoPacketData::kContextIdFieldNumber, context_id);
  // The receiver given by the caller takes the place of the packet's own destination, so a packet
  // addressed to a device type reaches each client under that client's identity.
  append_member(bytes.head, ProtoPacketData::kTargetClientInfoFieldNumber, target, target_bytes);
  // The command field is the same for every receiver and comes after the header, the order
  // write_msg uses as well.
  bytes.tail = command_field;
  return bytes;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
