#pragma once

#include <cstdint>
#include <string>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/extern_crash_struct.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler {

// How long a crashed process waits for its crash server to confirm the second dump.
inline constexpr int crash_server_confirm_seconds = 30;
// How long a crashing thread waits for the handler thread (its confirmation wait and a margin);
// past it the process ends by its signal.
inline constexpr int crash_handler_wait_seconds = crash_server_confirm_seconds + 10;
inline constexpr const char* crash_context_address_variable = "NIMBO_CRASH_CONTEXT_ADDRESS";
inline constexpr const char* crash_confirm_fd_variable = "NIMBO_CRASH_CONFIRM_FD";
inline constexpr const char* second_dump_written = "second dump written";
inline constexpr const char* second_dump_failed = "second dump failed";

// The process's crash handler, attached once (the outcome is kept for the life of the process).
// On SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS the crashing thread wakes a
// handler thread made at install, which appends the crash lines raw to the log, writes a
// minidump into the log directory and starts the crash server; then the earlier actions are
// restored and the signal raised again, so the process ends by it.
struct InitCrashHandler {
  static crossed_shared_zoviviroz::crossed_error_system::CrateVoid process_crash_handler_native();
  // Threads the handler thread has made: 1 once attached, whatever the number of calls.
  static int handler_threads_started();
  // An alternate signal stack for the calling thread (a stack overflow still reaches the handler);
  // threads started through start_project_thread get theirs when they start.
  static void install_alternate_stack();
};

// The dump file's name: "crash-" + the file-safe time stamp with its random part + ".dump.txt".
std::string crash_dump_file_name();

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler
