#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"

#include <fmt/format.h>
#include <google/protobuf/text_format.h>

#include <memory>

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

using google::protobuf::TextFormat;

// Bytes fields print their size, their content staying out of the logs; long strings are cut.
class BytesSizePrinter final : public TextFormat::FastFieldValuePrinter {
 public:
  void PrintBytes(const std::string& value, TextFormat::BaseTextGenerator* generator) const override {
    generator->PrintString(fmt::format("<{} bytes>", value.size()));
  }
  void PrintString(const std::string& value, TextFormat::BaseTextGenerator* generator) const override {
    const std::size_t limit = PacketDebugText::max_string_size;
    if (value.size() <= limit) return FastFieldValuePrinter::PrintString(value, generator);
    FastFieldValuePrinter::PrintString(value.substr(0, limit), generator);
    generator->PrintString(fmt::format("...<{} bytes>", value.size()));
  }
};

const TextFormat::Printer& printer() {
  static const TextFormat::Printer* const made = [] {
    auto* built = new TextFormat::Printer();
    built->SetSingleLineMode(true);
    built->SetDefaultFieldValuePrinter(new BytesSizePrinter());
    return built;
  }();
  return *made;
}

}  // namespace

std::string PacketDebugText::short_text(const google::protobuf::Message& message) {
  std::string text;
  printer().PrintToString(message, &text);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() > max_text_size) {
    const std::size_t cut = text.size() - max_text_size;
    text.resize(max_text_size);
    text += fmt::format("... ({} more)", cut);
  }
  return text;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
