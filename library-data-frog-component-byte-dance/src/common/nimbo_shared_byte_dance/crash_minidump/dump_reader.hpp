#pragma once

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_byte_dance::crash_minidump {

// The offline analysis of the dump named by "--dump-path=", with symbol files under every
// "--symbol-directory=": writes "<dump>.brief.txt" and "<dump>.json.txt" beside the dump.
struct DumpReader {
  // Runs the analysis; a failure is appended raw as "process_short_info error: <text>\n" and,
  // when asked, reported through `failed`.
  static void read_dump_file(bool* failed = nullptr);
  // The analysis itself.
  static crossed_shared_zoviviroz::crossed_error_system::CrateVoid analyse();
};

}  // namespace nimbo_shared_byte_dance::crash_minidump
