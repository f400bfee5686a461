#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <future>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "call_through_module.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/back_trace_text.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/elf_file.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/loaded_module_names.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"
#include "nimbo_test/descriptors_exhausted.hpp"
#include "support/constructor_held_load.hpp"
#include "support/held_file_read.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"

namespace {

namespace fs = std::filesystem;
using crossed_shared_zoviviroz::crossed_system_log::BackTraceText;
using crossed_shared_zoviviroz::crossed_system_log::ElfFile;
using crossed_shared_zoviviroz::crossed_system_log::LoadedModuleNames;
using crossed_shared_zoviviroz::crossed_system_log::LogThread;
using nimbo_test::HeldFileRead;
using namespace std::chrono_literals;

// A bound on waits that otherwise end at once; reaching it fails the test.
constexpr auto wait_limit = 20s;

std::string bin_directory() {
  const char* bin = std::getenv("NIMBO_BIN_DIR");
  return bin ? bin : fs::read_symlink("/proc/self/exe").parent_path().string();
}

std::string built_module() { return bin_directory() + "/libcall-through-module.so"; }
std::string built_other_module() { return bin_directory() + "/libcall-through-other-module.so"; }
std::string built_no_build_id_module(const std::string& variant) { return bin_directory() + "/libno-build-id-" + variant + "-module.so"; }
std::string built_short_c_names_module() { return bin_directory() + "/libshort-c-names-module.so"; }

// Puts a copy of `from` at `path` in one step, as an update of a library would.
void replace_file(const std::string& from, const std::string& path) {
  const std::string next = path + ".next";
  fs::copy_file(from, next, fs::copy_options::overwrite_existing);
  fs::rename(next, path);
}

// A copy of a library under a path of its own, so that loading it is a load of its own
// whatever this process has loaded before.
struct LoadedCopy {
  std::string path;
  void* handle = nullptr;
  CallThroughModule call = nullptr;

  explicit LoadedCopy(std::string copy_path, const std::string& built = built_module(),
                      const char* function = "call_through_module")
      : path(std::move(copy_path)) {
    fs::copy_file(built, path, fs::copy_options::overwrite_existing);
    load(function);
  }

  void load(const char* function) {
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    call = handle == nullptr ? nullptr : reinterpret_cast<CallThroughModule>(::dlsym(handle, function));
  }

  [[nodiscard]] ElfW(Addr) base() const {
    link_map* map = nullptr;
    return handle != nullptr && ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map->l_addr : 0;
  }
};

// What `make` gives when it runs below a frame of the library.
std::string through(const LoadedCopy& copy, std::function<std::string()> make) {
  struct Work {
    std::function<std::string()> make;
    std::string made;
  } work{std::move(make), {}};
  copy.call([](void* data) { auto& w = *static_cast<Work*>(data); w.made = w.make(); }, &work);
  return work.made;
}

std::string named_through(const LoadedCopy& copy) {
  return through(copy, [] { return BackTraceText::named_now(); });
}

// The back trace of `text` written to a file by the log thread, as the file holds it then.
std::string named_by_the_log_thread(const std::string& file, const std::string& text) {
  LogThread::push_file_append(file, text);
  LogThread::flush(wait_limit);
  return nimbo_test::read_text_file(file);
}

// The line of the trace that names the frame of the library's function, or "".
std::string library_frame(const std::string& trace, const std::string& module_path,
                          const std::string& function = "call_through_module") {
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(": " + function + " ") != std::string::npos || line.find(module_path) != std::string::npos) return line;
  }
  return {};
}

// Whether a frame of the trace is the function's own (not a lambda inside it), named.
bool names_frame_of(const std::string& trace, const std::string& function) {
  return std::regex_search(trace, std::regex("(^|\n)\\d+: [^\n]*" + function + "\\(\\) (at|in) "));
}

// A frame named from nothing but the module list: its address in the module.
bool is_unnamed_in(const std::string& frame, const std::string& module_path) {
  return std::regex_match(frame, std::regex("\\d+: 0x[0-9a-f]+ in " + std::regex_replace(module_path, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&")));
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// C functions keep their names, which a demangler would read as types; mangled names are demangled.
TEST(LoadedModuleNames, OnlyMangledFunctionNamesAreDemangled) {
  void* handle = ::dlopen(built_short_c_names_module().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  const auto short_c_names = reinterpret_cast<void (*)(std::uintptr_t*)>(::dlsym(handle, "short_c_names"));
  ASSERT_NE(short_c_names, nullptr) << ::dlerror();
  std::uintptr_t c_functions[3] = {};
  short_c_names(c_functions);
  struct Case {
    std::uintptr_t address;
    std::string function;
  };
  const Case cases[] = {
      {c_functions[0], "a"},
      {c_functions[1], "b"},
      {c_functions[2], "i"},
      {reinterpret_cast<std::uintptr_t>(short_c_names), "short_c_names"},
      {reinterpret_cast<std::uintptr_t>(&LoadedModuleNames::modules_of),
       "crossed_shared_zoviviroz::crossed_system_log::LoadedModuleNames::modules_of(std::span<unsigned long const, "
       "18446744073709551615ul>)"},
  };
  std::vector<std::uintptr_t> addresses;
  for (const auto& c : cases) addresses.push_back(c.address);
  const auto located = LoadedModuleNames::locations(addresses);
  ASSERT_EQ(located.size(), std::size(cases));
  for (std::size_t i = 0; i < located.size(); ++i) EXPECT_EQ(located[i].function, cases[i].function) << cases[i].function;
  EXPECT_EQ(::dlclose(handle), 0);
}

TEST(LoadedModuleNames, AModuleLoadedAfterAnEarlierNamingIsNamed) {
  const nimbo_test::TempDirectory temp;
  // Something named first, on this thread and on the log thread.
  ASSERT_FALSE(BackTraceText::named_now().empty());
  named_by_the_log_thread(temp / "first.txt", BackTraceText::deferred());

  struct Case {
    const char* how;
    std::function<std::string(const nimbo_test::TempDirectory&, const LoadedCopy&)> trace;
  };
  const Case cases[] = {
      {"named now", [](const auto&, const LoadedCopy& copy) { return named_through(copy); }},
      {"named by the log thread",
       [](const auto& dir, const LoadedCopy& copy) {
         return named_by_the_log_thread(dir / "later.txt", through(copy, [] { return BackTraceText::deferred(); }));
       }},
  };
  int number = 0;
  for (const auto& c : cases) {
    const LoadedCopy copy(temp / ("libloaded-later-" + std::to_string(number++) + ".so"));
    ASSERT_NE(copy.call, nullptr) << ::dlerror();
    const std::string trace = c.trace(temp, copy);
    const std::string frame = library_frame(trace, copy.path);
    EXPECT_NE(frame.find("call_through_module at "), std::string::npos) << c.how << ":\n" << trace;
    EXPECT_NE(frame.find("call_through_module.cpp:"), std::string::npos) << c.how << ":\n" << trace;
  }
}

// Whatever stands at a module's path now, its frames are named only from the file of its image.
TEST(LoadedModuleNames, AModuleWhoseFileIsNotItsImageKeepsItsFrameByPath) {
  const nimbo_test::TempDirectory temp;
  struct Case {
    const char* file;
    std::function<void(const std::string& path)> change;
  };
  const Case cases[] = {
      {"gone", [](const std::string& path) { fs::remove(path); }},
      {"of another build", [](const std::string& path) { replace_file(built_other_module(), path); }},
      {"a folder",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
       }},
  };
  int number = 0;
  for (const auto& c : cases) {
    const LoadedCopy copy(temp / ("libchanged-" + std::to_string(number++) + ".so"));
    ASSERT_NE(copy.call, nullptr) << ::dlerror();
    c.change(copy.path);
    const std::string trace = named_through(copy);
    const std::string frame = library_frame(trace, copy.path);
    EXPECT_TRUE(is_unnamed_in(frame, copy.path)) << c.file << ":\n" << trace;
    EXPECT_EQ(trace.find("call_through_other_module"), std::string::npos) << c.file << ":\n" << trace;
    EXPECT_TRUE(names_frame_of(trace, "LoadedModuleNames_AModuleWhoseFileIsNotItsImageKeepsItsFrameByPath_Test::TestBody"))
        << c.file << ": the program's own frames are still named:\n" << trace;
  }
}

// The program headers of an ELF file as bytes; empty when it has none.
std::string program_headers(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  std::string headers(std::size_t{header.e_phnum} * sizeof(Elf64_Phdr), '\0');
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  in.read(headers.data(), static_cast<std::streamsize>(headers.size()));
  return in ? headers : std::string();
}

// A module without a build id is named from the file at its path only when that file is the one
// mapped: another build with the same program headers renamed over it is not. One with a build id
// is named as its build id tells.
TEST(LoadedModuleNames, AModuleWithoutABuildIdIsNamedOnlyFromTheFileItWasLoadedFrom) {
  const std::string first = built_no_build_id_module("first");
  const std::string other = built_no_build_id_module("other");
  for (const auto& built : {first, other}) {
    const auto file = ElfFile::open(built);
    ASSERT_TRUE(file.has_value() && file->build_id().empty()) << built << " has no build id";
  }
  ASSERT_FALSE(program_headers(first).empty());
  ASSERT_EQ(program_headers(first), program_headers(other)) << "two builds with the same program headers";
  const nimbo_test::TempDirectory temp;
  struct Case {
    const char* module;
    std::string built;
    const char* function;
    // The build renamed over the loaded module's file, or "".
    std::string replacement;
    // The source file of the named frame; "" for a frame kept by its module's path only.
    const char* source;
  };
  const Case cases[] = {
      {"without a build id, in place", first, "call_through_first", "", "no_build_id_module.cpp:"},
      {"without a build id, another build renamed over it", first, "call_through_first", other, ""},
      {"with a build id, in place", built_module(), "call_through_module", "", "call_through_module.cpp:"},
      {"with a build id, a copy renamed over it", built_module(), "call_through_module", built_module(), "call_through_module.cpp:"},
  };
  int number = 0;
  for (const auto& c : cases) {
    const LoadedCopy copy(temp / ("libmapped-" + std::to_string(number++) + ".so"), c.built, c.function);
    ASSERT_NE(copy.call, nullptr) << ::dlerror();
    if (!c.replacement.empty()) replace_file(c.replacement, copy.path);
    const std::string trace = named_through(copy);
    const std::string frame = library_frame(trace, copy.path, c.function);
    if (*c.source == '\0') {
      EXPECT_TRUE(is_unnamed_in(frame, copy.path)) << c.module << ":\n" << trace;
      EXPECT_EQ(trace.find("call_through_other"), std::string::npos) << c.module << ":\n" << trace;
    } else {
      EXPECT_NE(frame.find(std::string(c.function) + " at "), std::string::npos) << c.module << ":\n" << trace;
      EXPECT_NE(frame.find(c.source), std::string::npos) << c.module << ":\n" << trace;
    }
  }
}

TEST(LoadedModuleNames, AModuleReplacedAndLoadedAgainAtItsBaseIsNamedFromItsNewFile) {
  const nimbo_test::TempDirectory temp;
  LoadedCopy copy(temp / "libreloaded.so");
  ASSERT_NE(copy.call, nullptr) << ::dlerror();
  const ElfW(Addr) first_base = copy.base();
  const std::string first = library_frame(named_through(copy), copy.path);
  EXPECT_NE(first.find("call_through_module at "), std::string::npos) << first;

  ASSERT_EQ(::dlclose(copy.handle), 0);
  ASSERT_EQ(::dlopen(copy.path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the first image is unloaded";
  replace_file(built_other_module(), copy.path);
  copy.load("call_through_other_module");
  ASSERT_NE(copy.call, nullptr) << ::dlerror();
  ASSERT_EQ(copy.base(), first_base) << "the loader gives the new image the old one's base";

  const std::string trace = named_through(copy);
  const std::string frame = library_frame(trace, copy.path, "call_through_other_module");
  EXPECT_NE(frame.find("call_through_other_module at "), std::string::npos) << trace;
  EXPECT_NE(frame.find("call_through_other_module.cpp:"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("call_through_module "), std::string::npos) << trace;
}

TEST(LoadedModuleNames, AModuleIsNamedOnceDescriptorsAreFreeAgain) {
  const nimbo_test::TempDirectory temp;
  const LoadedCopy copy(temp / "libdescriptors.so");
  ASSERT_NE(copy.call, nullptr) << ::dlerror();
  std::string while_exhausted;
  {
    nimbo_test::DescriptorsExhausted exhausted;
    ASSERT_TRUE(exhausted.ready());
    while_exhausted = named_through(copy);
  }
  EXPECT_TRUE(is_unnamed_in(library_frame(while_exhausted, copy.path), copy.path))
      << "no file could be opened:\n" << while_exhausted;
  const std::string trace = named_through(copy);
  EXPECT_NE(library_frame(trace, copy.path).find("call_through_module at "), std::string::npos) << trace;
}

// The log thread names a back trace with a frame in a library whose file has become a FIFO that
// nobody writes, and so does this thread.
NIMBO_PROBE_SCENARIO(module_file_became_a_fifo) {
  const nimbo_test::TempDirectory temp;
  const LoadedCopy fifo(temp / "libfifo.so");
  if (fifo.call == nullptr) return 2;
  fs::remove(fifo.path);
  if (::mkfifo(fifo.path.c_str(), 0600) != 0) return 3;
  const std::string named_file = temp / "named.txt";
  LogThread::push_file_append(named_file, "trace:\n" + through(fifo, [] { return BackTraceText::deferred(); }));
  auto flushed = std::async(std::launch::async, [] { return LogThread::flush(wait_limit); });
  auto named_now = std::async(std::launch::async, [&] { return named_through(fifo); });
  const bool flush_returned = flushed.wait_for(wait_limit) == std::future_status::ready;
  const bool named_now_returned = named_now.wait_for(wait_limit) == std::future_status::ready;
  const std::string written = nimbo_test::read_text_file(named_file);
  // The library's frame by its path, the program's frames named.
  const auto frames_ok = [&](const std::string& trace, const std::string& program_frame) {
    return is_unnamed_in(library_frame(trace, fifo.path), fifo.path) && trace.find(program_frame) != std::string::npos;
  };
  const std::string now = named_now_returned ? named_now.get() : "";
  std::printf("flush_returned=[%s]\nnamed_now_returned=[%s]\nwritten=[%s]\nnamed_now=[%s]\n", flush_returned ? "yes" : "no",
              named_now_returned ? "yes" : "no", frames_ok(written, "nimbo_probe_module_file_became_a_fifo() at ") ? "yes" : written.c_str(),
              frames_ok(now, "named_through(") ? "yes" : now.c_str());
  std::fflush(stdout);
  // A naming that is still blocked cannot be joined.
  std::_Exit(0);
}

TEST(LoadedModuleNames, AModuleWhoseFileBecameAFifoIsNamedWithoutWaiting) {
  const auto result = nimbo_test::run_probe("module_file_became_a_fifo");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "flush_returned"), "yes") << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "named_now_returned"), "yes") << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "written"), "yes") << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "named_now"), "yes") << result.output;
}

// While a library's constructor holds its dlopen on another thread, a naming, the unnamed form and
// a flush at its limit with a text waiting for names each return; then the load ends.
NIMBO_PROBE_SCENARIO(namings_while_a_constructor_holds_the_loader) {
  const nimbo_test::TempDirectory temp;
  const LoadedCopy loaded(temp / "libloaded-before.so");
  if (loaded.call == nullptr) return 2;
  const std::string deferred = through(loaded, [] { return BackTraceText::deferred(); });
  nimbo_test::ConstructorHeldLoad held(nimbo_test::built_held_constructor_module());
  if (!held.wait_entered(wait_limit)) return 3;

  const std::string file = temp / "pending.txt";
  LogThread::push_file_append(file, "pending:\n" + through(loaded, [] { return BackTraceText::deferred(); }));
  auto flushed = std::async(std::launch::async, [] {
    // A writer that the machine's load slows may end a flush early (its quiet limit): flushes
    // follow one another until one leaves nothing queued.
    const auto until = std::chrono::steady_clock::now() + wait_limit / 2;
    while (!LogThread::flush(wait_limit / 4)) {
      if (std::chrono::steady_clock::now() >= until) return false;
    }
    return true;
  });
  auto named = std::async(std::launch::async, [&] { return named_through(loaded); });
  auto unnamed = std::async(std::launch::async, [&] { return BackTraceText::with_unnamed(deferred); });
  // One deadline for all three, so that the probe's own limit is never what ends them.
  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  const bool flush_returned = flushed.wait_until(deadline) == std::future_status::ready;
  const bool named_returned = named.wait_until(deadline) == std::future_status::ready;
  const bool unnamed_returned = unnamed.wait_until(deadline) == std::future_status::ready;
  const std::string written = nimbo_test::read_text_file(file);
  const std::string named_frame = named_returned ? library_frame(named.get(), loaded.path) : "";
  const std::string unnamed_frame = unnamed_returned ? library_frame(unnamed.get(), loaded.path) : "";
  std::printf("flush_returned=[%s]\nwritten=[%s]\nnamed=[%s]\nunnamed=[%s]\n",
              flush_returned ? (flushed.get() ? "yes" : "false") : "no",
              written.starts_with("pending:\n") && !library_frame(written, loaded.path).empty() ? "yes" : written.c_str(),
              named_frame.find("call_through_module at ") != std::string::npos ? "yes" : (named_returned ? named_frame.c_str() : "no"),
              is_unnamed_in(unnamed_frame, loaded.path) ? "yes" : (unnamed_returned ? unnamed_frame.c_str() : "no"));
  held.release();
  std::printf("loaded=[%s]\n", held.wait_loaded(wait_limit) ? "yes" : "no");
  std::fflush(stdout);
  // A naming still blocked cannot be joined.
  std::_Exit(0);
}

TEST(LoadedModuleNames, NamingsAndFlushesReturnWhileALibrarysConstructorHoldsTheLoader) {
  const auto result = nimbo_test::run_probe("namings_while_a_constructor_holds_the_loader");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  for (const char* key : {"flush_returned", "written", "named", "unnamed", "loaded"}) {
    EXPECT_EQ(nimbo_test::printed(result.output, key), "yes") << key << ":\n" << result.output;
  }
}

// The log thread's naming is held inside the read of a library's file; meanwhile another library
// loads, and the held naming goes on when released.
TEST(LoadedModuleNames, ALibraryLoadsWhileAModulesFileIsRead) {
  const nimbo_test::TempDirectory temp;
  const LoadedCopy held_copy(temp / "libheld.so");
  ASSERT_NE(held_copy.call, nullptr) << ::dlerror();
  HeldFileRead held(held_copy.path);
  const std::string named_file = temp / "named.txt";
  LogThread::push_file_append(named_file, "trace:\n" + through(held_copy, [] { return BackTraceText::deferred(); }));
  ASSERT_TRUE(held.wait_entered(wait_limit)) << "the log thread reads the library's file";

  auto loading = std::async(std::launch::async, [&] { return LoadedCopy(temp / "libloaded-meanwhile.so").call != nullptr; });
  const bool loaded_meanwhile = loading.wait_for(wait_limit) == std::future_status::ready;
  held.release();
  EXPECT_TRUE(loaded_meanwhile) << "the load waited for the naming";
  EXPECT_TRUE(loading.get());
  ASSERT_TRUE(LogThread::flush(wait_limit));
  const std::string named = nimbo_test::read_text_file(named_file);
  EXPECT_NE(library_frame(named, held_copy.path).find("call_through_module at "), std::string::npos) << named;
  EXPECT_TRUE(names_frame_of(named, "LoadedModuleNames_ALibraryLoadsWhileAModulesFileIsRead_Test::TestBody")) << named;
}

