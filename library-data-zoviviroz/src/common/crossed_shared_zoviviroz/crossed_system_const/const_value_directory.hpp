#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/context_global.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/offset_date_time.hpp"

namespace crossed_shared_zoviviroz::crossed_system_const {

// The start instant of elapsed_micro_sec.
struct GlobalTimeStartMicroSec {
  static constexpr std::string_view short_type_name = "GlobalTimeStartMicroSec";
  std::shared_ptr<const crossed_system_trait::OffsetDateTime> start;
  // The steady clock's reading at the same instant; elapsed time is measured on it.
  std::int64_t steady_nano_sec = 0;
  static GlobalTimeStartMicroSec make_default();
};

// The decided inputs of the process (deciding the context on first use).
std::shared_ptr<const ContextInputGlobal> get_rooting_directory_context();
// Installs a launch context unless a context exists already or its root is blank.
void set_rooting_with_input_context(ContextInputGlobal input);

// The data tree. Each call computes the path anew and creates the directory with its parents.
std::string get_work_root_directory_path();
std::string get_log_directory_path();
std::string get_work_root_cached_directory_path();
std::string get_file_processing_directory_path();
std::string get_pending_upload_directory_path();
std::string get_pending_download_directory_path();
std::string get_shared_memory_directory_path();
std::string get_sample_data_directory_path();
std::string get_build_cache_directory_path();
std::string get_building_result_directory_path();
std::string get_header_directory_path();
std::string get_wasm_output_directory_path();
std::string get_verified_directory_path();
// <work root>/resource, checked but never created.
std::string get_resource_root_directory_path();

// Microseconds since the first call in the process, on a monotonic clock.
unsigned __int128 elapsed_micro_sec();

CrateResult<std::string> current_exe_path();
CrateResult<std::string> current_exe_directory();
CrateResult<std::string> user_directory();
// The "TARGET_BUILDING" environment variable.
CrateResult<std::string> building_type_arch_release();

struct ConstValueDirectory {
  static std::shared_ptr<const ContextInputGlobal> get_rooting_directory_context() {
    return crossed_system_const::get_rooting_directory_context();
  }
  static std::string get_work_root_directory_path() { return crossed_system_const::get_work_root_directory_path(); }
  static std::string get_pending_video_task_directory();
};

// The executable's path and directory and the home directory.
struct ConstValuePath {
  // The executable path the context keeps.
  static CrateResult<std::string> current_exe_path();
  // The executable's directory (created when missing).
  static CrateResult<std::string> current_exe_directory();
  // HOME, unchanged.
  static CrateResult<std::string> user_directory();
};

}  // namespace crossed_shared_zoviviroz::crossed_system_const
