/*
 * Checks the arguments in a fixed order, then parses; the first failed check decides the code.
 */
#include "basic-system/proto_setter.hpp"

#include <limits>

#include <google/protobuf/message.h>

namespace photo_e {

std::int32_t set_proto_closure(void* target, const std::uint8_t* data, std::size_t length) {
  if (data == nullptr) return -1003;
  if (length == 0) return -1004;
  if (target == nullptr) return -1005;
  // ParseFromArray takes an int, so a longer length must be refused before the cast.
  if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) return -1006;
  return static_cast<google::protobuf::Message*>(target)->ParseFromArray(data, static_cast<int>(length)) ? 0 : -1006;
}

}  // namespace photo_e
