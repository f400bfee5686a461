/*
 * Reads the fakes' settings from the environment, appends their trace lines, and builds protobuf
 * answers by reflection, so no concrete message type is named here. Settings are looked up again
 * on each call, while the count of matching trace lines lives for the whole process. A trace line
 * goes to the file first and only then may hold its caller. On the answer side, answer_success
 * picks the variant, lets the caller fill parts of it, and leaves the rest to fill_required, which
 * recurses through set_default.
 */
#include "fake_plugin_kit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

namespace fake_plugin_kit {

namespace {
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Works on ASCII only, whatever the locale: "render-iced" and "render_iced" both become
// "RENDER_ICED".
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '-') c = '_';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Takes singular fields only, since these reflection setters reject repeated ones. Writing the
// default explicitly marks the field as present, which a required field needs even when its value
// does not change.
void set_default(Message& message, const FieldDescriptor& field) {
  const auto* reflection = message.GetReflection();
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: reflection->SetInt32(&message, &field, field.default_value_int32()); break;
    case FieldDescriptor::CPPTYPE_INT64: reflection->SetInt64(&message, &field, field.default_value_int64()); break;
    case FieldDescriptor::CPPTYPE_UINT32: reflection->SetUInt32(&message, &field, field.default_value_uint32()); break;
    case FieldDescriptor::CPPTYPE_UINT64: reflection->SetUInt64(&message, &field, field.default_value_uint64()); break;
    case FieldDescriptor::CPPTYPE_DOUBLE: reflection->SetDouble(&message, &field, field.default_value_double()); break;
    case FieldDescriptor::CPPTYPE_FLOAT: reflection->SetFloat(&message, &field, field.default_value_float()); break;
    case FieldDescriptor::CPPTYPE_BOOL: reflection->SetBool(&message, &field, field.default_value_bool()); break;
    case FieldDescriptor::CPPTYPE_ENUM: reflection->SetEnum(&message, &field, field.default_value_enum()); break;
    case FieldDescriptor::CPPTYPE_STRING: reflection->SetString(&message, &field, field.default_value_string()); break;
    // MutableMessage creates the sub-message, whose own required fields must then be set too.
    case FieldDescriptor::CPPTYPE_MESSAGE: fill_required(*reflection->MutableMessage(&message, &field)); break;
  }
}

// Whether this tracing of the line is the held one: every occurrence, or only the
// FAKE_PLUGIN_HOLD_OCCURRENCE-th (from 1) when that is set. Called under the trace lock.
bool held_occurrence(std::string_view line) {
  // Counts matching lines only. It has no lock of its own and relies on the one trace holds.
  static std::int64_t seen = 0;
  // An unset variable compares unequal to every line, even an empty one, so nothing is held by
  // default.
  if (setting("FAKE_PLUGIN_HOLD_AT") != line) return false;
  const auto chosen = setting("FAKE_PLUGIN_HOLD_OCCURRENCE");
  ++seen;
  // With 2 chosen, the first match gives seen = 1 and passes, the second is held, the third
  // passes. Text that is no number reads as 0, which seen never equals here, so no caller is held.
  return !chosen || chosen->empty() || std::strtoll(chosen->c_str(), nullptr, 10) == seen;
}

// Reads one line of the FIFO a byte at a time, so that each line written frees one held caller
// and the lines after it stay for the others.
void wait_for_release(const std::string& fifo) {
  // Opening a FIFO for reading blocks until a writer opens it, so the hold usually begins here
  // rather than in read.
  const int descriptor = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return;
  for (char byte = 0; byte != '\n';) {
    const ssize_t got = ::read(descriptor, &byte, 1);
    // A signal must not release the caller, so an interrupted read is tried again.
    if (got < 0 && errno == EINTR) continue;
    // End of file, when the writers have closed without a line break, also ends the wait.
    if (got <= 0) break;
  }
  ::close(descriptor);
}

}  // namespace

void trace(std::string_view line) {
  static std::mutex lock;
  const char* path = std::getenv("FAKE_PLUGIN_TRACE");
  // Without a trace file there is no hold either, and the occurrence is not counted.
  if (path == nullptr || *path == '\0') return;
  bool held = false;
  {
    // One lock covers the append and the count, so occurrence numbers follow the order of the
    // lines in the file.
    std::lock_guard guard(lock);
    // The stream closes at the end of this block, so the line is in the file before the caller
    // waits and a test can watch for it.
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << '\n';
    held = held_occurrence(line);
  }
  if (!held) return;
  // Waits outside the lock; otherwise one held caller would block every other thread that traces.
  if (const auto fifo = setting("FAKE_PLUGIN_HOLD_FIFO")) wait_for_release(*fifo);
}

// A variable set to nothing gives an empty string, not nullopt, so callers check for both.
std::optional<std::string> setting(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::int64_t number_setting(std::string_view word, std::string_view key, std::int64_t fallback) {
  auto value = setting("FAKE_" + upper(word) + "_" + upper(key));
  // Only an unset or empty variable gives the fallback; text that does not start with a number
  // gives 0.
  if (!value || value->empty()) return fallback;
  return std::strtoll(value->c_str(), nullptr, 10);
}

// For "render_iced" and "11" this reads FAKE_RENDER_ICED_RC_11.
std::int32_t configured_code(std::string_view word, std::string_view entry_number) {
  return static_cast<std::int32_t>(number_setting(word, "RC_" + std::string(entry_number), 0));
}

void fill_required(Message& message) {
  const auto* descriptor = message.GetDescriptor();
  const auto* reflection = message.GetReflection();
  for (int index = 0; index < descriptor->field_count(); ++index) {
    const FieldDescriptor& field = *descriptor->field(index);
    // Fields that are already set keep their values, so callers can put in their own before this
    // runs.
    if (field.is_required() && !reflection->HasField(message, &field)) set_default(message, field);
    if (field.cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    // No elements are added to a repeated field; those present are completed. Likewise an optional
    // sub-message that is unset stays unset.
    if (field.is_repeated()) {
      for (int element = 0; element < reflection->FieldSize(message, &field); ++element) {
        fill_required(*reflection->MutableRepeatedMessage(&message, &field, element));
      }
    } else if (reflection->HasField(message, &field)) {
      fill_required(*reflection->MutableMessage(&message, &field));
    }
  }
}

int request_command_number(const Message& request) {
  const auto* descriptor = request.GetDescriptor();
  // Only the first declared oneof is looked at. 0 can stand for none because protobuf field
  // numbers start at 1.
  if (descriptor->oneof_decl_count() == 0) return 0;
  const FieldDescriptor* set = request.GetReflection()->GetOneofFieldDescriptor(request, descriptor->oneof_decl(0));
  return set != nullptr ? set->number() : 0;
}

bool answer_success(Message& response, int command, const std::function<void(Message&)>& fill) {
  const FieldDescriptor* member = response.GetDescriptor()->FindFieldByNumber(command);
  // The request's command number doubles as the field number of its answer in the response.
  if (member == nullptr || member->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return false;
  Message& answer = *response.GetReflection()->MutableMessage(&response, member);
  if (answer.GetDescriptor()->oneof_decl_count() == 0) return false;
  // Success is found by position, not by name: it has to be the first field of the answer's first
  // oneof, and a message.
  const FieldDescriptor* success = answer.GetDescriptor()->oneof_decl(0)->field(0);
  Message& body = *answer.GetReflection()->MutableMessage(&answer, success);
  for (int index = 0; index < body.GetDescriptor()->field_count(); ++index) {
    const FieldDescriptor* field = body.GetDescriptor()->field(index);
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && field->is_required()) {
      fill(*body.GetReflection()->MutableMessage(&body, field));
    }
  }
  // Runs after fill, so the values fill has set stay and sub-messages it has added are completed
  // as well.
  fill_required(body);
  return true;
}

// Searches depth first in field order, so a match nested in an earlier field wins over a later
// sibling. The message itself is not compared, and the result points into it, so it lives no
// longer than the message.
const Message* find_sub_message(const Message& message, std::string_view full_name) {
  const auto* descriptor = message.GetDescriptor();
  const auto* reflection = message.GetReflection();
  for (int index = 0; index < descriptor->field_count(); ++index) {
    const FieldDescriptor* field = descriptor->field(index);
    // The repeated check has to come before HasField, which does not accept repeated fields.
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || field->is_repeated() ||
        !reflection->HasField(message, field)) {
      continue;
    }
    const Message& sub = reflection->GetMessage(message, field);
    if (sub.GetDescriptor()->full_name() == full_name) return &sub;
    if (const Message* deeper = find_sub_message(sub, full_name)) return deeper;
  }
  return nullptr;
}

std::int32_t parse_setter(void* target, const std::uint8_t* data, std::size_t length) {
  auto* message = static_cast<Message*>(target);
  // Parsing replaces what the message held. The partial form accepts input that lacks required
  // fields, so -1 means malformed bytes.
  return message->ParsePartialFromArray(data, static_cast<int>(length)) ? 0 : -1;
}

std::int32_t string_setter(void* target, const std::uint8_t* data, std::size_t length) {
  static_cast<std::string*>(target)->assign(reinterpret_cast<const char*>(data), length);
  return 0;
}

std::string hex_text(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned bytes keep the index within 0 to 15: 0xAF gives digits[10] and digits[15], "AF".
  for (unsigned char byte : bytes) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
  }
  return out;
}

}  // namespace fake_plugin_kit
