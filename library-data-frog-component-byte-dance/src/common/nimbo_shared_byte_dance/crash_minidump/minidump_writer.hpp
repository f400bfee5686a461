#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/ucontext.h>
#include <sys/user.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "nimbo_shared_byte_dance/crash_minidump/minidump_format.hpp"

namespace nimbo_shared_byte_dance::crash_minidump {

// Stacks are captured from SP - 128 (the red zone) up to at most this many bytes above SP.
inline constexpr std::size_t stack_capture_limit = 64 * 1024;
// A stack overflow leaves SP in the stack's guard: in the guard mapping below a thread's stack,
// or below the main thread's "[stack]", at most this far from the readable stack. The stack is
// then captured from SP - 128 too, the unreadable stretch as zeros, and the readable stack
// follows up to stack_capture_limit.
inline constexpr std::size_t stack_guard_reach = 1024 * 1024;
// What the writer needs beyond the dump itself: the maps text and the mapping tables.
inline constexpr std::size_t writer_scratch_size = 3 * 1024 * 1024;
// The size reserved for a whole dump, scratch included.
inline constexpr std::size_t dump_arena_size = 16 * 1024 * 1024;
inline constexpr std::size_t max_dump_threads = 512;

struct ThreadRegisters {
  std::uint32_t tid = 0;
  ContextAmd64 context{};
};

// What the crashing thread leaves for the dump writers: its tid, signal and fault context. The
// crash server reads it from the crashed process at the address it is given.
struct CrashSnapshot {
  std::uint32_t tid = 0;
  siginfo_t info{};
  ucontext_t context{};
  _libc_fpstate fpregs{};
  bool has_fpregs = false;
  // The crashed process's environment array (`environ`) at the crash.
  std::uint64_t environment = 0;
  // The return addresses of the crash lines' back trace, for the crash server to name.
  std::uint64_t back_trace[64]{};
  std::uint32_t back_trace_size = 0;
};

// What a dump reads of a process's files besides its memory, made ready ahead so that a process
// whose descriptors are used up can still be dumped: maps and stat stay open and are read again
// from offset 0; what does not change is read once.
struct ProcessSources {
  int maps = -1;  // /proc/<pid>/maps
  int stat = -1;  // /proc/<pid>/stat
  std::uint64_t boot_time = 0;  // "btime" of /proc/stat
  std::span<const char> command_line;  // /proc/<pid>/cmdline
  std::span<const char> os_release;    // /etc/os-release
};
// The room each of the texts read ahead may take.
inline constexpr std::size_t source_text_limit = 256 * 1024;

// Opens and reads the sources of `pid` with system calls only; the texts land in `texts`, which
// holds 2 * source_text_limit bytes. A descriptor that cannot be opened stays -1.
ProcessSources open_sources(pid_t pid, std::span<char> texts) noexcept;
void close_sources(ProcessSources& sources) noexcept;

// What one dump records. Memory, maps and module files are read from process `pid` (the
// calling process itself or one the caller may trace).
struct DumpInput {
  pid_t pid = 0;
  std::uint32_t crashing_tid = 0;
  bool has_exception = false;
  std::uint32_t signal = 0;
  std::uint32_t signal_code = 0;
  std::uint64_t exception_address = 0;
  // The crashing thread first; its context is the fault context.
  std::span<const ThreadRegisters> threads;
  // The address of the process's environment array (`environ`); 0: the caller's own when `pid`
  // is the caller, else the initial environment block of `pid`.
  std::uint64_t environment = 0;
  // Sources made ready ahead; null: the writer opens those of `pid` while it writes.
  const ProcessSources* sources = nullptr;

  // A dump of the threads of `pid` ended by `signal` on the first of them.
  static DumpInput of_crash(pid_t pid, std::span<const ThreadRegisters> threads, std::uint32_t signal,
                            std::uint32_t signal_code, std::uint64_t exception_address) noexcept {
    return {pid, threads.empty() ? 0 : threads.front().tid, true, signal, signal_code, exception_address, threads, 0, nullptr};
  }
};

// The dump's size in the arena, or a fixed text when it could not be written.
struct DumpOutcome {
  std::size_t size = 0;
  const char* error = nullptr;
  // Stacks held only in part, for want of room (the crashing thread's is cut last).
  std::size_t stacks_cut = 0;
};

// Writes a whole minidump to the start of `arena` using only system calls on the caller's
// memory: no allocation, no lock, no stdio, so it may run while the process is crashing.
// The environment is never written: the main thread's stack stops below the argument block, and
// copies of environment values in the captured stacks are blanked.
DumpOutcome write_minidump(const DumpInput& input, std::span<std::uint8_t> arena) noexcept;

// The largest dump of `thread_count` threads the writer makes, whatever the process holds.
std::size_t dump_size_limit(std::size_t thread_count) noexcept;

// Contexts as the dump records them.
ContextAmd64 context_from_ucontext(const ucontext_t& context, const _libc_fpstate* fpregs) noexcept;
ContextAmd64 context_from_registers(const user_regs_struct& regs, const user_fpregs_struct& fpregs) noexcept;

}  // namespace nimbo_shared_byte_dance::crash_minidump