TEST(LoadedModuleNames, ANamingGoesOnWhileAnotherIsHeldInAFilesRead) {
  const nimbo_test::TempDirectory temp;
  const LoadedCopy copy(temp / "libshared.so");
  ASSERT_NE(copy.call, nullptr) << ::dlerror();
  HeldFileRead held(copy.path);
  LogThread::push_file_append(temp / "held.txt", through(copy, [] { return BackTraceText::deferred(); }));
  ASSERT_TRUE(held.wait_entered(wait_limit));

  auto named = std::async(std::launch::async, [&] { return named_through(copy); });
  const bool returned = named.wait_for(wait_limit) == std::future_status::ready;
  held.release();
  ASSERT_TRUE(returned) << "a naming waited for another";
  const std::string trace = named.get();
  EXPECT_NE(library_frame(trace, copy.path).find("call_through_module at "), std::string::npos) << trace;
  EXPECT_TRUE(LogThread::flush(wait_limit));
}

// A flush that reaches its limit while texts wait for their names writes them with their frames
// unnamed: the one being named and the one queued behind it, each once.
TEST(LoadedModuleNames, AFlushAtItsLimitWritesTheTextsWaitingForNamesUnnamed) {
  const nimbo_test::TempDirectory temp;
  const LoadedCopy copy(temp / "libslow.so");
  ASSERT_NE(copy.call, nullptr) << ::dlerror();
  HeldFileRead held(copy.path);
  const std::string file = temp / "log.txt";
  LogThread::push_file_append(file, "first:\n" + through(copy, [] { return BackTraceText::deferred(); }));
  ASSERT_TRUE(held.wait_entered(wait_limit));
  LogThread::push_file_append(file, "second:\n" + through(copy, [] { return BackTraceText::deferred(); }));
  LogThread::push_file_append(file, "plain\n");

  auto flushed = std::async(std::launch::async, [] { return LogThread::flush(200ms); });
  const bool returned = flushed.wait_for(wait_limit) == std::future_status::ready;
  const std::string at_limit = nimbo_test::read_text_file(file);
  held.release();
  ASSERT_TRUE(returned) << "the flush waited for the naming";
  EXPECT_TRUE(flushed.get()) << "nothing is left to write";
  ASSERT_TRUE(LogThread::flush(wait_limit));
  EXPECT_EQ(nimbo_test::read_text_file(file), at_limit) << "nothing is written twice";

  for (const char* text : {"first:\n", "second:\n", "plain\n"}) EXPECT_EQ(occurrences(at_limit, text), 1U) << text << at_limit;
  for (const char* text : {"first:\n", "second:\n"}) {
    const std::string trace = at_limit.substr(at_limit.find(text));
    EXPECT_TRUE(is_unnamed_in(library_frame(trace, copy.path), copy.path)) << at_limit;
  }
}

