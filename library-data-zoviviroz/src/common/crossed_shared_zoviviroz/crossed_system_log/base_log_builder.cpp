#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace crossed_shared_zoviviroz::crossed_system_log {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// "binary(mangled+0x1f) [0xaddr]" with the mangled name demangled where it can be.
std::string readable_frame(const char* symbol) {
  std::string frame = symbol;
  const auto open = frame.find('(');
  const auto plus = frame.find('+', open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return frame;
  const std::string mangled = frame.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  if (status == 0 && name) frame.replace(open + 1, mangled.size(), name.get());
  return frame;
}

}  // namespace

void BaseLogBuilder::log_message_to_console(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string BaseLogBuilder::back_trace_string() {
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += std::to_string(i) + ": ";
    text += symbols ? readable_frame(symbols.get()[i]) : std::string("?");
    text += '\n';
  }
  replace_all(text, "orvel-", "");
  replace_all(text, "orvel_", "");
  replace_all(text, "boost::asio", "async");
  return text;
}

}  // namespace crossed_shared_zoviviroz::crossed_system_log
