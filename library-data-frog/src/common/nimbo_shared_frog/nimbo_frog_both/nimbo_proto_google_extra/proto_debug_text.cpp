/*
 * Renders a protobuf message as debug text through descriptors and reflection, so no generated
 * type has to be known here. proto_debug_text walks the declared fields and sends plain ones
 * through field_text and oneofs through oneof_text; both reach value_text for a single value.
 * value_text calls proto_debug_text again for a nested message, so the recursion goes as deep as
 * the message does. Nothing is shared between calls.
 */
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/proto_debug_text.hpp"

#include <cctype>
#include <vector>

#include <fmt/format.h>

namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::OneofDescriptor;
using google::protobuf::Reflection;

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would count
        // as control characters, and UTF-8 text would be broken up. As it is, they pass through
        // unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string bytes_text(std::string_view bytes) {
  std::vector<unsigned> values;
  values.reserve(bytes.size());
  // Going through unsigned char keeps byte 0xff at 255 instead of a sign-extended number, and the
  // unsigned elements print as decimals, such as "[0, 255]".
  for (const char c : bytes) values.push_back(static_cast<unsigned char>(c));
  return fmt::format("[{}]", fmt::join(values, ", "));
}

// Text of one value, bare of any Some(..). The index counts only for a repeated field; for a
// singular one it is ignored and callers pass 0. The repeated and singular getters are not
// interchangeable, hence the choice in each case.
std::string value_text(const Message& message, const FieldDescriptor& field, int index) {
  const Reflection& reflection = *message.GetReflection();
  const bool repeated = field.is_repeated();
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(repeated ? reflection.GetRepeatedInt32(message, &field, index) : reflection.GetInt32(message, &field));
    case FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(repeated ? reflection.GetRepeatedInt64(message, &field, index) : reflection.GetInt64(message, &field));
    case FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(repeated ? reflection.GetRepeatedUInt32(message, &field, index) : reflection.GetUInt32(message, &field));
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(repeated ? reflection.GetRepeatedUInt64(message, &field, index) : reflection.GetUInt64(message, &field));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return fmt::format("{}", repeated ? reflection.GetRepeatedDouble(message, &field, index) : reflection.GetDouble(message, &field));
    case FieldDescriptor::CPPTYPE_FLOAT:
      return fmt::format("{}", repeated ? reflection.GetRepeatedFloat(message, &field, index) : reflection.GetFloat(message, &field));
    case FieldDescriptor::CPPTYPE_BOOL:
      return (repeated ? reflection.GetRepeatedBool(message, &field, index) : reflection.GetBool(message, &field)) ? "true" : "false";
    case FieldDescriptor::CPPTYPE_ENUM: {
      // Read as a plain int, because an open enum can hold a number its type does not declare;
      // such a value has no descriptor and prints as its number.
      const int number = repeated ? reflection.GetRepeatedEnumValue(message, &field, index) : reflection.GetEnumValue(message, &field);
      const auto* value = field.enum_type()->FindValueByNumber(number);
      return value != nullptr ? value->name() : std::to_string(number);
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      // Must live as long as `text`, since the getter may build the string here and return a
      // reference to it.
      std::string scratch;
      const std::string& text = repeated ? reflection.GetRepeatedStringReference(message, &field, index, &scratch)
                                         : reflection.GetStringReference(message, &field, &scratch);
      return field.type() == FieldDescriptor::TYPE_BYTES ? bytes_text(text) : quoted(text);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // For an unset message field reflection returns the default instance, so a missing required
      // message still prints, with its fields unset.
      return proto_debug_text(repeated ? reflection.GetRepeatedMessage(message, &field, index) : reflection.GetMessage(message, &field));
  }
  return {};
}

std::string field_text(const Message& message, const FieldDescriptor& field) {
  const Reflection& reflection = *message.GetReflection();
  // Repeated fields have to be handled first, as HasField may not be called on them. An empty one
  // prints "[]", not None.
  if (field.is_repeated()) {
    std::vector<std::string> items;
    for (int i = 0; i < reflection.FieldSize(message, &field); ++i) items.push_back(value_text(message, field, i));
    return fmt::format("[{}]", fmt::join(items, ", "));
  }
  if (field.is_required()) return value_text(message, field, 0);
  // A field without presence tracking counts as absent at its default value, so a plain proto3
  // integer holding 0 prints None.
  if (!reflection.HasField(message, &field)) return "None";
  return fmt::format("Some({})", value_text(message, field, 0));
}

std::string oneof_text(const Message& message, const OneofDescriptor& oneof) {
  const FieldDescriptor* member = message.GetReflection()->GetOneofFieldDescriptor(message, &oneof);
  if (member == nullptr) return "None";
  return fmt::format("Some({})", oneof_member_debug_text(message, *member));
}

}  // namespace

// An underscore is dropped and raises the next character, as does the start; the rest keeps its
// case. In "version_10" the 1 is marked for raising but toupper leaves digits alone, giving
// "Version10". Repeated underscores act as one.
std::string camel_case_name(std::string_view snake_name) {
  std::string out;
  bool upper = true;
  for (const char c : snake_name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

std::string oneof_member_debug_text(const Message& holder, const FieldDescriptor& member) {
  // A oneof member cannot be repeated, so index 0 is a mere filler. Whether the member is set is
  // not checked here; oneof_text passes the one that is.
  return fmt::format("{}({})", camel_case_name(member.name()), value_text(holder, member, 0));
}

std::string proto_debug_text(const Message& message) {
  const auto* descriptor = message.GetDescriptor();
  std::vector<std::string> parts;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor& field = *descriptor->field(i);
    // Null also for the synthetic oneof that protobuf wraps around a proto3 optional field, so
    // such a field prints under its own name as Some(..) or None.
    const OneofDescriptor* oneof = field.real_containing_oneof();
    if (oneof == nullptr) {
      parts.push_back(fmt::format("{}: {}", field.name(), field_text(message, field)));
    } else if (oneof->field(0) == &field) {
      // Only the first declared member produces a part, whichever member is set, so a oneof of
      // three members appears once, at the place of its first.
      parts.push_back(fmt::format("{}: {}", oneof->name(), oneof_text(message, *oneof)));
    }
  }
  // Every field leads to a part, directly or through its oneof, so no parts means the type
  // declares no fields.
  if (parts.empty()) return descriptor->name();
  return fmt::format("{} {{ {} }}", descriptor->name(), fmt::join(parts, ", "));
}

}  // namespace nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra
