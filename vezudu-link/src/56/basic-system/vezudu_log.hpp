#pragma once

// The painter's log lines: "<instance id>: <text>", handed to the log sink `g_log_function`
// with a level of ServiceParameterRequest.LogLevelMessage (2 Error ... 6 Trace).

#include <cstddef>
#include <cstdint>
#include <string_view>

// The log sink, exported so that a host can watch or replace it; initially
// default_print_log_content.
using VezuduLogFunction = void (*)(const char* text, std::size_t length, std::int32_t level);
extern "C" VezuduLogFunction g_log_function;

namespace photo_e {

inline constexpr std::int32_t log_level_error = 2;
inline constexpr std::int32_t log_level_warn = 3;
inline constexpr std::int32_t log_level_info = 4;
inline constexpr std::int32_t log_level_debug = 5;
inline constexpr std::int32_t log_level_trace = 6;

// Writes the text into the process log at the level (logger_export_10_print_message).
void default_print_log_content(const char* text, std::size_t length, std::int32_t level);

// Each line carries its instance's id: "<prefix>: <text>".
void print_log_string_with_level(std::string_view prefix, std::string_view text, std::int32_t level);
void print_log_string_trace(std::string_view prefix, std::string_view text);
void print_log_string_debug(std::string_view prefix, std::string_view text);
void print_log_string_info(std::string_view prefix, std::string_view text);
void print_log_string_warn(std::string_view prefix, std::string_view text);
void print_log_string_error(std::string_view prefix, std::string_view text);

}  // namespace photo_e
