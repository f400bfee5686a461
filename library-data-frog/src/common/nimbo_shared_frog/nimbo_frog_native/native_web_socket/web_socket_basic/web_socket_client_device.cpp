/*
 * Treats a client's identity as a pair of type number and id, and converts it to and from the text
 * carried in a URL path. Comparing, ordering, encoding and logging all take the type from
 * get_device_type_number, which also finds numbers the enum does not declare, so two undeclared
 * types stay distinct. Encoding writes the protobuf wire bytes by hand and makes them URL-safe;
 * decoding reverses the text step and parses the message. The process's own id is read from the
 * configuration once and kept.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"

#include <fmt/format.h>
#include <google/protobuf/unknown_field_set.h>

#include <climits>
#include <tuple>
#include <vector>

#include "nimbo_shared_elephant/config_system/web_socket_config.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/interface_method/proto_slice_decode.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

constexpr int client_type_field = ProtoClientInfo::kClientTypeFieldNumber;

void append_varint(std::string& out, std::uint64_t value) {
  // Seven bits go out per byte, lowest first, the high bit marking that more follow: 300 becomes
  // 0xAC 0x02. Zero skips the loop and still yields one byte.
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

}  // namespace

std::string TraitWebSocketClientDevice::get_device_id(const ProtoClientInfo& identity) { return identity.client_id(); }

// Lossy: any number without a case of its own becomes the default type, so identities must be
// compared by get_device_type_number instead.
ProtoClientType TraitWebSocketClientDevice::get_device_type(const ProtoClientInfo& identity) {
  switch (get_device_type_number(identity)) {
    case ProtoClientInfo::VideoRenderWebpage:
      return ProtoClientInfo::VideoRenderWebpage;
    case ProtoClientInfo::ElectronBrowserExt:
      return ProtoClientInfo::ElectronBrowserExt;
    default:
      return ProtoClientInfo::ZizudTencentLiveFaceCollector;
  }
}

std::int32_t TraitWebSocketClientDevice::get_device_type_number(const ProtoClientInfo& identity) {
  if (identity.has_client_type()) return identity.client_type();
  // An enum number the parser does not know can land in the unknown fields, leaving client_type
  // unset. The cast keeps the low 32 bits, which brings a sign-extended negative back to its
  // value.
  if (const auto kept = last_unknown_varint(identity, client_type_field)) return static_cast<std::int32_t>(*kept);
  return identity.client_type();
}

// The range is checked before the cast to int, which would otherwise turn 4294967297 into 1 and
// could pass it as declared.
bool TraitWebSocketClientDevice::is_declared_type_number(std::int64_t number) {
  return number >= 0 && number <= std::int64_t{INT32_MAX} &&
         web_socket::proto_client_info::ProtoClientInfo_ProtoClientType_IsValid(static_cast<int>(number));
}

bool TraitWebSocketClientDevice::same_device(const ProtoClientInfo& left, const ProtoClientInfo& right) {
  return get_device_type_number(left) == get_device_type_number(right) && left.client_id() == right.client_id();
}

CrateResult<std::string> TraitWebSocketClientDevice::into_path_url_string(const ProtoClientInfo& identity) {
  std::string encoded;
  const std::string& id = identity.client_id();
  // Room for two tag bytes, a type varint of up to ten bytes and a length varint of up to four.
  encoded.reserve(id.size() + 16);
  // Tag of field 1 as a varint: (1 << 3) | 0. The type is written even when the identity leaves it
  // unset.
  encoded.push_back(0x08);
  // A negative number travels as the ten-byte varint of its 64-bit two's complement.
  append_varint(encoded, static_cast<std::uint64_t>(static_cast<std::int64_t>(get_device_type_number(identity))));
  // Tag of field 2 as length-delimited: (2 << 3) | 2; the byte count must come before the id.
  encoded.push_back(0x12);
  append_varint(encoded, id.size());
  encoded += id;
  return nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip::from_byte_to_string_url_safe(encoded);
}

CrateResult<ProtoClientInfo> TraitWebSocketClientDevice::from_path_url_string(std::string_view text) {
  return nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress::proto_from_compress_url_safe_string<ProtoClientInfo>(
      text, [](std::span<const std::uint8_t> bytes) {
        return nimbo_frog_both::interface_method::proto_struct_from_slice_ptr<ProtoClientInfo>(bytes.data(), bytes.size());
      });
}

ProtoClientInfo TraitWebSocketClientDevice::make(ProtoClientType type, std::string device_id) {
  ProtoClientInfo identity;
  identity.set_client_type(type);
  identity.set_client_id(std::move(device_id));
  return identity;
}

std::string TraitWebSocketClientDevice::debug_text(const ProtoClientInfo& identity) {
  const std::int32_t number = get_device_type_number(identity);
  const std::string type = is_declared_type_number(number)
                               ? web_socket::proto_client_info::ProtoClientInfo_ProtoClientType_Name(static_cast<ProtoClientType>(number))
                               : std::to_string(number);
  // The id is printed quoted and escaped, so a line break in it cannot split a log record.
  return fmt::format("client_type: {} client_id: {:?}", type, identity.client_id());
}

// Orders by type number, then id, so two identities are equivalent here exactly when same_device
// holds. The numbers are named locals because std::tie binds only to lvalues.
bool ClientInfoLess::operator()(const ProtoClientInfo& left, const ProtoClientInfo& right) const {
  const auto left_type = TraitWebSocketClientDevice::get_device_type_number(left);
  const auto right_type = TraitWebSocketClientDevice::get_device_type_number(right);
  return std::tie(left_type, left.client_id()) < std::tie(right_type, right.client_id());
}

std::optional<std::int64_t> last_unknown_varint(const google::protobuf::Message& message, int number) {
  const auto& unknown = message.GetReflection()->GetUnknownFields(message);
  std::optional<std::int64_t> kept;
  // Runs to the end without stopping at a match, since the last occurrence of a field wins: 7
  // followed by 9 gives 9. Entries with the same number but another wire type are passed over.
  for (int index = 0; index < unknown.field_count(); ++index) {
    const auto& field = unknown.field(index);
    if (field.number() == number && field.type() == google::protobuf::UnknownField::TYPE_VARINT) {
      kept = static_cast<std::int64_t>(field.varint());
    }
  }
  return kept;
}

// The first call fixes the id, with thread-safe initialization; later configuration changes do not
// alter it.
const std::string& web_socket_device_id_self() {
  // Never destroyed: connection tasks may still read it while the process ends.
  static const std::string* const device_id =
      new std::string(nimbo_shared_elephant::config_system::WebSocketConfig::read()->device_info.device_id);
  return *device_id;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
