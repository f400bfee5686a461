/*
 * Renders a protobuf message as ordered JSON and fills unset required fields with defaults, both
 * by walking descriptors through reflection. proto_schema_json sends fields outside oneofs to
 * field_json, which splits them between repeated_value and single_value; these call
 * proto_schema_json again for nested messages, so recursion follows the message's nesting.
 * Rendering leaves the message unchanged, while fill_required_defaults edits it in place and
 * recurses over the messages that are set.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_proto_schema_json.hpp"

#include <cstdint>
#include <vector>

#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/proto_debug_text.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_proto_schema_json {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::camel_case_name;

namespace {

// Raw bytes need not be valid UTF-8, which a JSON string must be, so each byte becomes a number
// from 0 to 255: the bytes 0x41 0xFF give [65,255].
nlohmann::ordered_json bytes_json(const std::string& bytes) {
  auto array = nlohmann::ordered_json::array();
  for (const unsigned char byte : bytes) array.push_back(static_cast<std::uint8_t>(byte));
  return array;
}

// Reflection getters return the schema default for an unset field, which is how an unset required
// field still gets a value. The field must be singular; repeated fields have their own getters.
nlohmann::ordered_json single_value(const Message& message, const FieldDescriptor& field) {
  const Reflection& reflection = *message.GetReflection();
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: return reflection.GetInt32(message, &field);
    case FieldDescriptor::CPPTYPE_INT64: return reflection.GetInt64(message, &field);
    case FieldDescriptor::CPPTYPE_UINT32: return reflection.GetUInt32(message, &field);
    case FieldDescriptor::CPPTYPE_UINT64: return reflection.GetUInt64(message, &field);
    case FieldDescriptor::CPPTYPE_DOUBLE: return reflection.GetDouble(message, &field);
    // JSON numbers are stored as double, so a float is widened and 0.1f prints as
    // 0.10000000149011612.
    case FieldDescriptor::CPPTYPE_FLOAT: return reflection.GetFloat(message, &field);
    case FieldDescriptor::CPPTYPE_BOOL: return reflection.GetBool(message, &field);
    // Read as a plain integer, so a number that has no name in the enum can still be written.
    case FieldDescriptor::CPPTYPE_ENUM: return reflection.GetEnumValue(message, &field);
    case FieldDescriptor::CPPTYPE_STRING: {
      auto text = reflection.GetString(message, &field);
      // Protobuf gives string and bytes fields the same C++ type; only the schema type tells them
      // apart.
      if (field.type() == FieldDescriptor::TYPE_BYTES) return bytes_json(text);
      return text;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: return proto_schema_json(reflection.GetMessage(message, &field));
  }
  return nullptr;
}

// Mirrors single_value for one element, with the index between 0 and FieldSize - 1. The two
// switches must stay in step, or a type would be written differently inside a list.
nlohmann::ordered_json repeated_value(const Message& message, const FieldDescriptor& field, int index) {
  const Reflection& reflection = *message.GetReflection();
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: return reflection.GetRepeatedInt32(message, &field, index);
    case FieldDescriptor::CPPTYPE_INT64: return reflection.GetRepeatedInt64(message, &field, index);
    case FieldDescriptor::CPPTYPE_UINT32: return reflection.GetRepeatedUInt32(message, &field, index);
    case FieldDescriptor::CPPTYPE_UINT64: return reflection.GetRepeatedUInt64(message, &field, index);
    case FieldDescriptor::CPPTYPE_DOUBLE: return reflection.GetRepeatedDouble(message, &field, index);
    case FieldDescriptor::CPPTYPE_FLOAT: return reflection.GetRepeatedFloat(message, &field, index);
    case FieldDescriptor::CPPTYPE_BOOL: return reflection.GetRepeatedBool(message, &field, index);
    case FieldDescriptor::CPPTYPE_ENUM: return reflection.GetRepeatedEnumValue(message, &field, index);
    case FieldDescriptor::CPPTYPE_STRING: {
      auto text = reflection.GetRepeatedString(message, &field, index);
      if (field.type() == FieldDescriptor::TYPE_BYTES) return bytes_json(text);
      return text;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: return proto_schema_json(reflection.GetRepeatedMessage(message, &field, index));
  }
  return nullptr;
}

nlohmann::ordered_json field_json(const Message& message, const FieldDescriptor& field) {
  const Reflection& reflection = *message.GetReflection();
  // Repeated fields are handled first because HasField may not be called on them. An empty one
  // becomes [] and not null, and a map field becomes an array of its entry messages.
  if (field.is_repeated()) {
    auto array = nlohmann::ordered_json::array();
    for (int i = 0; i < reflection.FieldSize(message, &field); ++i) array.push_back(repeated_value(message, field, i));
    return array;
  }
  // Required fields are written with their value (default when unset); optional ones as null.
  if (field.is_optional() && field.has_presence() && !reflection.HasField(message, &field)) return nullptr;
  // Fields without presence also arrive here, so a proto3 int32 that was never set is written as
  // 0.
  return single_value(message, field);
}

// Setting a field to its default looks redundant but marks it as present, so HasField turns true
// and the field is serialized.
void fill_required_field(Message& message, const FieldDescriptor& field) {
  const Reflection& reflection = *message.GetReflection();
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: reflection.SetInt32(&message, &field, field.default_value_int32()); break;
    case FieldDescriptor::CPPTYPE_INT64: reflection.SetInt64(&message, &field, field.default_value_int64()); break;
    case FieldDescriptor::CPPTYPE_UINT32: reflection.SetUInt32(&message, &field, field.default_value_uint32()); break;
    case FieldDescriptor::CPPTYPE_UINT64: reflection.SetUInt64(&message, &field, field.default_value_uint64()); break;
    case FieldDescriptor::CPPTYPE_DOUBLE: reflection.SetDouble(&message, &field, field.default_value_double()); break;
    case FieldDescriptor::CPPTYPE_FLOAT: reflection.SetFloat(&message, &field, field.default_value_float()); break;
    case FieldDescriptor::CPPTYPE_BOOL: reflection.SetBool(&message, &field, field.default_value_bool()); break;
    case FieldDescriptor::CPPTYPE_ENUM: reflection.SetEnum(&message, &field, field.default_value_enum()); break;
    case FieldDescriptor::CPPTYPE_STRING: reflection.SetString(&message, &field, field.default_value_string()); break;
    // Mutable access alone marks the submessage as set; its own required fields are filled when
    // fill_required_defaults recurses into it.
    case FieldDescriptor::CPPTYPE_MESSAGE: reflection.MutableMessage(&message, &field); break;
  }
}

}  // namespace

nlohmann::ordered_json proto_schema_json(const Message& message) {
  const auto* descriptor = message.GetDescriptor();
  const Reflection& reflection = *message.GetReflection();
  auto object = nlohmann::ordered_json::object();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor& field = *descriptor->field(i);
    // A proto3 optional field sits in a synthetic oneof, for which this returns null, so it is
    // written here as a plain field. Members of real oneofs wait for the second loop.
    if (field.real_containing_oneof() != nullptr) continue;
    object[field.name()] = field_json(message, field);
  }
  for (int i = 0; i < descriptor->oneof_decl_count(); ++i) {
    const auto* oneof = descriptor->oneof_decl(i);
    // The fields of synthetic oneofs were already written by the first loop; without this skip
    // they would appear twice.
    if (oneof->is_synthetic()) continue;
    const FieldDescriptor* member = reflection.GetOneofFieldDescriptor(message, oneof);
    if (member == nullptr) {
      object[oneof->name()] = nullptr;
      continue;
    }
    auto chosen = nlohmann::ordered_json::object();
    // A oneof member cannot be repeated and is known to be set here, so single_value is enough.
    chosen[camel_case_name(member->name())] = single_value(message, *member);
    object[oneof->name()] = std::move(chosen);
  }
  return object;
}

void fill_required_defaults(Message& message) {
  const auto* descriptor = message.GetDescriptor();
  const Reflection& reflection = *message.GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor& field = *descriptor->field(i);
    // Fields that are already set keep their value, so running this twice changes nothing more.
    if (field.is_required() && !reflection.HasField(message, &field)) fill_required_field(message, field);
  }
  std::vector<const FieldDescriptor*> set_fields;
  // Listed after the loop above so that submessages it has just created are included. For example,
  // an unset required message holding a required int32 is created first, then listed, then gets
  // its int32 filled by the recursion. Unset optional messages are not listed and stay absent.
  reflection.ListFields(message, &set_fields);
  for (const auto* field : set_fields) {
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      for (int j = 0; j < reflection.FieldSize(message, field); ++j) {
        // Each element is filled in place; an empty list has no elements and is not listed at all.
        fill_required_defaults(*reflection.MutableRepeatedMessage(&message, field, j));
      }
    } else {
      fill_required_defaults(*reflection.MutableMessage(&message, field));
    }
  }
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_proto_schema_json
