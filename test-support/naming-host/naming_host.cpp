// A host of a deliverable that names code addresses once, as a process's first back trace is
// named, and reports what that cost:
//   naming-host <names|libbacktrace> [<library> <exported function>...]
// names addresses in the library's exported functions (loaded first) and in this program's own
// frames, with the symbol and line tables (names) or with the whole debug information read by
// libbacktrace (the earlier form). It prints "key=[value]" lines: the resident memory before and
// after the first naming, the time of the first and of a second naming, and how many of the
// addresses got a function.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/stacktrace/stacktrace.hpp>

#include "crossed_shared_zoviviroz/crossed_system_log/loaded_module_names.hpp"
#include "libbacktrace_naming.hpp"

namespace {

using crossed_shared_zoviviroz::crossed_system_log::CodeLocation;
using crossed_shared_zoviviroz::crossed_system_log::LoadedModuleNames;
using Clock = std::chrono::steady_clock;

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// This program's frames, as a back trace holds them: return addresses, one byte past their calls.
[[gnu::noinline]] std::vector<std::uintptr_t> own_frames() {
  std::vector<std::uintptr_t> frames;
  for (const auto& frame : boost::stacktrace::stacktrace()) frames.push_back(reinterpret_cast<std::uintptr_t>(frame.address()) - 1);
  asm volatile("");
  return frames;
}

long long microseconds_since(Clock::time_point began) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view form = argv[1];
  const auto name = form == "libbacktrace" ? naming_host::libbacktrace_locations : LoadedModuleNames::locations;
  std::vector<std::uintptr_t> addresses = own_frames();
  if (argc > 2) {
    void* library = ::dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::printf("error=[%s]\n", ::dlerror());
      return 3;
    }
    for (int i = 3; i < argc; ++i) {
      void* function = ::dlsym(library, argv[i]);
      if (function != nullptr) addresses.push_back(reinterpret_cast<std::uintptr_t>(function) + 1);
    }
  }
  const long before = resident_kib();
  const auto first_began = Clock::now();
  const std::vector<CodeLocation> first = name(addresses);
  const long long first_us = microseconds_since(first_began);
  const long after = resident_kib();
  const auto second_began = Clock::now();
  const std::vector<CodeLocation> second = name(addresses);
  const long long second_us = microseconds_since(second_began);
  std::size_t named = 0;
  for (const auto& location : first) named += location.function.empty() ? 0 : 1;
  std::printf("rss_before_kib=[%ld]\nrss_after_kib=[%ld]\nfirst_naming_us=[%lld]\nsecond_naming_us=[%lld]\nnamed=[%zu of %zu]\n",
              before, after, first_us, second_us, named, first.size());
  return second.size() == first.size() ? 0 : 1;
}
