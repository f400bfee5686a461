#include "nimbo_shared_frog/nimbo_frog_both/interface_method/proto_slice_decode.hpp"

#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

namespace nimbo_shared_frog::nimbo_frog_both::interface_method {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

constexpr int nesting_limit = 100;
// Field entries of one message at most: a few bytes of input each, far more once decoded (an
// empty repeated entry is one object), so more would let a small message take much memory.
constexpr std::size_t entry_limit = 1'000'000;

enum WireType : std::uint64_t { varint = 0, fixed64 = 1, length_delimited = 2, start_group = 3, end_group = 4, fixed32 = 5 };

// What went wrong, and the (message, field) pairs being merged at the time, innermost first.
struct DecodeFailure {
  DecodeFailure(std::string text) : description(std::move(text)) {}  // NOLINT: a failure is its text

  std::string description;
  std::vector<std::pair<std::string, std::string>> stack;

  [[nodiscard]] std::string report() const {
    std::string pairs;
    for (const auto& [message, field] : stack) {
      if (!pairs.empty()) pairs += ", ";
      pairs += fmt::format("({:?}, {:?})", message, field);
    }
    return fmt::format("DecodeError {{ description: {:?}, stack: [{}] }}", description, pairs);
  }
};

WireType wire_type_of(const FieldDescriptor& field) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return fixed64;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return fixed32;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return length_delimited;
    case FieldDescriptor::TYPE_GROUP:
      return start_group;
    default:
      return varint;
  }
}

// What one walk over a message's bytes found besides failures.
struct ScanState {
  std::size_t entries = 0;
  // Singular enum fields whose last value read is not declared, by the path of singular message
  // fields that leads to them; the protobuf runtime keeps the value read before instead.
  std::vector<std::vector<const FieldDescriptor*>> undeclared_last_enums;
  // Singular enum fields whose last value read is declared: undeclared values read before it
  // are stale, or encoding again would put them after it.
  std::vector<std::vector<const FieldDescriptor*>> declared_last_enums;
  std::vector<const FieldDescriptor*> path;
  // Whether a field number the message type does not declare appears below the top level.
  bool undeclared_below_top = false;
  const TopFieldVisitor* top_visitor = nullptr;
};

bool is_undeclared_enum_value(const FieldDescriptor& field, std::uint64_t value) {
  return field.enum_type()->FindValueByNumber(static_cast<int>(static_cast<std::int32_t>(value))) == nullptr;
}

// A walk over the encoded bytes that checks what the protobuf runtime would let through.
class WireScan {
 public:
  WireScan(const std::uint8_t* at, const std::uint8_t* end, ScanState& state) : m_at(at), m_end(end), m_state(state) {}

  // Fields until the end of the bytes, or, inside a group, until that group's end key.
  std::optional<DecodeFailure> message(const Descriptor* type, int depth, std::optional<std::uint64_t> group) {
    // The last singular enum (or member of a oneof) read, field by field, and its value.
    std::vector<std::pair<const FieldDescriptor*, std::uint64_t>> last_read;
    const bool tracked = depth == static_cast<int>(m_state.path.size()) && !group;
    while (m_at < m_end) {
      if (++m_state.entries > entry_limit) return DecodeFailure{fmt::format("too many entries: more than {}", entry_limit)};
      const std::uint8_t* field_begin = m_at;
      const auto key = read_varint();
      if (!key) return DecodeFailure{"invalid varint"};
      if (*key > UINT32_MAX) return DecodeFailure{fmt::format("invalid key value: {}", *key)};
      const std::uint64_t wire = *key & 7;
      if (wire > fixed32) return DecodeFailure{fmt::format("invalid wire type value: {}", wire)};
      if (*key < 8) return DecodeFailure{"invalid tag value: 0"};
      const std::uint64_t number = *key >> 3;
      if (wire == end_group) {
        if (group == number) return std::nullopt;
        return DecodeFailure{"unexpected end group tag"};
      }
      const FieldDescriptor* field = type != nullptr ? type->FindFieldByNumber(static_cast<int>(number)) : nullptr;
      if (field == nullptr && depth > 0) m_state.undeclared_below_top = true;
      m_last_varint = 0;
      m_content = {};
      const bool descend = tracked && field != nullptr && !field->is_repeated() && field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
      if (descend) m_state.path.push_back(field);
      auto failure = value(field, static_cast<WireType>(wire), number, depth);
      if (descend) m_state.path.pop_back();
      if (failure) {
        if (field != nullptr) failure->stack.emplace_back(type->name(), field->name());
        return failure;
      }
      if (tracked && field != nullptr && !field->is_repeated()) note_read(last_read, *field, wire == varint ? m_last_varint : 0);
      if (depth == 0 && m_state.top_visitor != nullptr) {
        (*m_state.top_visitor)(EncodedField{static_cast<std::uint32_t>(number), static_cast<int>(wire), m_last_varint,
                                            std::span(field_begin, m_at), m_content});
      }
    }
    if (group) return DecodeFailure{"unexpected end of group"};
    if (tracked) record_undeclared_last(last_read);
    return std::nullopt;
  }

 private:
  // Remembers the field as the last read of its own and of its oneof.
  static void note_read(std::vector<std::pair<const FieldDescriptor*, std::uint64_t>>& last_read, const FieldDescriptor& field,
                        std::uint64_t value) {
    const auto* oneof = field.real_containing_oneof();
    const auto same = [&](const auto& read) {
      return read.first == &field || (oneof != nullptr && read.first->real_containing_oneof() == oneof);
    };
    std::erase_if(last_read, same);
    if (oneof != nullptr || field.cpp_type() == FieldDescriptor::CPPTYPE_ENUM) last_read.emplace_back(&field, value);
  }

  void record_undeclared_last(const std::vector<std::pair<const FieldDescriptor*, std::uint64_t>>& last_read) {
    for (const auto& [field, read] : last_read) {
      if (field->cpp_type() != FieldDescriptor::CPPTYPE_ENUM) continue;
      auto path = m_state.path;
      path.push_back(field);
      if (is_undeclared_enum_value(*field, read)) {
        m_state.undeclared_last_enums.push_back(std::move(path));
      } else {
        m_state.declared_last_enums.push_back(std::move(path));
      }
    }
  }

  std::optional<DecodeFailure> value(const FieldDescriptor* field, WireType wire, std::uint64_t number, int depth) {
    if (field != nullptr && wire != wire_type_of(*field) && !(wire == length_delimited && field->is_packable())) {
      return DecodeFailure{fmt::format("invalid wire type: {} (expected {})", wire_name(wire),
                                       wire_name(wire_type_of(*field)))};
    }
    switch (wire) {
      case varint: {
        const auto read = read_varint();
        if (!read) return DecodeFailure{"invalid varint"};
        m_last_varint = *read;
        return std::nullopt;
      }
      case fixed64:
        return skip(8);
      case fixed32:
        return skip(4);
      case length_delimited:
        return embedded(field, depth);
      case start_group:
        if (depth + 1 > nesting_limit) return DecodeFailure{"recursion limit reached"};
        return message(field != nullptr ? field->message_type() : nullptr, depth + 1, number);
      case end_group:
        break;
    }
    return DecodeFailure{"invalid wire type"};
  }

  std::optional<DecodeFailure> embedded(const FieldDescriptor* field, int depth) {
    const auto length = read_varint();
    if (!length) return DecodeFailure{"invalid varint"};
    if (*length > static_cast<std::uint64_t>(m_end - m_at)) return DecodeFailure{"buffer underflow"};
    const std::uint8_t* start = m_at;
    m_at += *length;
    m_content = std::span(start, static_cast<std::size_t>(*length));
    if (field == nullptr || field->type() != FieldDescriptor::TYPE_MESSAGE) return std::nullopt;
    if (depth + 1 > nesting_limit) return DecodeFailure{"recursion limit reached"};
    return WireScan(start, start + *length, m_state).message(field->message_type(), depth + 1, std::nullopt);
  }

  std::optional<DecodeFailure> skip(std::size_t count) {
    if (count > static_cast<std::size_t>(m_end - m_at)) return DecodeFailure{"buffer underflow"};
    m_at += count;
    return std::nullopt;
  }

  std::optional<std::uint64_t> read_varint() {
    std::uint64_t result = 0;
    for (int shift = 0; shift < 64 && m_at < m_end; shift += 7) {
      const std::uint8_t byte = *m_at++;
      if (shift == 63 && byte > 1) return std::nullopt;
      result |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return result;
    }
    return std::nullopt;
  }

  static std::string_view wire_name(WireType wire) {
    static constexpr std::string_view names[] = {"Varint", "SixtyFourBit", "LengthDelimited",
                                                 "StartGroup", "EndGroup", "ThirtyTwoBit"};
    return names[wire];
  }

  const std::uint8_t* m_at;
  const std::uint8_t* m_end;
  ScanState& m_state;
  std::uint64_t m_last_varint = 0;
  std::span<const std::uint8_t> m_content;
};

// The message that holds the last field of the path, when every message on the way is set.
google::protobuf::Message* holder_of(google::protobuf::Message& message, const std::vector<const FieldDescriptor*>& path) {
  google::protobuf::Message* at = &message;
  for (std::size_t step = 0; at != nullptr && step + 1 < path.size(); ++step) {
    const auto* reflection = at->GetReflection();
    at = reflection->HasField(*at, path[step]) ? reflection->MutableMessage(at, path[step]) : nullptr;
  }
  return at;
}

// Drops the undeclared values read before a declared last value of a singular enum, which the
// runtime keeps among the unknown fields: written after the field, they would win a second read.
void drop_values_before_declared_last(google::protobuf::Message& message, const ScanState& state) {
  for (const auto& path : state.declared_last_enums) {
    google::protobuf::Message* at = holder_of(message, path);
    if (at == nullptr) continue;
    auto* unknown = at->GetReflection()->MutableUnknownFields(at);
    for (int index = unknown->field_count() - 1; index >= 0; --index) {
      if (unknown->field(index).number() == path.back()->number()) unknown->DeleteSubrange(index, 1);
    }
  }
}

// Clears each singular enum whose last value read was undeclared, where the runtime kept an
// earlier one: the last value read wins, and an undeclared one stays among the unknown fields.
void clear_undeclared_last_enums(google::protobuf::Message& message, const ScanState& state) {
  for (const auto& path : state.undeclared_last_enums) {
    google::protobuf::Message* at = holder_of(message, path);
    if (at == nullptr) continue;
    const FieldDescriptor* field = path.back();
    const auto* reflection = at->GetReflection();
    if (const auto* oneof = field->real_containing_oneof()) {
      reflection->ClearOneof(at, oneof);
    } else if (reflection->HasField(*at, field)) {
      reflection->ClearField(at, field);
    }
  }
}

std::string failure_text(const DecodeFailure& failure, const Descriptor& type) {
  return fmt::format("{}, {}", failure.report(), type.name());
}

// Drops unknown fields whose numbers the message does not declare, in every nested message;
// entries under a declared number (an enum value this build does not know) stay.
void drop_undeclared_unknown_fields(google::protobuf::Message& message) {
  const auto* reflection = message.GetReflection();
  const auto* type = message.GetDescriptor();
  auto* unknown = reflection->MutableUnknownFields(&message);
  for (int index = unknown->field_count() - 1; index >= 0; --index) {
    if (type->FindFieldByNumber(unknown->field(index).number()) == nullptr) unknown->DeleteSubrange(index, 1);
  }
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (!field->is_repeated()) {
      drop_undeclared_unknown_fields(*reflection->MutableMessage(&message, field));
      continue;
    }
    for (int index = 0; index < reflection->FieldSize(message, field); ++index) {
      drop_undeclared_unknown_fields(*reflection->MutableRepeatedMessage(&message, field, index));
    }
  }
}

}  // namespace

CrateVoid decode_message_from_slice(google::protobuf::Message& message, const std::uint8_t* data, std::size_t length,
                                    std::source_location where) {
  message.Clear();
  if (length == 0) return {};
  const auto fail = [&](const DecodeFailure& failure) {
    return std::unexpected(CrateError::located(failure_text(failure, *message.GetDescriptor()), where));
  };
  if (data == nullptr) return fail(DecodeFailure{fmt::format("null data with length {}", length)});
  if (length > static_cast<std::size_t>(INT_MAX)) return fail(DecodeFailure{"message too large"});
  ScanState state;
  if (auto failure = WireScan(data, data + length, state).message(message.GetDescriptor(), 0, std::nullopt)) {
    return fail(*failure);
  }
  if (!message.ParsePartialFromArray(data, static_cast<int>(length))) {
    message.Clear();
    return fail(DecodeFailure{"message parse failed"});
  }
  clear_undeclared_last_enums(message, state);
  drop_values_before_declared_last(message, state);
  drop_undeclared_unknown_fields(message);
  return {};
}

CrateResult<EncodedScan> scan_encoded_message(const Descriptor& type, std::span<const std::uint8_t> bytes,
                                              const TopFieldVisitor& visit, std::source_location where) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(CrateError::located(failure_text(DecodeFailure{"message too large"}, type), where));
  }
  ScanState state;
  state.top_visitor = &visit;
  if (auto failure = WireScan(bytes.data(), bytes.data() + bytes.size(), state).message(&type, 0, std::nullopt)) {
    return std::unexpected(CrateError::located(failure_text(*failure, type), where));
  }
  return EncodedScan{state.undeclared_below_top || !state.undeclared_last_enums.empty()};
}

}  // namespace nimbo_shared_frog::nimbo_frog_both::interface_method
