#pragma once

#include <string>

#include <google/protobuf/message_lite.h>

namespace gibbon_test {

// The upper-case hexadecimal text of a message's encoding (required fields not checked).
std::string launch_text(const google::protobuf::MessageLite& message);

}  // namespace gibbon_test
