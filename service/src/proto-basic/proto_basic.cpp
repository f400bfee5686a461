/*
 * Setters that copy bytes into an object given as an untyped pointer, which must really be of the
 * type each setter casts to.
 */
#include "proto-basic/proto_basic.hpp"

#include <limits>
#include <string>

#include <google/protobuf/message.h>

std::int32_t set_proto_closure(void* target, const std::uint8_t* data, std::size_t length) {
  // The checks run in this order, so null data with length 0 gives -1003, not -1004.
  if (data == nullptr) return -1003;
  if (length == 0) return -1004;
  if (target == nullptr) return -1005;
  if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) return -1006;
  auto* message = static_cast<google::protobuf::Message*>(target);
  return message->ParseFromArray(data, static_cast<int>(length)) ? 0 : -1006;
}

std::int32_t set_string_closure(void* target, const std::uint8_t* data, std::size_t length) {
  auto* text = static_cast<std::string*>(target);
  if (length == 0) {
    text->clear();
  } else {
    text->assign(reinterpret_cast<const char*>(data), length);
  }
  return 0;
}
