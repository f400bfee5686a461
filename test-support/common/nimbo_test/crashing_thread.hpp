#pragma once

#include <algorithm>
#include <expected>
#include <string>

#include "nimbo_shared_byte_dance/crash_minidump/minidump_reader.hpp"

// What the crash tests read of a dump's crashing thread: the exception, the context it points to
// and the thread's record (its stack), each read by the dump's reader.
namespace nimbo_test {

struct CrashingThread {
  nimbo_shared_byte_dance::crash_minidump::DumpException exception;
  nimbo_shared_byte_dance::crash_minidump::ContextAmd64 context;
  nimbo_shared_byte_dance::crash_minidump::DumpThread thread;
};

// The crashing thread, or what the dump lacks.
inline std::expected<CrashingThread, std::string> crashing_thread_of(const nimbo_shared_byte_dance::crash_minidump::MinidumpFile& file) {
  auto exception = file.exception();
  if (!exception) return std::unexpected("no exception: " + exception.error().to_string());
  auto context = file.context(exception->context);
  if (!context) return std::unexpected("no context: " + context.error().to_string());
  auto threads = file.thread_list();
  if (!threads) return std::unexpected("no thread list: " + threads.error().to_string());
  const auto crashing = std::find_if(threads->begin(), threads->end(), [&](const auto& thread) { return thread.tid == exception->tid; });
  if (crashing == threads->end()) return std::unexpected("no crashing thread in the thread list");
  return CrashingThread{*exception, *context, *crashing};
}

}  // namespace nimbo_test
