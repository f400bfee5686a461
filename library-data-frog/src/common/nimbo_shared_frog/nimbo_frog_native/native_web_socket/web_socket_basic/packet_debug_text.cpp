/*
 * Turns a protobuf message into one line of text for records, with secret values hidden and large
 * values shortened. short_text asks printer_of for the printer of the message's type; on the first
 * use of a type, make_printer builds it and register_secret_fields walks the type's fields to
 * decide which are redacted. Hiding is thus settled once per type from field names, and printing
 * then only looks up the registered printers. The printers are shared between threads and never
 * freed, so they must not be changed once they are in the map.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"

#include <fmt/format.h>
#include <google/protobuf/text_format.h>

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string_view>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::TextFormat;

// Matched anywhere in a name, so access_token_id counts, and so does any name that merely contains
// "key". "sig" is kept apart because it also sits inside ordinary words such as "design".
constexpr std::array<std::string_view, 5> secret_words = {"token", "signature", "secret", "key", "password"};
constexpr std::string_view signature_word = "sig";

bool has_name_word(std::string_view name, std::string_view word) {
  // For user_sig_data and "sig" the parts are [0,4) "user", then [5,8) "sig", which matches. After
  // the last part, end is name.size(), so begin passes it and the loop ends; an empty name is
  // looked at once as one empty part.
  for (std::size_t begin = 0; begin <= name.size();) {
    const std::size_t end = std::min(name.find('_', begin), name.size());
    if (name.substr(begin, end - begin) == word) return true;
    begin = end + 1;
  }
  return false;
}

// Bytes fields print their size, their content staying out of the logs; long strings are cut.
class BytesSizePrinter final : public TextFormat::FastFieldValuePrinter {
 public:
  void PrintBytes(const std::string& value, TextFormat::BaseTextGenerator* generator) const override {
    generator->PrintString(fmt::format("<{} bytes>", value.size()));
  }
  void PrintString(const std::string& value, TextFormat::BaseTextGenerator* generator) const override {
    const std::size_t limit = PacketDebugText::max_string_size;
    if (value.size() <= limit) return FastFieldValuePrinter::PrintString(value, generator);
    // The base printer quotes and escapes the kept part, and the note follows outside the quotes
    // with the full size: 300 bytes give the first 256, then ...<300 bytes>.
    FastFieldValuePrinter::PrintString(value.substr(0, limit), generator);
    generator->PrintString(fmt::format("...<{} bytes>", value.size()));
  }
};

// The printer of a field named like a secret: no value, nor anything inside a message, is shown.
class RedactedPrinter final : public TextFormat::FastFieldValuePrinter {
 public:
  void PrintInt32(int32_t, TextFormat::BaseTextGenerator* generator) const override { redacted(generator); }
  void PrintUInt32(uint32_t, TextFormat::BaseTextGenerator* generator) const override { redacted(generator); }
  void PrintInt64(int64_t, TextFormat::BaseTextGenerator* generator) const override { redacted(generator); }
  void PrintUInt64(uint64_t, TextFormat::BaseTextGenerator* generator) const override { redacted(generator); }
  void PrintFloat(float, TextFormat::BaseTextGenerator* generator) const override { redacted(generator); }
  void PrintDouble(double, TextFormat::BaseTextGenerator* generator) const override { redacted(generator); }
  void PrintString(const std::string&, TextFormat::BaseTextGenerator* generator) const override { redacted(generator); }
  void PrintBytes(const std::string&, TextFormat::BaseTextGenerator* generator) const override { redacted(generator); }
  // Returning true tells the text printer that the content is written, so it does not descend into
  // the message's fields.
  bool PrintMessageContent(const google::protobuf::Message&, int, int, bool,
                           TextFormat::BaseTextGenerator* generator) const override {
    redacted(generator);
    generator->PrintLiteral(" ");
    return true;
  }

 private:
  static void redacted(TextFormat::BaseTextGenerator* generator) { generator->PrintString(PacketDebugText::redacted_value); }
};

// Registers the redacting printer for every secret field reachable from `type`.
void register_secret_fields(TextFormat::Printer& printer, const Descriptor* type, std::set<const Descriptor*>& seen) {
  // A type already walked is skipped: this ends the recursion for types that contain themselves
  // and keeps a field from being registered twice.
  if (!seen.insert(type).second) return;
  for (int index = 0; index < type->field_count(); ++index) {
    const FieldDescriptor* field = type->field(index);
    // Enums and bools keep their values even under a secret name; RedactedPrinter accordingly
    // overrides neither of their print methods.
    const bool shown_as_is = field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM || field->cpp_type() == FieldDescriptor::CPPTYPE_BOOL;
    if (PacketDebugText::names_a_secret(*field) && !shown_as_is) {
      // The printer takes ownership of what is registered, so each field needs an instance of its
      // own. A secret message field is not walked from here, as its content is hidden whole.
      printer.RegisterFieldValuePrinter(field, new RedactedPrinter());
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      register_secret_fields(printer, field->message_type(), seen);
    }
  }
}

TextFormat::Printer* make_printer(const Descriptor* type) {
  auto* printer = new TextFormat::Printer();
  printer->SetSingleLineMode(true);
  printer->SetDefaultFieldValuePrinter(new BytesSizePrinter());
  std::set<const Descriptor*> seen;
  register_secret_fields(*printer, type, seen);
  return printer;
}

// One printer per message type printed, made on its first use and kept for the process (its
// lock too: connections may print while the process ends).
const TextFormat::Printer& printer_of(const Descriptor* type) {
  static auto* const lock = new std::shared_mutex();
  static auto* printers = new std::map<const Descriptor*, const TextFormat::Printer*>();
  {
    std::shared_lock reading(*lock);
    if (const auto found = printers->find(type); found != printers->end()) return *found->second;
  }
  std::unique_lock writing(*lock);
  // Another thread may have made the printer between the two locks, so only an entry still null is
  // filled. The reference handed out outlives the lock because entries are not removed.
  auto& printer = (*printers)[type];
  if (printer == nullptr) printer = make_printer(type);
  return *printer;
}

}  // namespace

bool PacketDebugText::names_a_secret(const FieldDescriptor& field) {
  // The lowercase name makes the match ignore case: accessToken is searched as accesstoken.
  const std::string& name = field.lowercase_name();
  for (const std::string_view word : secret_words) {
    if (name.find(word) != std::string::npos) return true;
  }
  return has_name_word(name, signature_word);
}

std::string PacketDebugText::short_text(const google::protobuf::Message& message) {
  std::string text;
  printer_of(message.GetDescriptor()).PrintToString(message, &text);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() > max_text_size) {
    const std::size_t cut = text.size() - max_text_size;
    // A text of 5000 bytes keeps 4096 and ends in "... (904 more)", so the result is longer than
    // max_text_size by that note.
    text.resize(max_text_size);
    text += fmt::format("... ({} more)", cut);
  }
  return text;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
