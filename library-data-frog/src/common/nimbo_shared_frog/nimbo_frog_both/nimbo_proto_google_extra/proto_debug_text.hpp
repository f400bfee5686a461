#pragma once

#include <string>
#include <string_view>

#include <google/protobuf/message.h>

namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra {

// A schema value's one-line debug text: a message as its type name and its fields in braces
// ("name: value", separated by ", "; texts quoted and escaped; an optional field as Some(..) or
// None; a oneof under its own name as Some(MemberInCamelCase(..)) or None), a message without
// fields as its type name alone.
std::string proto_debug_text(const google::protobuf::Message& message);

// "AGetVersion10Response" for "a_get_version_10_response".
std::string camel_case_name(std::string_view snake_name);

// A oneof member's debug text: its CamelCase name with its message in parentheses.
std::string oneof_member_debug_text(const google::protobuf::Message& holder,
                                    const google::protobuf::FieldDescriptor& member);

}  // namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra
