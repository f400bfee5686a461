/*
 * Gathers what a running service leaves behind, in its console output and in files, for tests to
 * check. The console report is awaited through the child's captured output, and file text by
 * repeated reading up to a deadline, whereas the log lookup is a single pass without waiting.
 */
#include "support/service_run.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "support/temp_directory.hpp"

namespace service_test {

using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponse;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponseExtra;

std::string hex_of(const std::string& bytes) {
  std::string text;
  for (const unsigned char byte : bytes) text += fmt::format("{:02X}", byte);
  return text;
}

std::optional<ServiceParameterResponse> console_report(ChildProcess& child, std::chrono::milliseconds limit) {
  // Waiting for the closing tag with its newline ensures that the whole report line has been
  // captured before it is cut out and parsed.
  if (!child.wait_for_output("[/launch-parameter]\n", limit)) return std::nullopt;
  const std::string output = child.output();
  const auto line_start = output.find("service launched: [launch-parameter]");
  if (line_start == std::string::npos) return std::nullopt;
  const auto line_end = output.find('\n', line_start);
  auto parsed = ServiceParameterResponseExtra::parse_from_console_output(output.substr(line_start, line_end - line_start));
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Returns the first match in directory order, which is unspecified. A name such as
// "exec-service.1.log.2" qualifies. The error_code makes a missing directory an empty walk, hence
// "".
std::string log_text_below(const std::string& directory) {
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("exec-service.") && name.find(".log.") != std::string::npos) {
      return nimbo_test::read_text_file(entry.path());
    }
  }
  return {};
}

bool wait_for_file_text(ChildProcess& child, const std::string& path, std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The file is read before the clock is checked, so even a zero limit gives one look. The child's
  // exit does not end the loop, as the result of wait_exit() is dropped.
  while (nimbo_test::read_text_file(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    (void)child.wait_exit(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace service_test
