#include <dlfcn.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "forged_names_copy.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/minidump_writer.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/crash_back_trace.hpp"
#include "support/temp_directory.hpp"

namespace {

namespace crash_minidump = nimbo_shared_byte_dance::crash_minidump;
using nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler::CrashBackTrace;

// A dump of this process as the crash handler writes it, its modules as loaded now.
std::vector<std::uint8_t> own_dump() {
  ucontext_t context{};
  getcontext(&context);
  void* arena = mmap(nullptr, crash_minidump::dump_arena_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (arena == MAP_FAILED) return {};
  const crash_minidump::ThreadRegisters thread{static_cast<std::uint32_t>(gettid()),
                                               crash_minidump::context_from_ucontext(context, context.uc_mcontext.fpregs)};
  const auto input = crash_minidump::DumpInput::of_crash(getpid(), {&thread, 1}, 11, 1, 0);
  const auto outcome = crash_minidump::write_minidump(input, {static_cast<std::uint8_t*>(arena), crash_minidump::dump_arena_size});
  std::vector<std::uint8_t> dump;
  if (outcome.error == nullptr) dump.assign(static_cast<std::uint8_t*>(arena), static_cast<std::uint8_t*>(arena) + outcome.size);
  munmap(arena, crash_minidump::dump_arena_size);
  return dump;
}

// A frame in a library whose symbol table names its function with line breaks, a forged frame
// and records and control bytes is named on one line, those bytes escaped.
TEST(CrashBackTrace, NamedLinesShowNamesFromAModulesFileOnOneLine) {
  const nimbo_test::TempDirectory temp;
  const auto copy = forged_names::forged_copy(temp.path(), false, "libforged-names-copy.so");
  ASSERT_TRUE(copy);
  void* library = ::dlopen(copy->c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  void* function = ::dlsym(library, "call_through_forged_names");
  ASSERT_NE(function, nullptr);
  const std::vector<std::uint8_t> dump = own_dump();
  ASSERT_FALSE(dump.empty());

  // A return address one byte into the function.
  const std::uint64_t frames[] = {reinterpret_cast<std::uint64_t>(function) + 1};
  const std::string lines = CrashBackTrace::named_lines(frames, dump);
  const std::string expected =
      fmt::format("#0 {:#x} libforged-names-copy.so!{} + 0x1\n", frames[0], forged_names::shown_function_name);
  EXPECT_EQ(lines, expected);
  ::dlclose(library);
}

}  // namespace
