#include "basic-system/system_log.hpp"

#include <cstdint>
#include <cstring>

#include "nimbo_shared_frog/nimbo_frog_native/export_closure/logger_export.hpp"

namespace {

// The encoding of a LogLevelMessage holding the value as it is: values outside the enumeration
// are written too (the receiver then finds no level and logs at Debug).
std::string level_bytes(std::int32_t level) {
  std::string bytes(1, '\x08');
  auto value = static_cast<std::uint64_t>(static_cast<std::int64_t>(level));
  do {
    const auto low = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
    bytes.push_back(static_cast<char>(value != 0 ? (low | 0x80) : low));
  } while (value != 0);
  return bytes;
}

void print_with(std::string&& text, LogLevelEnum level) {
  const std::int32_t value = level;
  print_bridge_log_string_with_level(text.data(), text.size(), &value);
}

}  // namespace

void print_bridge_log_string_with_level(const char* text, std::size_t length, const void* level) {
  std::string message = "service: ";
  if (length != 0) message.append(text, length);
  std::int32_t value = 0;
  std::memcpy(&value, level, sizeof value);
  const std::string encoded = level_bytes(value);
  logger_export_10_print_message(reinterpret_cast<const std::uint8_t*>(message.data()), message.size(),
                                 reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size());
}

void print_log_string_with_level(std::string&& text, const LogLevelEnum& level) { print_with(std::move(text), level); }
void print_log_string_trace(std::string&& text) { print_with(std::move(text), LogLevelMessage::Trace); }
void print_log_string_debug(std::string&& text) { print_with(std::move(text), LogLevelMessage::Debug); }
void print_log_string_info(std::string&& text) { print_with(std::move(text), LogLevelMessage::Info); }
void print_log_string_warn(std::string&& text) { print_with(std::move(text), LogLevelMessage::Warn); }
void print_log_string_error(std::string&& text) { print_with(std::move(text), LogLevelMessage::Error); }
