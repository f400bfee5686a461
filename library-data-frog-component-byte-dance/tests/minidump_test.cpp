#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "nimbo_shared_byte_dance/crash_minidump/crash_state.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/minidump_reader.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/minidump_writer.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/stack_walker.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/symbol_provider.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace nimbo_shared_byte_dance::crash_minidump;
namespace fs = std::filesystem;

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// A folder of its own for one test, removed with everything in it at the test's end.
struct FreshDirectory {
  fs::path path;
  FreshDirectory() {
    std::string pattern = (fs::temp_directory_path() / "minidump-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    path = pattern;
  }
  FreshDirectory(const FreshDirectory&) = delete;
  FreshDirectory& operator=(const FreshDirectory&) = delete;
  ~FreshDirectory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// A dump of this process taken from inside `dump_from_here`, as the crash handler would write
// it from a signal context.
struct SelfDump {
  std::vector<std::uint8_t> bytes;
  std::uint64_t capture_rip = 0;
};

constexpr const char* kept_text = "|ordinary-stack-text-kept";

// `stack_text` is copied into this frame and stays live while the dump is written, as a text a
// caller of getenv copied would; `environment` is the environment array the writer is given.
__attribute__((noinline)) SelfDump dump_from_here(const std::string& stack_text, std::uint64_t environment) {
  char copy[128] = {};
  stack_text.copy(copy, sizeof copy - 1);
  asm volatile("" : : "r"(copy) : "memory");
  ucontext_t context{};
  getcontext(&context);
  static std::uint8_t* arena = static_cast<std::uint8_t*>(
      mmap(nullptr, dump_arena_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  const ThreadRegisters thread{static_cast<std::uint32_t>(gettid()), context_from_ucontext(context, context.uc_mcontext.fpregs)};
  DumpInput input = DumpInput::of_crash(getpid(), {&thread, 1}, 11, 1, 0x10);
  input.environment = environment;
  const DumpOutcome outcome = write_minidump(input, {arena, dump_arena_size});
  EXPECT_EQ(outcome.error, nullptr) << outcome.error;
  SelfDump dump{{arena, arena + outcome.size}, thread.context.rip};
  asm volatile("" : : "r"(copy) : "memory");
  return dump;
}

__attribute__((noinline)) SelfDump dump_through_a_caller(const std::string& stack_text, std::uint64_t environment) {
  SelfDump dump = dump_from_here(stack_text, environment);
  asm volatile("" ::: "memory");
  return dump;
}

constexpr const char* own_secret = "environment-secret-never-dumped";

// The own environment holds the secret; the dumping frame holds a copy of it.
const SelfDump& self_dump() {
  static const SelfDump dump = [] {
    setenv("NIMBO_TEST_SECRET", own_secret, 1);
    return dump_through_a_caller(std::string(std::getenv("NIMBO_TEST_SECRET")) + kept_text, 0);
  }();
  return dump;
}

// Copies of environment values in a captured stack are blanked, the stack's other bytes kept:
// the dumping process's own environment, and the environment array the crash server is given.
TEST(MinidumpTest, EnvironmentValuesAreBlankedInCapturedStacks) {
  const std::string given_secret = "secret-of-a-given-environment";
  const std::string entry = "NIMBO_GIVEN_SECRET=" + given_secret;
  const char* given[] = {"SHORT=1234", entry.c_str(), nullptr};
  const std::vector<std::pair<std::string, SelfDump>> cases = {
      {own_secret, self_dump()},
      {given_secret, dump_through_a_caller(given_secret + kept_text, reinterpret_cast<std::uint64_t>(given))}};
  for (const auto& [secret, dump] : cases) {
    SCOPED_TRACE(secret);
    const std::string text(dump.bytes.begin(), dump.bytes.end());
    EXPECT_THAT(text, HasSubstr(kept_text));
    EXPECT_THAT(text, Not(HasSubstr(secret)));
    ASSERT_TRUE(MinidumpFile::from_bytes(dump.bytes));
  }
}

TEST(MinidumpTest, OwnDumpReadsBackWithEveryStream) {
  const auto& dump = self_dump();
  ASSERT_GT(dump.bytes.size(), 1024U);
  EXPECT_EQ(std::string(dump.bytes.begin(), dump.bytes.begin() + 4), "MDMP");
  const std::string text(dump.bytes.begin(), dump.bytes.end());
  EXPECT_THAT(text, Not(HasSubstr(own_secret)));

  auto file = MinidumpFile::from_bytes(dump.bytes);
  ASSERT_TRUE(file) << file.error().to_string();
  auto exception = file->exception();
  ASSERT_TRUE(exception) << exception.error().to_string();
  EXPECT_EQ(exception->signal, 11U);
  EXPECT_EQ(exception->tid, static_cast<std::uint32_t>(gettid()));
  EXPECT_EQ(crash_reason(exception->signal, exception->signal_code), "SIGSEGV /SEGV_MAPERR");
  auto context = file->context(exception->context);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->rip, dump.capture_rip);

  auto system = file->system_info();
  ASSERT_TRUE(system);
  EXPECT_THAT(system->csd, ::testing::StartsWith("Linux "));
  EXPECT_GT(system->info.number_of_processors, 0);
  auto misc = file->misc_info();
  ASSERT_TRUE(misc);
  EXPECT_EQ(misc->process_id, static_cast<std::uint32_t>(getpid()));
  // This test program started moments ago (boot time plus its start ticks).
  const auto now = static_cast<std::uint32_t>(time(nullptr));
  EXPECT_LE(misc->process_create_time, now + 1);
  EXPECT_GE(misc->process_create_time + 600, now);

  auto regions = file->memory_regions();
  ASSERT_TRUE(regions);
  const MemoryRegion* stack = region_of(*regions, context->rsp);
  ASSERT_NE(stack, nullptr);
  EXPECT_LE(stack->bytes.size(), stack_capture_limit + 128);

  auto modules = file->module_list();
  ASSERT_TRUE(modules);
  auto self = std::find_if(modules->begin(), modules->end(), [](const DumpModule& m) { return m.path == self_path(); });
  ASSERT_NE(self, modules->end());
  EXPECT_EQ(self->build_id, read_elf_build_id(self_path()).value());
  EXPECT_TRUE(self->contains(dump.capture_rip));
  EXPECT_EQ(self->debug_id().size(), 33U);
}

// Frame 0 is the capturing function, frame 1 its caller, frame 2 theirs, from the module file or
// from generated symbol files once the module file is out of reach.
TEST(MinidumpTest, CrashingThreadWalksThroughNamedFunctions) {
  const FreshDirectory symbols_folder;
  const fs::path& symbols_directory = symbols_folder.path;
  ASSERT_TRUE(write_symbol_file(self_path(), symbols_directory.string()));
  auto file = MinidumpFile::from_bytes(self_dump().bytes);
  ASSERT_TRUE(file);
  auto moved = file->module_list().value();
  for (auto& module : moved) {
    if (module.path == self_path()) module.path = "/nonexistent" + module.path;
  }
  const std::vector<std::pair<std::string, std::vector<DumpModule>>> cases = {
      {"module file", file->module_list().value()}, {"symbol file", moved}};
  for (const auto& [source, modules] : cases) {
    SymbolProvider symbols({symbols_directory.string()});
    auto exception = file->exception().value();
    auto context = file->context(exception.context).value();
    auto regions = file->memory_regions().value();
    const auto frames = walk_stack(context, region_of(regions, context.rsp), modules, symbols);
    ASSERT_GE(frames.size(), 3U) << source;
    EXPECT_EQ(frames[0].trust, FrameTrust::context);
    EXPECT_THAT(frames[0].function.value_or(""), HasSubstr("dump_from_here")) << source;
    EXPECT_THAT(frames[1].function.value_or(""), HasSubstr("dump_through_a_caller")) << source;
    // Both sources carry the .eh_frame rules, so the callers are found by them.
    EXPECT_EQ(frames[1].trust, FrameTrust::cfi) << source;
    EXPECT_THAT(frames[2].function.value_or(""), HasSubstr("self_dump")) << source;
    EXPECT_EQ(frames[2].trust, FrameTrust::cfi) << source;
    EXPECT_THAT(frames[0].brief_text(modules), ::testing::MatchesRegex(".*!.*dump_from_here.* \\+ 0x[0-9a-f]+")) << source;
  }
}

// The start of the main thread's "[stack]" mapping.
std::uint64_t main_stack_start() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.ends_with("[stack]")) return std::stoull(line.substr(0, line.find('-')), nullptr, 16);
  }
  return 0;
}