// From now on process_vm_readv fails with EPERM on every thread, as a sandbox's filter makes it.
bool refuse_process_vm_readv() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_process_vm_readv, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0) return false;
  char byte = 0;
  char copy = 0;
  const iovec local{&copy, 1};
  const iovec remote{&byte, 1};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) < 0 && errno == EPERM;
}

// A library's file is cut to nothing after back traces were captured, one with a frame in the
// library and one without: each is named and given by modules only, the library's frame as its
// address in the library, the program's frames named. With NIMBO_REFUSE_VM_READ set, this process
// may not use process_vm_readv.
NIMBO_PROBE_SCENARIO(module_file_cut_short) {
  if (std::getenv("NIMBO_REFUSE_VM_READ") != nullptr && !refuse_process_vm_readv()) return 4;
  const nimbo_test::TempDirectory temp;
  const LoadedCopy cut(temp / "libcut.so");
  if (cut.call == nullptr) return 2;
  const std::string with_frame = through(cut, [] { return BackTraceText::deferred(); });
  const std::string without_frame = BackTraceText::deferred();
  fs::resize_file(cut.path, 0);
  const std::string own_frame = "nimbo_probe_module_file_cut_short() at ";
  // Unnamed first: a back trace once named keeps its names.
  const std::string unnamed = BackTraceText::with_unnamed(with_frame);
  const std::string unnamed_without = BackTraceText::with_unnamed(without_frame);
  const std::string named = BackTraceText::with_named(with_frame);
  const std::string named_without = BackTraceText::with_named(without_frame);
  std::printf("named=[%s]\nnamed_without=[%s]\nunnamed=[%s]\nunnamed_without=[%s]\n",
              is_unnamed_in(library_frame(named, cut.path), cut.path) && named.find(own_frame) != std::string::npos ? "yes" : named.c_str(),
              named_without.find(own_frame) != std::string::npos ? "yes" : named_without.c_str(),
              is_unnamed_in(library_frame(unnamed, cut.path), cut.path) ? "yes" : unnamed.c_str(),
              unnamed_without.find("0: 0x") != std::string::npos && library_frame(unnamed_without, cut.path).empty() ? "yes"
                                                                                                                    : unnamed_without.c_str());
  std::fflush(stdout);
  // The loader's end of the library at exit would read its lost pages.
  std::_Exit(0);
}

TEST(LoadedModuleNames, BackTracesAreNamedAfterAModulesFileIsCutShort) {
  struct Case {
    const char* how;
    std::map<std::string, std::optional<std::string>> env;
  };
  const Case cases[] = {
      {"process_vm_readv allowed", {}},
      {"process_vm_readv refused", {{"NIMBO_REFUSE_VM_READ", "1"}}},
  };
  for (const auto& c : cases) {
    const auto result = nimbo_test::run_probe("module_file_cut_short", {.env = c.env});
    ASSERT_EQ(result.exit_code, 0) << c.how << ":\n" << result.output;
    for (const char* key : {"named", "named_without", "unnamed", "unnamed_without"}) {
      EXPECT_EQ(nimbo_test::printed(result.output, key), "yes") << c.how << ", " << key << ":\n" << result.output;
    }
  }
}

// At exit the log thread's flush ends at its limit too, with the waiting text written unnamed.
NIMBO_PROBE_SCENARIO(exit_while_a_naming_is_held) {
  static HeldFileRead held("/proc/self/exe");
  const std::string file = std::getenv("NIMBO_HELD_LOG");
  LogThread::push_file_append(file, "held:\n" + BackTraceText::deferred());
  if (!held.wait_entered(wait_limit)) return 2;
  std::exit(0);
}

TEST(LoadedModuleNames, TheExitFlushEndsAtItsLimitWithTheTextWritten) {
  const nimbo_test::TempDirectory temp;
  const std::string file = temp / "log.txt";
  const auto result = nimbo_test::run_probe("exit_while_a_naming_is_held", {.env = {{"NIMBO_HELD_LOG", file}}});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  const std::string written = nimbo_test::read_text_file(file);
  EXPECT_TRUE(written.starts_with("held:\n0: 0x")) << written;
  EXPECT_EQ(occurrences(written, "held:\n"), 1U) << written;
}

}  // namespace
