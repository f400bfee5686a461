// The service executable: the host starts it with its launch parameter and reads the console
// report it prints once its hub is online.
#include <cstdio>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "export_binary/export_binary.hpp"

int main(int, char**) {
  // The process's start instant, from which the report's launch time is measured.
  (void)crossed_shared_zoviviroz::crossed_system_const::elapsed_micro_sec();
  // The host reads the console report through a pipe: every line must leave at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return launch_binary();
}
