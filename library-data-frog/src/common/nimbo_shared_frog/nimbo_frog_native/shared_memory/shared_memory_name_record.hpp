#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::shared_memory {

// The process-wide list of shared-memory names this process created and still owns, so that
// they can be removed when the process ends by a signal or a crash, and names left behind by
// a process that no longer runs can be removed at start-up.
class SharedMemoryNameRecord {
 public:
  static void insert_created(const std::string& name);
  // Whether the name was listed (and so is still this process's to remove).
  static bool remove_created(const std::string& name);
  [[nodiscard]] static std::vector<std::string> created_names();

  // From now on the list is also kept in "<directory>/<pid>.txt". Names listed in the files of
  // processes that no longer run are removed first, and so are those files.
  static crossed_shared_zoviviroz::crossed_error_system::CrateVoid keep_record_in_directory(
      const std::string& directory);

  // keep_record_in_directory with the data root's "data-cached/shared-memory" directory; the
  // service calls it once at start-up.
  static crossed_shared_zoviviroz::crossed_error_system::CrateVoid keep_record_in_data_cache();

  // Removes every name still listed (the process is ending; mappings stay valid).
  static void unlink_all_created();
  // The same without the list's lock, for a crash path: from the names' lock-free copy.
  static void unlink_all_created_best_effort() noexcept;

  // What a process does on SIGTERM, SIGINT or SIGHUP, besides removing the names first.
  struct TerminationSteps {
    // Runs at once, on the clean-up thread.
    void (*at_signal)() = nullptr;
    // Runs once `grace` has passed since the signal and the process still runs; the process then
    // ends by the same signal.
    void (*past_grace)() = nullptr;
    std::chrono::milliseconds grace{0};
    // How long past the grace the steps may take: then the process ends by the signal whatever
    // they are doing.
    std::chrono::milliseconds past_grace_limit{1000};
  };

  // On SIGTERM, SIGINT or SIGHUP (unless SIGHUP was ignored when the process started: it stays
  // so): removes the names, then takes the steps. While a crash is in progress the steps and the
  // limit give way to it: the crash path ends the process. The signal handler only wakes
  // two threads made here, with their thread-local state, before the call returns: the clean-up
  // thread, which takes the steps, and the deadline thread, which only keeps the last limit, so
  // neither waits on the loader's lock (a library that never finishes loading holds it).
  // Installed once. On a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) the handler
  // itself removes the names best effort, then the signal goes on to the disposition installed
  // before.
  static crossed_shared_zoviviroz::crossed_error_system::CrateVoid install_termination_cleanup(
      const TerminationSteps& steps);
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::shared_memory
