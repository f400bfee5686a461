#pragma once

#include <cstddef>
#include <string>

#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"

using LogLevelMessage = business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage;
using LogLevelEnum = business::parameter_launching::service_parameter::ServiceParameterRequest_LogLevelMessage_LogLevelEnum;

// Writes "service: " and the text as one record of the process log, at the level of the 32-bit
// LogLevelEnum value at `level` (1 Off and 2 Error: Error, 3 Warn, 4 Info, 5 Debug, 6 Trace,
// anything else: Debug), if the process level lets it through. The live plugins log through it:
// at most 4 KiB of their text is quoted, and a null level (or null text with a length) is a
// located failure given to the rate-limited logger instead of a record.
void print_bridge_log_string_with_level(const char* text, std::size_t length, const void* level);

void print_log_string_with_level(std::string&& text, const LogLevelEnum& level);
void print_log_string_trace(std::string&& text);
void print_log_string_debug(std::string&& text);
void print_log_string_info(std::string&& text);
void print_log_string_warn(std::string&& text);
void print_log_string_error(std::string&& text);
