#include "basic-system/system_log.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/logger_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_memory_error_limited.hpp"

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

// Writes "service: " and the text as one record at the level value.
void write_record(std::string_view text, std::int32_t level) {
  std::string message = "service: ";
  message += text;
  const std::string encoded = level_bytes(level);
  logger_export_10_print_message(reinterpret_cast<const std::uint8_t*>(message.data()), message.size(),
                                 reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size());
}

void print_with(std::string&& text, LogLevelEnum level) { write_record(text, level); }

// A plugin that passes null may do so on every call: its failure is rate-limited.
void refuse_null(std::string_view what) {
  const std::string failure =
      crossed_shared_zoviviroz::crossed_error_system::CrateError::located(
          "print_bridge_log_string_with_level error: null " + std::string(what))
          .to_string();
  (void)nimbo_shared_frog::nimbo_frog_native::export_closure::SharedMemoryShared61ErrorLimited::log_error_limited(failure);
}

}  // namespace

// A plugin's text is outside input: a record quotes at most 4 KiB of it.
void print_bridge_log_string_with_level(const char* text, std::size_t length, const void* level) {
  if (level == nullptr) return refuse_null("level");
  if (text == nullptr && length != 0) return refuse_null("text");
  std::int32_t value = 0;
  std::memcpy(&value, level, sizeof value);
  const std::string_view whole = length != 0 ? std::string_view(text, length) : std::string_view();
  write_record(crossed_shared_zoviviroz::crossed_system_trait::quoted_at_most(whole), value);
}

void print_log_string_with_level(std::string&& text, const LogLevelEnum& level) { print_with(std::move(text), level); }
void print_log_string_trace(std::string&& text) { print_with(std::move(text), LogLevelMessage::Trace); }
void print_log_string_debug(std::string&& text) { print_with(std::move(text), LogLevelMessage::Debug); }
void print_log_string_info(std::string&& text) { print_with(std::move(text), LogLevelMessage::Info); }
void print_log_string_warn(std::string&& text) { print_with(std::move(text), LogLevelMessage::Warn); }
void print_log_string_error(std::string&& text) { print_with(std::move(text), LogLevelMessage::Error); }
