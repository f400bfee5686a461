#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_elephant::elephant_native::child_process {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

// A child process to start: a program looked up on the child's own PATH, its arguments (never
// through a shell), an optional new PATH value and the working directory.
struct PreparedCommand {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> path_value;
  std::string working_directory;
};

// How a child ended, as waitpid reports it.
struct ExitStatus {
  int wait_status = 0;

  [[nodiscard]] bool success() const;
  // "exit status: 1" or "signal: 9"
  [[nodiscard]] std::string description() const;
};

struct CollectedOutput {
  std::string standard_output;
  std::string standard_error;
  ExitStatus status;
};

// The absolute path of `program` on a PATH value; empty and relative components are skipped, so
// a file in the working directory is never chosen by an empty component.
std::optional<std::string> find_on_path(const std::string& program, const std::optional<std::string>& path_value);

// Standard input not connected; standard output and error collected in full, read together so
// neither pipe can fill and stall the child. Fails only when the child cannot start or be waited
// for; the error is the system error's debug text.
CrateResult<CollectedOutput> run_collecting(const PreparedCommand& command);
// Standard input inherited, standard output and error discarded.
CrateResult<ExitStatus> run_status(const PreparedCommand& command);

}  // namespace nimbo_shared_elephant::elephant_native::child_process