// The crashing thread's stack as a dump of this process holds it when its SP is `sp`.
struct HeldStack {
  std::uint64_t start = 0;
  std::vector<std::uint8_t> bytes;
};

HeldStack crashing_stack_for(std::uint64_t sp) {
  static std::uint8_t* arena = static_cast<std::uint8_t*>(
      mmap(nullptr, dump_arena_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ucontext_t context{};
  getcontext(&context);
  ThreadRegisters thread{static_cast<std::uint32_t>(gettid()), context_from_ucontext(context, nullptr)};
  thread.context.rsp = sp;
  const DumpOutcome outcome = write_minidump(DumpInput::of_crash(getpid(), {&thread, 1}, 11, 2, sp), {arena, dump_arena_size});
  EXPECT_EQ(outcome.error, nullptr) << outcome.error;
  // The stack held whole is the largest part of a one-thread dump: the whole stays in the bound.
  EXPECT_LE(outcome.size, dump_size_limit(1));
  auto file = MinidumpFile::from_bytes({arena, outcome.size});
  if (!file) return {};
  auto threads = file->thread_list();
  if (!threads || threads->empty()) return {};
  const MemoryDescriptor stack = threads->front().stack;
  const std::uint8_t* bytes = arena + stack.memory.rva;
  return {stack.start, {bytes, bytes + stack.memory.data_size}};
}

// After a stack overflow SP lies in the stack's guard: a "---p" mapping just below a thread's
// stack, or just below "[stack]". The stack is then held from SP - 128, the guard's stretch as
// zeros, the readable stack after it; an SP far from any stack holds nothing, as before.
TEST(MinidumpTest, OverflowedStackIsHeldFromSpWithTheGuardAsZeros) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  auto* region = static_cast<std::uint8_t*>(mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_EQ(mprotect(region, page, PROT_NONE), 0);
  std::memset(region + page, 0xAB, 3 * page);
  const auto guard_end = reinterpret_cast<std::uint64_t>(region + page);
  const std::uint64_t stack_start = main_stack_start();
  ASSERT_NE(stack_start, 0U);
  struct Case {
    const char* name;
    std::uint64_t sp;
    std::uint64_t readable;  // 0: nothing held
    std::size_t marked;      // readable bytes known to be 0xAB
  };
  for (const Case& c : {Case{"in a thread's guard", guard_end - 0x130, guard_end, 3 * page},
                        Case{"below [stack]", stack_start - 0x130, stack_start, 0}, Case{"far from any stack", 0x1000, 0, 0}}) {
    const HeldStack stack = crashing_stack_for(c.sp);
    if (c.readable == 0) {
      EXPECT_TRUE(stack.bytes.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(stack.start, c.sp - 128) << c.name;
    const std::size_t zeros = c.readable - stack.start;
    ASSERT_GT(stack.bytes.size(), zeros) << c.name;
    EXPECT_LE(stack.bytes.size(), zeros + stack_capture_limit) << c.name;
    EXPECT_TRUE(std::all_of(stack.bytes.begin(), stack.bytes.begin() + zeros, [](std::uint8_t byte) { return byte == 0; })) << c.name;
    ASSERT_GE(stack.bytes.size(), zeros + c.marked) << c.name;
    EXPECT_TRUE(std::all_of(stack.bytes.begin() + zeros, stack.bytes.begin() + zeros + c.marked,
                            [](std::uint8_t byte) { return byte == 0xAB; }))
        << c.name;
  }
  munmap(region, 4 * page);
}

TEST(MinidumpTest, ModuleFileWithAnotherBuildIdIsNotUsed) {
  DumpModule module{0x1000, 0x1000, self_path(), {1, 2, 3, 4}};
  SymbolProvider symbols({});
  EXPECT_EQ(symbols.symbols_for(module), nullptr);
  module.build_id = read_elf_build_id(self_path()).value();
  ASSERT_NE(symbols.symbols_for(module), nullptr);
  EXPECT_EQ(symbols.symbols_for(module)->source, "module file");
}

// The functions of a module file: a C module's static functions keep their names, which a
// demangler would read as types; mangled names are demangled.
TEST(MinidumpTest, OnlyMangledFunctionNamesOfAModuleFileAreDemangled) {
  const char* bin = std::getenv("NIMBO_BIN_DIR");
  const std::string c_module = (bin != nullptr ? fs::path(bin) : fs::path(self_path()).parent_path()) / "libshort-c-names-module.so";
  void* handle = dlopen(c_module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const auto short_c_names = reinterpret_cast<void (*)(std::uintptr_t*)>(dlsym(handle, "short_c_names"));
  ASSERT_NE(short_c_names, nullptr) << dlerror();
  std::uintptr_t c_functions[3] = {};
  short_c_names(c_functions);
  struct Case {
    std::string module;
    std::uintptr_t address;
    std::string function;
  };
  const Case cases[] = {
      {c_module, c_functions[0], "a"},
      {c_module, c_functions[1], "b"},
      {c_module, c_functions[2], "i"},
      {c_module, reinterpret_cast<std::uintptr_t>(short_c_names), "short_c_names"},
      {self_path(), reinterpret_cast<std::uintptr_t>(&read_elf_build_id),
       "nimbo_shared_byte_dance::crash_minidump::read_elf_build_id(std::__cxx11::basic_string<char, std::char_traits<char>, "
       "std::allocator<char> > const&)"},
  };
  SymbolProvider provider({});
  for (const auto& c : cases) {
    Dl_info found{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(c.address), &found), 0) << c.function;
    const auto base = reinterpret_cast<std::uintptr_t>(found.dli_fbase);
    const DumpModule module{base, c.address - base + 1, c.module, read_elf_build_id(c.module).value()};
    const ModuleSymbols* symbols = provider.symbols_for(module);
    ASSERT_NE(symbols, nullptr) << c.module;
    const FunctionSymbol* function = symbols->function_at(c.address - base);
    ASSERT_NE(function, nullptr) << c.function;
    EXPECT_EQ(function->name, c.function);
  }
  EXPECT_EQ(dlclose(handle), 0);
}

// A synthetic module and stack: CFI for the innermost function, the frame-pointer chain for the
// next, scanning for the last.
TEST(MinidumpTest, WalkerUsesCfiThenFramePointerThenScan) {
  const FreshDirectory scratch;
  const fs::path& directory = scratch.path;
  const DumpModule module{0x10000, 0x1000, "/nonexistent/libfake.so", {0xAA, 0xBB, 0xCC, 0xDD}};
  const fs::path folder = directory / "libfake.so" / module.debug_id();
  fs::create_directories(folder);
  std::ofstream(folder / "libfake.so.sym") << "MODULE Linux x86_64 " << module.debug_id() << " libfake.so\n"
                                           << "FUNC 100 100 0 leaf\nFUNC 200 100 0 middle\nFUNC 300 100 0 outer\n"
                                           << "PUBLIC 400 0 last\n"
                                           << "STACK CFI INIT 100 100 .cfa: $rsp 8 + .ra: .cfa -8 + ^\n"
                                           << "STACK CFI 140 .cfa: $rsp 24 + .ra: .cfa -8 + ^\n";
  constexpr std::uint64_t base = 0x7000;
  std::vector<std::uint8_t> bytes(0x200, 0);
  auto put = [&](std::uint64_t address, std::uint64_t value) { std::memcpy(bytes.data() + (address - base), &value, 8); };
  put(base + 0x10, 0x10250);         // leaf's return address, 16 bytes above its SP (CFI at 0x150)
  put(base + 0x40, base + 0x80);     // middle's frame: saved RBP (outer's slot holds 0: the chain ends)
  put(base + 0x48, 0x10350);         // middle's return address
  put(base + 0x90, 0x10410);         // a return address found by scanning above outer's SP
  const MemoryRegion stack{base, bytes};
  ContextAmd64 context{};
  context.rip = 0x10150;
  context.rsp = base;
  context.rbp = base + 0x40;
  SymbolProvider symbols({directory.string()});
  const std::vector<DumpModule> modules = {module};
  const auto frames = walk_stack(context, &stack, modules, symbols);
  ASSERT_GE(frames.size(), 4U);
  const std::vector<std::pair<std::string, FrameTrust>> expected = {
      {"leaf", FrameTrust::context}, {"middle", FrameTrust::cfi}, {"outer", FrameTrust::frame_pointer}, {"last", FrameTrust::scan}};
  for (std::size_t at = 0; at < expected.size(); ++at) {
    EXPECT_EQ(frames[at].function.value_or("?"), expected[at].first) << at;
    EXPECT_EQ(frames[at].trust, expected[at].second) << at;
  }
  EXPECT_EQ(frames[1].rsp, base + 0x18);
  EXPECT_EQ(frames[1].debug_text(modules),
            "StackFrame { trust: Cfi, instruction: 0x10250, module: Some(\"libfake.so\"), function: Some(\"middle\"), offset: 0x50 }");
}

}  // namespace
