/*
 * Turns the process's rooting context into the concrete directories of the data tree, and offers a
 * monotonic elapsed-time reading and the executable and home paths. Path functions build on each
 * other: a cached directory asks for the cache root, which asks for the work root, which reads the
 * context. The first such request therefore decides the context if none was installed, so
 * set_rooting_with_input_context has to run before any of them to have an effect.
 */
#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"

#include <chrono>

#include "crossed_shared_zoviviroz/crossed_system_const/building_option.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {
namespace {

using crossed_system_trait::TraitBaseString;

std::int64_t steady_now_nano_sec() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The creating path functions here all end in this call, so asking for a path has a side effect on
// disk.
std::string created(const std::string& path) { return TraitBaseString::s_3_and_create_dir(path); }

std::string child_of_work_root(std::string_view name) { return created(get_work_root_directory_path() + "/" + std::string(name)); }

// Each level is created on the way down. For "build-cache" that is
// <root>/shared-file-system/crisp-data-root, then its "data-cached", then "build-cache" inside
// that.
std::string child_of_cached(std::string_view name) {
  return created(get_work_root_cached_directory_path() + "/" + std::string(name));
}

}  // namespace

// The calendar time and the steady reading are taken one right after the other. The steady one is
// needed for differences, because the calendar clock can be set back while the process runs.
GlobalTimeStartMicroSec GlobalTimeStartMicroSec::make_default() {
  return GlobalTimeStartMicroSec{std::make_shared<const crossed_system_trait::OffsetDateTime>(
                                     crossed_system_smooth::CrossedTimeString::current_time_local_or_utc()),
                                 steady_now_nano_sec()};
}

std::shared_ptr<const ContextInputGlobal> get_rooting_directory_context() {
  return ContextGlobal::context_global_ref().m_rooting_input_context;
}

// The console line is written before the blank check, so a launch context that is then ignored
// still leaves a trace.
void set_rooting_with_input_context(ContextInputGlobal input) {
  crossed_system_log::BaseLogBuilder::log_message_to_console(
      "proc: " + std::to_string(crossed_system_smooth::CrossedProcess::process_id()) +
      ", set_rooting_with_input_context: " + input.debug_string());
  if (crossed_system_trait::trim_unicode_white_space(input.m_rooting_directory_path).empty()) return;
  // Both closures hold only a reference to the parameter, so they must run before this function
  // returns and must not be stored.
  GlobalRefSync::get_ref_sync_or_init<ContextGlobal>([&input] {
    return ContextGlobal::init_rooting_directory_with_closure([&input] { return input; });
  });
}

std::string get_work_root_directory_path() { return created(get_rooting_directory_context()->get_work_root_directory()); }
std::string get_log_directory_path() { return created(get_rooting_directory_context()->get_log_directory()); }
std::string get_work_root_cached_directory_path() { return child_of_work_root("data-cached"); }
std::string get_file_processing_directory_path() { return child_of_cached("file-processing"); }
std::string get_pending_upload_directory_path() { return child_of_cached("pending-upload"); }
std::string get_pending_download_directory_path() { return child_of_cached("pending-download"); }
std::string get_shared_memory_directory_path() { return child_of_cached("shared-memory"); }
std::string get_sample_data_directory_path() { return child_of_cached("sample-data"); }
std::string get_build_cache_directory_path() { return child_of_cached("build-cache"); }
std::string get_building_result_directory_path() { return child_of_cached("build-result"); }
std::string get_header_directory_path() { return child_of_work_root("header"); }
std::string get_wasm_output_directory_path() { return child_of_work_root("wasm-output"); }
std::string get_verified_directory_path() { return child_of_work_root("verified"); }
std::string ConstValueDirectory::get_pending_video_task_directory() { return child_of_work_root("video-task"); }

// Only the "resource" folder is left uncreated; building its path still creates the work root
// above it.
std::string get_resource_root_directory_path() {
  return TraitBaseString::s_2_spread(get_work_root_directory_path() + "/resource");
}

unsigned __int128 elapsed_micro_sec() {
  const auto start = GlobalRefSync::get_ref_sync_or_init<GlobalTimeStartMicroSec>(GlobalTimeStartMicroSec::make_default);
  // The start is fetched before the clock is read again, so the first call measures from a start
  // made just before and gives a value near 0.
  const std::int64_t elapsed = steady_now_nano_sec() - start.steady_nano_sec;
  // Division drops the remainder, so 2500 ns gives 2. A difference that is not positive becomes 0,
  // which also keeps a negative number from wrapping in the unsigned type.
  return elapsed > 0 ? static_cast<unsigned __int128>(elapsed) / 1000 : 0;
}

CrateResult<std::string> current_exe_path() { return ConstValuePath::current_exe_path(); }
CrateResult<std::string> current_exe_directory() { return ConstValuePath::current_exe_directory(); }
CrateResult<std::string> user_directory() { return ConstValuePath::user_directory(); }
CrateResult<std::string> building_type_arch_release() { return BuildingOption::building_type_arch_release(); }

// Copies the path the context stored at start-up, which is "/tmp.exec" when the executable's link
// could not be read. The result therefore holds a value either way.
CrateResult<std::string> ConstValuePath::current_exe_path() { return *ContextGlobal::context_global_ref().m_current_exec_path; }

CrateResult<std::string> ConstValuePath::current_exe_directory() {
  return created(TraitBaseString::s_2_drop_name(*ContextGlobal::context_global_ref().m_current_exec_path));
}

// A blank HOME is returned as a success; fallback_root makes its own blank check for that reason.
CrateResult<std::string> ConstValuePath::user_directory() {
  auto home = crossed_system_smooth::CrossedProcess::environment_variable("HOME");
  if (!home) return crossed_error_system::located_error("HOME error: " + home.error());
  return std::move(*home);
}

}  // namespace crossed_shared_zoviviroz::crossed_system_const
