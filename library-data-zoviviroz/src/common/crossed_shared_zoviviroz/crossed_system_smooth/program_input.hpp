#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace crossed_shared_zoviviroz::crossed_system_smooth {

using crossed_error_system::CrateResult;

// The text quoted and escaped as in a debug form: "a\"b".
std::string debug_quoted(std::string_view text);

// Options given as "--<name>=<value>" on the process's command line. Every lookup reads the
// arguments of the process again (from the kernel, so a plugin sees what the executable got).
struct ProgramInput {
  // Every argument of the process, the program path first; bytes that are not UTF-8 are replaced.
  static std::vector<std::string> input_arg_string_vec();
  // The argument list's debug form: quoted, escaped texts, ", " between, in square brackets.
  static std::string input_arg_debug_string();
  // The values of option `name` (without "--" and "="), in argument order; empty when absent.
  static CrateResult<std::vector<std::string>> filter_from_input_prefix_vec(std::string_view name);
  // The first value of option `name`, or "arg prefix not found: <name>".
  static CrateResult<std::string> filter_from_input_prefix(std::string_view name);
  // The first value of option `name` as an unsigned decimal number.
  static CrateResult<std::uint64_t> filter_from_input_prefix_usize(std::string_view name);

  // The same lookups over a given argument list.
  static std::vector<std::string> filter_prefix_values(const std::vector<std::string>& args, std::string_view name);
  static CrateResult<std::string> first_prefix_value(const std::vector<std::string>& args, std::string_view name);
  static CrateResult<std::uint64_t> parse_usize(std::string_view value);
};

// Small facts of the running process and thread.
struct CrossedProcess {
  static std::uint32_t process_id();
  static std::size_t atomic_u64_size();
  // The count rounded up to a multiple of 8 (saturating at the largest multiple of 8).
  static std::size_t size_bus_fixed(std::size_t count);

  // The kernel's id of the calling thread: non-zero and unique among the process's live threads.
  static std::uint64_t thread_id();
  // The calling thread's name, empty when it has none: the full name the runtime gave its
  // thread, else "main" for the process's first thread, else a name another deliverable gave it.
  static std::string thread_name();

  // An environment variable's value, or the failure's kind: "NotPresent", or
  // "NotUnicode(\"<value>\")" when the value is not UTF-8.
  static std::expected<std::string, std::string> environment_variable(const char* name);
};

}  // namespace crossed_shared_zoviviroz::crossed_system_smooth
