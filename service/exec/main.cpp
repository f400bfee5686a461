// The service executable: the host starts it with its launch parameter and reads the console
// report it prints once its hub is online.
#include <cstdio>
#include <cstdlib>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/crash_in_progress.hpp"
#include "export_binary/export_binary.hpp"

namespace {

// Registered before every exit hook of this program's own, so it runs after them, the last step
// before the process ends: an exit that begins while a crash is handled (a plugin's thread
// crashing as the process ends) never ends the process before the crash does.
__attribute__((constructor(101))) void register_crash_exit_hook() {
  std::atexit([] { crossed_shared_zoviviroz::crossed_system_run_time::give_way_to_crash(); });
}

}  // namespace

int main(int, char**) {
  // The process's start instant, from which the report's launch time is measured.
  (void)crossed_shared_zoviviroz::crossed_system_const::elapsed_micro_sec();
  // The host reads the console report through a pipe: every line must leave at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return launch_binary();
}
