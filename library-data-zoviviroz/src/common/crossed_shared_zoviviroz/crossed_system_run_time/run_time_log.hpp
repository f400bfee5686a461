#pragma once

#include <source_location>
#include <string_view>

namespace crossed_shared_zoviviroz::crossed_system_run_time {

// Logs the text as one Error record from the caller's statement, setting logging up first so
// that the record is not lost for want of a logger.
void log_error_text(std::string_view text, std::source_location where = std::source_location::current());

// The same at Warn.
void log_warn_text(std::string_view text, std::source_location where = std::source_location::current());

// The same at Debug.
void log_debug_text(std::string_view text, std::source_location where = std::source_location::current());

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
