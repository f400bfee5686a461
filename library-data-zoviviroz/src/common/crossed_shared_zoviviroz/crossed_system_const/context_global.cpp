/*
 * Decides once where the process keeps its data and logs, and installs a terminate hook that
 * reports an uncaught failure. The first request for the context runs an input function that
 * settles root, log suffix and log time from options, given values, environment and fallbacks,
 * printing each fallback taken. The outcome is held behind shared pointers to const, so copies of
 * the context are cheap and read the same values. A launch context has to be installed before that
 * first request, since later ones find the existing instance.
 */
#include "crossed_shared_zoviviroz/crossed_system_const/context_global.hpp"

#include <cctype>
#include <exception>
#include <filesystem>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/system_error_text.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_serde_json_extend.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_time_into_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {
namespace {

using crossed_error_system::CrateError;
using crossed_system_log::BaseLogBuilder;
using crossed_system_smooth::CrossedProcess;
using crossed_system_smooth::ProgramInput;
using crossed_system_trait::TraitBaseString;

void print(const std::string& text) { BaseLogBuilder::log_message_to_console(text); }

std::string trimmed(std::string_view text) { return std::string(crossed_system_trait::trim_unicode_white_space(text)); }

bool is_blank(std::string_view text) { return crossed_system_trait::trim_unicode_white_space(text).empty(); }

// The option's value when it is given and not blank; otherwise the reason, printed with
// ", using default".
std::optional<std::string> option_or_report(std::string_view name) {
  // Absent and blank both lead to the default but print different reasons: the parser's own error,
  // or "blank value".
  auto value = ProgramInput::filter_from_input_prefix(name);
  if (value && !is_blank(*value)) return std::move(*value);
  const CrateError reason = value ? CrateError::located(std::string(name) + " error: blank value") : value.error();
  print(reason.to_string() + ", using default");
  return std::nullopt;
}

// A value that may stand for an absent one: the option, else the given value.
std::string option_or_given(std::string_view name, std::optional<std::string> given) {
  // Unlike option_or_report, a blank option is accepted here, so the suffix can be deliberately
  // cleared. With neither option nor given value the result is empty.
  auto value = ProgramInput::filter_from_input_prefix(name);
  if (value) return std::move(*value);
  print(value.error().to_string() + ", using default");
  return given.value_or(std::string());
}

// The root when neither the option nor the launch context gives one.
std::string fallback_root() {
  const auto variable = CrossedProcess::environment_variable("CRISP_DATA_ROOT");
  if (variable && !is_blank(*variable)) return *variable;
  const CrateError unset = CrateError::located("CRISP_DATA_ROOT error: " + (variable ? std::string("Blank") : variable.error()));
  auto home = ConstValuePath::user_directory();
  // A blank HOME is turned into an error so that the next branch skips it and the last print has
  // an error to read.
  if (home && is_blank(*home)) home = std::unexpected(CrateError::located("HOME error: Blank"));
  if (home) {
    const std::string root = TraitBaseString::s_1_std_path(*home);
    print(unset.to_string() + ", use: " + root);
    return root;
  }
  std::string root;
  if (auto exe = ContextInputGlobal::exe_path()) {
    root = TraitBaseString::s_2_drop_name(*exe);
  } else {
    std::error_code error;
    // The error_code overload does not throw; it returns an empty path on failure, and "/tmp" then
    // takes its place.
    root = crossed_system_trait::utf8_lossy(std::filesystem::temp_directory_path(error).native());
    if (error || root.empty()) root = "/tmp";
    print(CrateError::located(exe.error().to_string()).to_string() + ", use: " + root);
  }
  // Reading home's error is valid only because the branch for a usable HOME has already returned.
  print(unset.to_string() + ": " + home.error().to_string() + ", use: " + root);
  return root;
}

// Trimming comes first, so surrounding white space never becomes part of a path.
std::string standard_form(std::string_view text) { return TraitBaseString::s_1_std_path(trimmed(text)); }

// Works on a to z alone and independently of the locale; digits and the bytes of multi-byte
// characters stay as they are.
std::string uppercase_ascii_letters(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The terminate hook: the failure's report and the backtrace go to the log file and the console,
// then the previous handler ends the process.
std::terminate_handler previous_terminate = nullptr;
// Set for each thread: if reporting itself ends in terminate on the same thread, the second entry
// skips the report instead of repeating it without end.
thread_local bool in_terminate = false;

// Must run while the exception is still the current one, which holds inside a terminate handler.
// Without one, for example after a direct std::terminate call, the fixed first text is returned.
std::string uncaught_report() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  const std::type_info* type = abi::__cxa_current_exception_type();
  std::string report = "terminate called after throwing an instance of '" +
                       (type ? crossed_system_trait::demangled_type_name(*type) : std::string("?")) + "'";
  try {
    // Rethrowing is the way to reach what() from an exception_ptr. An exception not derived from
    // std::exception lands in the empty handler, and the report keeps only its type name.
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    report += "\n  what():  " + std::string(error.what());
  } catch (...) {
  }
  return report;
}

[[noreturn]] void terminate_with_back_trace() {
  if (!in_terminate) {
    in_terminate = true;
    // Whatever the reporting throws is swallowed here, so the flush and the previous handler still
    // get their turn.
    try {
      print(uncaught_report());
      const std::string heading = "back trace info:\n";
      BaseLogBuilder::log_message_to_file(heading);
      print(heading);
      const std::string trace = BaseLogBuilder::back_trace_string() + "\n";
      BaseLogBuilder::log_message_to_file(trace);
      print(trace);
    } catch (...) {
    }
  }
  // Console lines are written by the log thread: give it the time to write the report.
  crossed_system_log::LogThread::flush(crossed_system_log::LogThread::exit_flush_limit);
  // A terminate handler must not return, so abort covers both a missing previous handler and one
  // that comes back.
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

void install_terminate_hook() {
  static std::once_flag installed;
  // Installing twice would make set_terminate hand back this very hook as the previous one, and
  // the hook would then call itself. The once_flag prevents that however many contexts are made.
  std::call_once(installed, [] { previous_terminate = std::set_terminate(terminate_with_back_trace); });
}

}  // namespace

// The three values follow different rules. A blank root, from option or parameter, is passed over
// for the next source, while a blank suffix or time counts as a decision and later drops that part
// from the log folder's name.
ContextInputGlobal ContextInputGlobal::from_rooting_suffix_time_path(std::optional<std::string> root,
                                                                     std::optional<std::string> suffix,
                                                                     std::optional<std::string> time) {
  std::string decided_root;
  if (auto option = option_or_report("rooting-directory")) {
    decided_root = std::move(*option);
  } else if (root && !is_blank(*root)) {
    decided_root = std::move(*root);
  } else {
    decided_root = trimmed(fallback_root());
  }
  const std::string decided_suffix = option_or_given("log-directory-suffix-only", std::move(suffix));
  // Handled apart from the suffix so that generate_time_part, which reads the clock and draws
  // random characters, runs only when neither option nor parameter gives a time.
  auto time_option = ProgramInput::filter_from_input_prefix("log-directory-time-only");
  std::string decided_time;
  if (time_option) {
    decided_time = std::move(*time_option);
  } else {
    print(time_option.error().to_string() + ", using default");
    decided_time = time ? std::move(*time) : generate_time_part();
  }
  ContextInputGlobal input{standard_form(decided_root), standard_form(decided_suffix), standard_form(decided_time)};
  TraitBaseString::s_2_spread(input.m_rooting_directory_path);
  return input;
}

// With a time text T and the random characters "a7bz" the result is "T-A7BZ". If formatting the
// time fails, the error is printed and the four characters stand alone, without the "-".
std::string ContextInputGlobal::generate_time_part() {
  auto text = crossed_system_trait::TraitTimeIntoString::to_time_string_file_name(
      crossed_system_smooth::CrossedTimeString::current_time_local_or_utc());
  std::string part;
  if (text) {
    part = std::move(*text) + "-";
  } else {
    print(CrateError::located("generate_time_part error: ").err(std::move(text.error())).to_string());
  }
  return part + uppercase_ascii_letters(crossed_system_smooth::CrossedTimeString::random_string_with_size(4));
}

std::string ContextInputGlobal::get_work_root_directory() const {
  return m_rooting_directory_path + "/shared-file-system/crisp-data-root";
}

namespace {

// A part of the log folder's name from outside (options, the launch parameter), reduced to text
// that stays one folder below "log": separators and control characters become "-", and a part
// that is only "." or ".." counts as empty.
std::string safe_folder_name_part(std::string_view text) {
  std::string part = trimmed(text);
  for (char& c : part) {
    // Compared as unsigned because plain char may be signed; the bytes of non-ASCII UTF-8 text
    // would then be negative, fall below 0x20 and be replaced by "-".
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '-';
  }
  // Checked after trimming, so " .. " is caught too. Text such as "../x" has become "..-x" by now,
  // which is an ordinary folder name.
  if (part == "." || part == "..") part.clear();
  return part;
}

}  // namespace

// Suffix "job" and time "T1" give <work root>/log/job-T1; with one part empty the other stands
// alone, without "-".
std::string ContextInputGlobal::get_log_directory() const {
  std::string name = safe_folder_name_part(m_log_directory_suffix_only);
  if (const std::string time = safe_folder_name_part(m_log_directory_time_only); !time.empty()) {
    if (!name.empty()) name += "-";
    name += time;
  }
  // With both parts empty the path becomes <work root>/log/../log, which names the log folder
  // itself. It is set after the cleaning, which would have replaced its separator.
  if (name.empty()) name = "../log";
  return get_work_root_directory() + "/log/" + name;
}

CrateResult<std::string> ContextInputGlobal::exe_path() {
  std::error_code error;
  // On Linux this link points to the running executable, so the answer does not depend on argv or
  // the working directory. The error_code overload reports failure without throwing.
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return crossed_error_system::located_error(crossed_system_file::system_error_text(error));
  return TraitBaseString::s_1_std_path(crossed_system_trait::utf8_lossy(path.native()));
}

std::string ContextInputGlobal::debug_string() const {
  using crossed_system_smooth::debug_quoted;
  return "ContextInputGlobal { m_rooting_directory_path: " + debug_quoted(m_rooting_directory_path) +
         ", m_log_directory_suffix_only: " + debug_quoted(m_log_directory_suffix_only) +
         ", m_log_directory_time_only: " + debug_quoted(m_log_directory_time_only) + " }";
}

// Found by the JSON library through argument-dependent lookup; ordered_json keeps the keys in the
// order written here.
void to_json(nlohmann::ordered_json& json, const ContextInputGlobal& input) {
  json = nlohmann::ordered_json{{"m_rooting_directory_path", input.m_rooting_directory_path},
                                {"m_log_directory_suffix_only", input.m_log_directory_suffix_only},
                                {"m_log_directory_time_only", input.m_log_directory_time_only}};
}

void to_json(nlohmann::ordered_json& json, const ContextGlobalTmp& context) {
  json = nlohmann::ordered_json{{"m_rooting_input_context", context.m_rooting_input_context},
                                {"m_current_exec_path", context.m_current_exec_path}};
}

// The lambda runs only when the registry has no context yet. The returned copy shares ownership of
// both values, so they outlive any change to the registry.
ContextGlobal ContextGlobal::context_global_ref() {
  return GlobalRefSync::get_ref_sync_or_init<ContextGlobal>(
      [] { return init_rooting_directory_with_closure(generate_rooting_input_context); });
}

ContextInputGlobal ContextGlobal::generate_rooting_input_context() {
  return ContextInputGlobal::from_rooting_suffix_time_path(std::nullopt, std::nullopt, std::nullopt);
}

ContextGlobal ContextGlobal::init_rooting_directory_with_closure(const std::function<ContextInputGlobal()>& input) {
  const std::string process = "proc: " + std::to_string(CrossedProcess::process_id());
  const std::string thread = std::to_string(CrossedProcess::thread_id());
  // Named by the log thread: the start-up does not wait for the debug information.
  print(process + ", thread id: " + thread + ", rooting directory first init:\n" + BaseLogBuilder::back_trace_deferred());
  auto rooting_input = std::make_shared<const ContextInputGlobal>(input());
  auto exe = ContextInputGlobal::exe_path();
  if (!exe) print(exe.error().to_string());
  ContextGlobal context{std::move(rooting_input),
                        std::make_shared<const std::string>(exe ? std::move(*exe) : std::string("/tmp.exec"))};
  print(process + ", thread_id: " + thread + ", context: " + context.debug_string() + ", " +
        ProgramInput::input_arg_debug_string());
  install_terminate_hook();
  return context;
}

std::string ContextGlobal::debug_string() const {
  // The values are copied out of the shared pointers because the JSON conversion is written for
  // plain members. If serialising fails, the error's text is returned instead.
  const ContextGlobalTmp printable{*m_rooting_input_context, *m_current_exec_path};
  auto text = crossed_system_trait::TraitSerdeJsonExtend::pretty_string(printable);
  return text ? std::move(*text) : text.error().to_string();
}

}  // namespace crossed_shared_zoviviroz::crossed_system_const
