#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/extern_crash_struct.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler {

// The crash server's overall life: past it the process exits with its tasks abandoned.
inline constexpr int crash_server_deadline_seconds = 600;
inline constexpr int crash_report_limit_seconds = 60;

// Minidumps of a crashed process written by its crash server.
struct TraitExternCrashStructFromContext {
  // "<log dir>/crash-<file-safe time stamp>.dump.txt", then "dump file save to: <path>\n".
  static crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::vector<std::uint8_t>> save_dump_to_disk(
      const ExternCrashStructMacos& record);
  // The crashed process (task) with every thread's registers through ptrace; the crashing
  // thread's fault context read from the crashed process itself.
  static crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::vector<std::uint8_t>>
  save_dump_to_dish_with_file_path(const ExternCrashStructMacos& record, const std::string& path);
};

struct ExecExternalProcess {
  // The crash server's entry: reads "--context=", writes the second dump, confirms it to the
  // crashed process and starts the report task (raced against 60 s); logs the time cost.
  static crossed_shared_zoviviroz::crossed_error_system::CrateVoid process_input_context();
};

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler
