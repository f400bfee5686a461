#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "call_through_module.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/back_trace_text.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"
#include "support/process_probe.hpp"
#include "support/temp_directory.hpp"

namespace {

namespace fs = std::filesystem;
using crossed_shared_zoviviroz::crossed_system_log::BackTraceText;
using crossed_shared_zoviviroz::crossed_system_log::LogThread;
using namespace std::chrono_literals;

// A bound on waits that otherwise end at once; reaching it fails the test.
constexpr auto wait_limit = 20s;

std::string bin_directory() {
  const char* bin = std::getenv("NIMBO_BIN_DIR");
  return bin ? bin : fs::read_symlink("/proc/self/exe").parent_path().string();
}

std::string built_module() { return bin_directory() + "/libcall-through-module.so"; }

// A copy of the library under a path of its own, so that loading it is a load of its own
// whatever this process has loaded before.
struct LoadedCopy {
  std::string path;
  void* handle = nullptr;
  CallThroughModule call = nullptr;

  explicit LoadedCopy(std::string copy_path) : path(std::move(copy_path)) {
    fs::copy_file(built_module(), path, fs::copy_options::overwrite_existing);
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) call = reinterpret_cast<CallThroughModule>(::dlsym(handle, "call_through_module"));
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

// The back trace of `text` written to a file by the log thread, as the file holds it then.
std::string named_by_the_log_thread(const std::string& file, const std::string& text) {
  LogThread::push_file_append(file, text);
  LogThread::flush(wait_limit);
  return nimbo_test::read_text_file(file);
}

// The line of the trace that names the frame of the library's function, or "".
std::string library_frame(const std::string& trace, const std::string& module_path) {
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("call_through_module") != std::string::npos || line.find(module_path) != std::string::npos) return line;
  }
  return {};
}

// Whether a frame of the trace is the function's own (not a lambda inside it), named.
bool names_frame_of(const std::string& trace, const std::string& function) {
  return std::regex_search(trace, std::regex("(^|\n)\\d+: [^\n]*" + function + "\\(\\) (at|in) "));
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
      {"named now", [](const auto&, const LoadedCopy& copy) { return through(copy, [] { return BackTraceText::named_now(); }); }},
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

TEST(LoadedModuleNames, AModuleWhoseFileIsGoneKeepsItsFrameByPath) {
  const nimbo_test::TempDirectory temp;
  const LoadedCopy copy(temp / "libgone.so");
  ASSERT_NE(copy.call, nullptr) << ::dlerror();
  fs::remove(copy.path);
  const std::string trace = through(copy, [] { return BackTraceText::named_now(); });
  const std::string frame = library_frame(trace, copy.path);
  // Named from nothing else: no function, the module's path.
  EXPECT_TRUE(frame.ends_with(" in " + copy.path)) << trace;
  EXPECT_TRUE(frame.find(": 0x") != std::string::npos) << trace;
  EXPECT_TRUE(names_frame_of(trace, "LoadedModuleNames_AModuleWhoseFileIsGoneKeepsItsFrameByPath_Test::TestBody"))
      << "the program's own frames are still named:\n" << trace;
}

// The system call a thread of this process is blocked in, or -1.
long blocked_system_call(const std::string& thread_name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != thread_name) continue;
    long call = -1;
    std::ifstream(task.path() / "syscall") >> call;
    return call;
  }
  return -1;
}

// The log thread names a back trace with a frame in a library whose file has become a FIFO that
// nobody writes: reading that library's debug information stops in the file's open. Meanwhile
// another library is loaded.
NIMBO_PROBE_SCENARIO(library_load_while_a_module_is_read) {
  const nimbo_test::TempDirectory temp;
  const LoadedCopy stuck(temp / "libstuck.so");
  if (stuck.call == nullptr) return 2;
  fs::remove(stuck.path);
  if (::mkfifo(stuck.path.c_str(), 0600) != 0) return 3;
  const std::string named_file = temp / "named.txt";
  LogThread::push_file_append(named_file, "trace:\n" + through(stuck, [] { return BackTraceText::deferred(); }));

  const auto until = std::chrono::steady_clock::now() + wait_limit;
  while (blocked_system_call("log-naming") != SYS_openat && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  if (blocked_system_call("log-naming") != SYS_openat) {
    // Never reached: nothing would let the naming go on.
    std::printf("naming_stuck=[no]\n");
    std::fflush(stdout);
    std::_Exit(0);
  }

  auto loading = std::async(std::launch::async, [&] { return LoadedCopy(temp / "libloaded-meanwhile.so").call != nullptr; });
  const bool loaded_meanwhile = loading.wait_for(wait_limit) == std::future_status::ready;
  // A writer lets the open end.
  const int writer = ::open(stuck.path.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);
  const bool loaded = loading.get();
  LogThread::flush(wait_limit);
  const std::string named = nimbo_test::read_text_file(named_file);
  std::printf("naming_stuck=[yes]\nloaded_meanwhile=[%s]\nloaded=[%s]\nnamed=[%s]\n", loaded_meanwhile ? "yes" : "no",
              loaded ? "yes" : "no",
              names_frame_of(named, "nimbo_probe_library_load_while_a_module_is_read") ? "yes" : named.c_str());
  return 0;
}

TEST(LoadedModuleNames, ALibraryLoadsWhileAModulesDebugInformationIsRead) {
  const auto result = nimbo_test::run_probe("library_load_while_a_module_is_read");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  ASSERT_EQ(nimbo_test::printed(result.output, "naming_stuck"), "yes") << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "loaded_meanwhile"), "yes") << "the load waited for the naming";
  EXPECT_EQ(nimbo_test::printed(result.output, "loaded"), "yes");
  EXPECT_EQ(nimbo_test::printed(result.output, "named"), "yes") << "the rest of the trace is named";
}

}  // namespace
