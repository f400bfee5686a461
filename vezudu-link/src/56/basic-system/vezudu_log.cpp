/*
 * Formats log lines and hands them to a replaceable sink. The per-level functions all go through
 * print_log_string_with_level, which calls whatever g_log_function holds at that moment; the
 * default sink packs the level into a protobuf message for the process logger.
 */
#include "basic-system/vezudu_log.hpp"

#include <string>

#include <fmt/format.h>

#include "nimbo_shared_frog/nimbo_frog_native/export_closure/logger_export.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"

namespace photo_e {

using business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage;
using business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum;

void default_print_log_content(const char* text, std::size_t length, std::int32_t level) {
  std::string level_bytes;
  // A sink receives a plain integer, so the level is checked before the enum cast. An unknown
  // level still logs the text, with zero level bytes.
  if (ServiceParameterRequest_LogLevelMessage::LogLevelEnum_IsValid(level)) {
    ServiceParameterRequest_LogLevelMessage message;
    message.set_log_level_field(static_cast<ServiceParameterRequest_LogLevelMessage_LogLevelEnum>(level));
    // A failed serialization may leave partial output, so it is cleared and treated like an
    // unknown level.
    if (!message.SerializeToString(&level_bytes)) level_bytes.clear();
  }
  logger_export_10_print_message(reinterpret_cast<const std::uint8_t*>(text), length,
                                 reinterpret_cast<const std::uint8_t*>(level_bytes.data()), level_bytes.size());
}

void print_log_string_with_level(std::string_view prefix, std::string_view text, std::int32_t level) {
  const std::string line = fmt::format("{}: {}", prefix, text);
  // The pointer is read once, so the null test and the call use the same value even if the global
  // is replaced in between. With a null sink the line is dropped.
  const VezuduLogFunction sink = g_log_function;
  // The text belongs to the local string and is valid only during the call; a sink that keeps it
  // must copy it.
  if (sink != nullptr) sink(line.data(), line.size(), level);
}

void print_log_string_trace(std::string_view prefix, std::string_view text) {
  print_log_string_with_level(prefix, text, log_level_trace);
}
void print_log_string_debug(std::string_view prefix, std::string_view text) {
  print_log_string_with_level(prefix, text, log_level_debug);
}
void print_log_string_info(std::string_view prefix, std::string_view text) {
  print_log_string_with_level(prefix, text, log_level_info);
}
void print_log_string_warn(std::string_view prefix, std::string_view text) {
  print_log_string_with_level(prefix, text, log_level_warn);
}
void print_log_string_error(std::string_view prefix, std::string_view text) {
  print_log_string_with_level(prefix, text, log_level_error);
}

}  // namespace photo_e
