#pragma once

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_proto_schema_json {

// A schema value as the page writes it into logs, element ids and file names: the fields outside
// oneofs in declaration order under their schema names (an absent optional as null), then each
// oneof under its own name, as null or as {"MemberInCamelCase": value}; enumerations as numbers,
// bytes as arrays of numbers.
nlohmann::ordered_json proto_schema_json(const google::protobuf::Message& message);

// Sets every required field that is not set, recursively through the set message fields, to its
// schema default, so that a strict reader of the plugin side accepts the message.
void fill_required_defaults(google::protobuf::Message& message);

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_proto_schema_json
