// crash-dump-reader --dump-path=<minidump> [--symbol-directory=<dir>]...
// Prints the dump's brief report and writes it and the JSON report beside the dump; its own log
// lies below the dump's folder unless a data root is given.
#include <cstdio>
#include <filesystem>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/context_global.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/dump_reader.hpp"

namespace {

using crossed_shared_zoviviroz::crossed_system_const::ContextInputGlobal;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedProcess;
using crossed_shared_zoviviroz::crossed_system_smooth::ProgramInput;

void root_logs_beside_the_dump() {
  if (ProgramInput::filter_from_input_prefix("rooting-directory") || CrossedProcess::environment_variable("CRISP_DATA_ROOT")) return;
  auto dump_path = ProgramInput::filter_from_input_prefix("dump-path");
  if (!dump_path) return;
  const std::string folder = std::filesystem::absolute(*dump_path).parent_path().string();
  crossed_shared_zoviviroz::crossed_system_const::set_rooting_with_input_context(
      ContextInputGlobal{folder, "crash-dump-reader", ContextInputGlobal::generate_time_part()});
}

}  // namespace

int main(int, char**) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  root_logs_beside_the_dump();
  crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder().build();
  bool failed = false;
  nimbo_shared_byte_dance::crash_minidump::DumpReader::read_dump_file(&failed);
  return failed ? 1 : 0;
}
