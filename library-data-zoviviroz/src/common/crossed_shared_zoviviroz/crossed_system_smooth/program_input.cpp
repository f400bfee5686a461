/*
 * Reads command-line options, environment variables and facts of the process and its threads,
 * using /proc and system calls. Option lookups split the raw argument block into strings, keep
 * those that start with the option's prefix, and hand on all values or the first; the numeric form
 * adds a strict parse. Thread naming tries the runtime's name, then the main-thread test, then the
 * kernel's name. Only the inherited thread name is cached.
 */
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/run_time_thread_name.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace crossed_shared_zoviviroz::crossed_system_smooth {
namespace {

// A file that cannot be opened gives an empty string. It reads to the end of the stream because
// /proc files report a size of 0.
std::string read_small_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The name the process's first thread had at start (threads that nobody named inherit it).
const std::string& inherited_thread_name() {
  // Filled by the first call that gets here. The kernel ends the name with a newline, which must
  // go or the comparison in thread_name would not match.
  static const std::string name = [] {
    std::string comm = read_small_file("/proc/self/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
  }();
  return name;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  // The replace handler puts U+FFFD for invalid UTF-8, where the default one would throw;
  // environment_variable passes such bytes here.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> ProgramInput::input_arg_string_vec() {
  const std::string raw = read_small_file("/proc/self/cmdline");
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(crossed_system_trait::utf8_lossy(std::string_view(raw).substr(start, end - start)));
    // Steps over the NUL that ends an argument. Empty arguments are kept: "a", NUL, NUL, "b", NUL
    // gives "a", "" and "b".
    start = end + 1;
  }
  return args;
}

std::string ProgramInput::input_arg_debug_string() {
  std::string text = "[";
  bool first = true;
  for (const auto& arg : input_arg_string_vec()) {
    if (!first) text += ", ";
    first = false;
    text += debug_quoted(arg);
  }
  return text + "]";
}

std::vector<std::string> ProgramInput::filter_prefix_values(const std::vector<std::string>& args,
                                                            std::string_view name) {
  const std::string prefix = "--" + std::string(name) + "=";
  std::vector<std::string> values;
  for (const auto& arg : args) {
    // Only white space around the whole argument goes; a space right after the equals sign stays
    // in the value.
    const std::string_view trimmed = crossed_system_trait::trim_unicode_white_space(arg);
    if (trimmed.starts_with(prefix)) values.emplace_back(trimmed.substr(prefix.size()));
  }
  return values;
}

CrateResult<std::string> ProgramInput::first_prefix_value(const std::vector<std::string>& args,
                                                          std::string_view name) {
  auto values = filter_prefix_values(args, name);
  std::optional<std::string> first;
  if (!values.empty()) first = std::move(values.front());
  return crossed_system_trait::value_unwrap_position(std::move(first), [name] {
    return crossed_error_system::CrateError::located("arg prefix not found: " + std::string(name)).to_string();
  });
}

CrateResult<std::uint64_t> ProgramInput::parse_usize(std::string_view value) {
  std::string_view digits = value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The end check refuses "12x", where from_chars stops at the x without an error. Overflow past
  // 64 bits arrives as an error code, and a minus sign is not accepted for an unsigned type.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return crossed_error_system::located_error("usize parse error: " + std::string(value) + ", radix: 10");
  }
  return number;
}

CrateResult<std::vector<std::string>> ProgramInput::filter_from_input_prefix_vec(std::string_view name) {
  return filter_prefix_values(input_arg_string_vec(), name);
}

CrateResult<std::string> ProgramInput::filter_from_input_prefix(std::string_view name) {
  return first_prefix_value(input_arg_string_vec(), name);
}

CrateResult<std::uint64_t> ProgramInput::filter_from_input_prefix_usize(std::string_view name) {
  auto value = filter_from_input_prefix(name);
  if (!value) return std::unexpected(std::move(value.error()));
  return parse_usize(*value);
}

std::uint32_t CrossedProcess::process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::size_t CrossedProcess::atomic_u64_size() { return sizeof(std::atomic<std::uint64_t>); }

std::size_t CrossedProcess::size_bus_fixed(std::size_t count) {
  // Counts above this limit are answered first, because adding 7 to them could wrap to a small
  // number. Below it, 0 stays 0, 1 gives 8 and 9 gives 16.
  constexpr std::size_t largest = std::numeric_limits<std::size_t>::max() & ~std::size_t{7};
  if (count > largest) return largest;
  return (count + 7) & ~std::size_t{7};
}

std::uint64_t CrossedProcess::thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::string CrossedProcess::thread_name() {
  if (auto named = crossed_system_run_time::current_run_time_thread_name(); !named.empty()) return named;
  // On Linux the first thread's id equals the process id.
  if (thread_id() == process_id()) return "main";
  // A thread named by another deliverable of the process carries its name in the kernel only.
  char name[16] = {};
  // Linux limits a thread name to 15 characters and a NUL, so 16 bytes suffice.
  if (::pthread_getname_np(::pthread_self(), name, sizeof(name)) != 0) return {};
  // A name equal to the inherited one counts as no name.
  if (name == inherited_thread_name()) return {};
  return name;
}

std::expected<std::string, std::string> CrossedProcess::environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::unexpected("NotPresent");
  if (crossed_system_trait::utf8_check(value)) {
    return std::unexpected("NotUnicode(" +
                           debug_quoted(value) +
                           ")");
  }
  return std::string(value);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_smooth
