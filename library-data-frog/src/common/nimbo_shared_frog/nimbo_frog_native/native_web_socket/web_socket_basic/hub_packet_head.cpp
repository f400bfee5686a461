/*
 * Walks the leading bytes of an encoded packet field by field, without decoding any message, to
 * learn its sender, destination and total length early. PrefixReader keeps the position and
 * separates input that merely ends from input that is malformed; read turns the first into
 * Seen::more and the second into Seen::unknown. The walk ends at the command field, whose content
 * is not needed.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/hub_packet_head.hpp"

#include <optional>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

constexpr int varint_wire = 0;
constexpr int fixed64_wire = 1;
constexpr int length_delimited_wire = 2;
constexpr int fixed32_wire = 5;
// Each byte carries 7 bits, so 64 bits need at most 10 bytes.
constexpr std::size_t longest_varint = 10;

// Reads the prefix from the front, telling a value cut off by its end from a malformed one.
class PrefixReader {
 public:
  explicit PrefixReader(std::string_view bytes) : m_bytes(bytes) {}

  [[nodiscard]] bool at_end() const { return m_at == m_bytes.size(); }
  [[nodiscard]] std::size_t position() const { return m_at; }
  [[nodiscard]] bool malformed() const { return m_malformed; }

  // The low group comes first: AC 02 gives 0x2C + (2 << 7) = 300. The position moves only on
  // success; after an empty result, malformed() tells ten bytes without an end from a prefix that
  // stopped too soon.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < longest_varint; ++index) {
      if (m_at + index == m_bytes.size()) return std::nullopt;
      const auto byte = static_cast<std::uint8_t>(m_bytes[m_at + index]);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
      if ((byte & 0x80) == 0) {
        m_at += index + 1;
        return value;
      }
    }
    m_malformed = true;
    return std::nullopt;
  }

  std::optional<std::string_view> bytes(std::uint64_t count) {
    // Compared with what is left rather than by adding to the position, since a huge count could
    // wrap the sum around.
    if (count > m_bytes.size() - m_at) return std::nullopt;
    const auto taken = m_bytes.substr(m_at, count);
    m_at += count;
    return taken;
  }

 private:
  std::string_view m_bytes;
  std::size_t m_at = 0;
  bool m_malformed = false;
};

HubPacketHead unknown() {
  // Starts from a fresh head, so fields gathered before the trouble are not passed on.
  HubPacketHead head;
  head.seen = HubPacketHead::Seen::unknown;
  return head;
}

// A destination member met for the first time.
bool set_destination(HubPacketHead& head, ProtoPacketData::DestinationCase destination) {
  // A second destination, even of the same kind, is refused, because the full decoder would merge
  // or replace it and this walk does neither.
  if (head.destination != ProtoPacketData::DESTINATION_NOT_SET) return false;
  head.destination = destination;
  return true;
}

}  // namespace

HubPacketHead HubPacketHead::read(std::string_view prefix) {
  HubPacketHead head;
  PrefixReader reader(prefix);
  while (!reader.at_end()) {
    const auto key = reader.varint();
    if (!key) return reader.malformed() ? unknown() : head;
    // The low three bits are the wire type and the rest the field number: key 82 is field 10,
    // length-delimited.
    const auto number = *key >> 3;
    const auto wire = static_cast<int>(*key & 7);
    if (number == 0 || *key > UINT32_MAX) return unknown();
    if (wire == varint_wire) {
      const auto value = reader.varint();
      if (!value) return reader.malformed() ? unknown() : head;
      if (number != ProtoPacketData::kTargetTypeInfoFieldNumber) continue;
      if (!set_destination(head, ProtoPacketData::kTargetTypeInfo)) return unknown();
      head.target_type_number = static_cast<std::int32_t>(*value);
      continue;
    }
    if (number == ProtoPacketData::kTargetTypeInfoFieldNumber) return unknown();
    if (wire == fixed64_wire || wire == fixed32_wire) {
      if (!reader.bytes(wire == fixed64_wire ? 8 : 4)) return head;
      continue;
    }
    if (wire != length_delimited_wire) return unknown();
    const auto length = reader.varint();
    if (!length) return reader.malformed() ? unknown() : head;
    if (number == ProtoPacketData::kToTargetDataFieldNumber) {
      head.seen = Seen::header;
      // The position is already past the length, so 40 header bytes, a 3-byte key and length and a
      // 500-byte command give 543. The command itself may not have arrived yet.
      head.bytes_to_command_end = reader.position() + *length;
      return head;
    }
    const auto content = reader.bytes(*length);
    if (!content) return head;
    switch (number) {
      case ProtoPacketData::kClientInfoFieldNumber:
        if (head.client_info_seen) return unknown();
        head.client_info_seen = true;
        // A view into the prefix, valid only as long as the caller's buffer is.
        head.client_info = *content;
        break;
      case ProtoPacketData::kTargetClientInfoFieldNumber:
        if (!set_destination(head, ProtoPacketData::kTargetClientInfo)) return unknown();
        head.target_client_info = *content;
        break;
      case ProtoPacketData::kTargetRemoteInfoFieldNumber:
        // Only the kind of destination is noted; the hub's address is left to the full decoding.
        if (!set_destination(head, ProtoPacketData::kTargetRemoteInfo)) return unknown();
        break;
      default:
        break;
    }
  }
  // The prefix ended exactly between two fields, which still counts as more to come.
  return head;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
