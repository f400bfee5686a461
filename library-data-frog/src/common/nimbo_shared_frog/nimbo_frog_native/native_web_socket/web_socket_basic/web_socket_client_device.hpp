#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "proto_google_nimbo/web_socket/proto_client_info.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using web_socket::proto_client_info::ProtoClientInfo;
using ProtoClientType = web_socket::proto_client_info::ProtoClientInfo_ProtoClientType;

// The operations on a hub identity: (client type, device id).
struct TraitWebSocketClientDevice {
  static std::string get_device_id(const ProtoClientInfo& identity);
  // 1 is the render page, 2 the browser shell, every other number the collector.
  static ProtoClientType get_device_type(const ProtoClientInfo& identity);
  // The client type number as it came, also one the schema does not declare.
  static std::int32_t get_device_type_number(const ProtoClientInfo& identity);
  // The number is one of the declared client types.
  static bool is_declared_type_number(std::int64_t number);
  // Same client type number and same device id.
  static bool same_device(const ProtoClientInfo& left, const ProtoClientInfo& right);

  // The handshake path text: the upper-case hexadecimal encoding, both fields always written.
  static CrateResult<std::string> into_path_url_string(const ProtoClientInfo& identity);
  // Percent-decoding, hexadecimal pairs of either case, then the lenient decoding (defaults for
  // missing fields; an undeclared client type number is kept as it came).
  static CrateResult<ProtoClientInfo> from_path_url_string(std::string_view text);

  // An identity of a declared type.
  static ProtoClientInfo make(ProtoClientType type, std::string device_id);
  // The one-line debug text used in records.
  static std::string debug_text(const ProtoClientInfo& identity);
};

// Orders identities by client type number, then device id.
struct ClientInfoLess {
  bool operator()(const ProtoClientInfo& left, const ProtoClientInfo& right) const;
};

// The last value kept among the unknown fields under `number` (an enumeration value the schema
// does not declare is kept there by the decoder).
std::optional<std::int64_t> last_unknown_varint(const google::protobuf::Message& message, int number);

// The device id of every hub client of this process, from the stored hub settings, fixed on
// first use.
const std::string& web_socket_device_id_self();

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
