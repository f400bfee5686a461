/*
 * Writes a text as one log record at Error, Warn or Debug, running the logging setup check before
 * each record.
 */
#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_log.hpp"

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"

namespace crossed_shared_zoviviroz::crossed_system_run_time {

using crossed_system_log::LogLevel;

void log_error_text(std::string_view text, std::source_location where) {
  crossed_system_log::BaseLogBuilder::check_log_init();
  // `where` is handed on explicitly: a location defaulted here would name this line instead of the
  // caller's statement.
  crossed_system_log::log_at(LogLevel::Error, text, where);
}

void log_warn_text(std::string_view text, std::source_location where) {
  crossed_system_log::BaseLogBuilder::check_log_init();
  crossed_system_log::log_at(LogLevel::Warn, text, where);
}

void log_debug_text(std::string_view text, std::source_location where) {
  crossed_system_log::BaseLogBuilder::check_log_init();
  crossed_system_log::log_at(LogLevel::Debug, text, where);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_run_time
