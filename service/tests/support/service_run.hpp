#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "support/child_process.hpp"

// What the end-to-end tests read of a running service: its console report, its log file and the
// files its stand-ins write.
namespace service_test {

// Upper-case hexadecimal of the bytes (the form of the launch parameter on the command line).
std::string hex_of(const std::string& bytes);

// The console report of the child, once it printed it within `limit`.
std::optional<nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponse> console_report(
    ChildProcess& child, std::chrono::milliseconds limit);

// The text of the service's log file below `directory`, "" when there is none.
std::string log_text_below(const std::string& directory);

// Waits until the file at `path` holds `text`, while the child runs, at most `limit`.
bool wait_for_file_text(ChildProcess& child, const std::string& path, std::string_view text, std::chrono::milliseconds limit);

}  // namespace service_test
