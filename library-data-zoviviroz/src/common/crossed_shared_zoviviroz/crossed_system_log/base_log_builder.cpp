/*
 * Builds and installs the process logger, and writes texts directly to the log file and the
 * console. A builder starts with the file writer, console_object adds the console, and build reads
 * the level from the program input before installing. check_log_init does all this lazily, passing
 * has_init first and logger_init inside it. The direct message functions check no level and need
 * no installed logger, so the set-up itself can report through them.
 */
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_const/building_option.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/back_trace_text.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_time_into_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace crossed_shared_zoviviroz::crossed_system_log {
namespace {

// A one-time set-up: the first caller runs it; callers on other threads wait until it is done
// (for a bounded time, so that a set-up that itself waits on such a thread cannot lock up the
// process), and a call from inside the set-up (same thread) returns at once.
class SetUpGate {
 public:
  // True for the one caller that must run the set-up.
  bool begin() {
    // Waiting below releases this mutex, which lets finish() take it.
    std::unique_lock guard(m_mutex);
    if (!m_started) {
      m_started = true;
      m_owner = std::this_thread::get_id();
      return true;
    }
    // The owner must not wait: only it can call finish(), so it would be waiting for itself.
    if (m_owner != std::this_thread::get_id()) {
      // The predicate covers both a spurious wake-up and a finish() that came before the wait.
      // After 10 seconds the wait ends anyway, so false from begin() does not prove that the
      // set-up is done.
      m_finished.wait_for(guard, std::chrono::seconds(10), [this] { return m_done; });
    }
    return false;
  }
  // Must follow every begin() that returned true, or each later caller on another thread waits the
  // full time. m_done stays set, so calls after it return without waiting.
  void finish() {
    std::lock_guard guard(m_mutex);
    m_done = true;
    m_finished.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_finished;
  bool m_started = false;
  bool m_done = false;
  std::thread::id m_owner;
};

// This deliverable's set-up flags: the lazy set-up, and the installation of a logger.
SetUpGate has_init;
// Separate from has_init because check_log_init enters this gate while holding the other: with a
// single gate the inner begin() would return false and no logger would be installed.
SetUpGate logger_init;

using crossed_system_trait::TraitBaseString;

// Wraps a function that takes a view for writers that pass a string. The lambda owns the string
// until write returns, so write must not keep the view.
std::shared_ptr<const std::function<void(std::string)>> consumer_of(void (*write)(std::string_view)) {
  return std::make_shared<const std::function<void(std::string)>>([write](std::string text) { write(text); });
}

// Only the five lower-case names count, after trimming: " info " gives Info, while "INFO", "off"
// and an empty value give Debug.
LevelFilter filter_from_option(std::string_view value) {
  struct Named {
    std::string_view name;
    LevelFilter filter;
  };
  constexpr Named names[] = {{"error", LevelFilter::Error},
                             {"warn", LevelFilter::Warn},
                             {"info", LevelFilter::Info},
                             {"debug", LevelFilter::Debug},
                             {"trace", LevelFilter::Trace}};
  const std::string_view trimmed = crossed_system_trait::trim_unicode_white_space(value);
  for (const auto& named : names) {
    if (named.name == trimmed) return named.filter;
  }
  return LevelFilter::Debug;
}

}  // namespace

// With name "server", process id 42 and date text D, an ordinary run gives
// "exec-server.42.log.D.txt".
FileLogPath FileLogPath::make_default() {
  const std::string exe = *crossed_system_const::ContextGlobal::context_global_ref().m_current_exec_path;
  const std::string name = TraitBaseString::s_2_valid_file_name(TraitBaseString::s_2_last_name(exe));
  const std::string pid = std::to_string(crossed_system_smooth::CrossedProcess::process_id());
  std::string base;
  if (crossed_system_const::BuildingOption::get_tool_building_target()) {
    base = "build." + crossed_system_const::BuildingOption::get_building_target() + "." + name + "." + pid + ".log";
  } else {
    base = "exec-" + name + "." + pid + ".log";
  }
  auto date = crossed_system_trait::TraitTimeIntoString::to_time_string_short_data(
      crossed_system_smooth::CrossedTimeString::current_time_local_or_utc());
  // Reported to the console only, since writing to the file would ask for the very name being made
  // here. The name is then built with an empty date.
  if (!date) BaseLogBuilder::log_message_to_console(date.error().to_string());
  return FileLogPath{base + "." + (date ? *date : std::string()) + ".txt"};
}

// The file writer goes in first, so a record reaches the file before the console.
BaseLogBuilder::BaseLogBuilder() {
  m_log.append_log_closure(BaseLogWriter<std::string>::from_info_consumer_sync(consumer_of(log_message_to_file)));
}

BaseLogBuilder BaseLogBuilder::console_object() && {
  m_log.append_log_closure(BaseLogWriter<std::string>::from_info_consumer_sync(consumer_of(log_message_to_console)));
  return std::move(*this);
}

void BaseLogBuilder::build() && {
  LevelFilter filter = LevelFilter::Debug;
  if (auto option = crossed_system_smooth::ProgramInput::filter_from_input_prefix("log-level")) {
    filter = filter_from_option(*option);
  } else {
    // Written directly, as no logger is installed yet at this point.
    log_message_to_console("log-level not found, use default: " + std::string(filter_name(filter)));
  }
  std::move(*this).build_with_level_filter(filter);
}

void BaseLogBuilder::build_with_level_filter(LevelFilter filter) && {
  // Only the first build counts; a later one drops its writers and its filter.
  if (!logger_init.begin()) return;
  // Copying the list copies shared pointers, so the task and the logger use the same writers.
  BaseLog::spawn_log_writer_task(AtomicLog{std::make_shared<const LogWriterList>(m_log.writers())});
  // Left allocated once installed, because the facade keeps a bare pointer that any thread may use
  // until the process ends.
  const auto* logger = new BaseLog(m_log.writers());
  crossed_error_system::CrateVoid installed;
  if (!LogFacade::set_logger(logger)) {
    delete logger;
    installed = std::unexpected(crossed_error_system::CrateError::from_str(
        crossed_error_system::CrateError::located("set_logger error: a logger is installed already").to_string()));
  }
  // Set after the logger: the facade starts at Off, so no record gets through before there is a
  // logger to take it. It is set even if another logger was there first, and then applies to that
  // one.
  LogFacade::set_max_level(filter);
  // Comes before the first record, so that waiting threads are not held up by its writing.
  logger_init.finish();
  NIMBO_LOG_INFO("log build result: {}, level: {}, {}", installed ? std::string("Ok(())") : "Err(" + installed.error().to_string() + ")",
                 filter_name(filter),
                 TraitBaseString::s_2_spread(
                     TraitBaseString::s_1_std_path(crossed_system_const::get_work_root_cached_directory_path())));
}

// Code that runs during the build may call this again on the same thread: begin() returns false
// there and the call ends.
void BaseLogBuilder::check_log_init() {
  if (!has_init.begin()) return;
  BaseLogBuilder().console_object().build();
  has_init.finish();
}

// The name holds a date and the process id, so it is made once and reused; made afresh, it could
// change during a run and split the log.
std::string BaseLogBuilder::file_log_path() {
  return crossed_system_const::GlobalRefSync::get_ref_sync_or_init<FileLogPath>(FileLogPath::make_default).name;
}

void BaseLogBuilder::log_message_to_file(std::string_view text) {
  const std::string directory = crossed_system_const::get_log_directory_path();
  const std::string path = TraitBaseString::s_2_spread(TraitBaseString::s_1_std_path(directory + "/" + file_log_path()));
  // A text with a deferred backtrace is written once the log thread has named it.
  if (BackTraceText::has_deferred(text)) return LogThread::push_file_append(path, std::string(text));
  const auto appended = crossed_system_file::FileSystem::append_to_file_result(path, text);
  // The failure goes to the console alone; sending it to the file would fail again and call this
  // function without end.
  if (!appended) log_message_to_console(appended.error().to_string());
}

void BaseLogBuilder::log_message_for_error(std::string_view text) {
  log_message_to_file(text);
  log_message_to_console(text);
}

namespace {
// Adds one newline whatever the text ends with: "hi" becomes 3 bytes. Text and newline form one
// string, so they are pushed together.
std::string console_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return line;
}
}  // namespace

void BaseLogBuilder::log_message_to_console(std::string_view text) { LogThread::push_console_line(console_line(text)); }

void BaseLogBuilder::log_message_to_console_kept(std::string_view text) {
  LogThread::push_console_line_kept(console_line(text));
}

// Reads module files on the calling thread and so takes a while; the deferred form below leaves
// that to the log thread.
std::string BaseLogBuilder::back_trace_string() { return BackTraceText::named_now(); }

// Yields a placeholder, not a readable trace. log_message_to_file recognises it and hands the
// whole text to LogThread.
std::string BaseLogBuilder::back_trace_deferred() { return BackTraceText::deferred(); }

}  // namespace crossed_shared_zoviviroz::crossed_system_log
