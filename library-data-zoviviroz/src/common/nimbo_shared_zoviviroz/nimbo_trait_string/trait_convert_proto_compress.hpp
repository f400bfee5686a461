#pragma once

#include <google/protobuf/message_lite.h>

#include <string>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_zoviviroz::nimbo_trait_string {

struct TraitConvertProtoCompress {
  // The message's binary encoding as upper-case hexadecimal text (nothing is compressed).
  static crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::string> proto_to_compress_url_safe_string(
      const google::protobuf::MessageLite& message);
};

}  // namespace nimbo_shared_zoviviroz::nimbo_trait_string
