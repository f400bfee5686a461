// The form back traces were named in before the symbol and line tables: each module's whole debug
// information read by GCC's libbacktrace into a state of its own, kept for the rest of the process.
// Kept here, as it was, as the naming benchmark's baseline.
#include "libbacktrace_naming.hpp"

#include <backtrace.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include <boost/core/demangle.hpp>
#include <fmt/format.h>

namespace naming_host {
namespace {

using crossed_shared_zoviviroz::crossed_system_log::CodeLocation;
using crossed_shared_zoviviroz::crossed_system_log::loaded_modules;
using crossed_shared_zoviviroz::crossed_system_log::LoadedModule;

// The one module that libbacktrace's walk offers while a module's debug information is read.
const dl_phdr_info* offered_module = nullptr;

void ignore_error(void*, const char*, int) {}

int ignore_location(void*, std::uintptr_t, const char*, int, const char*) { return 0; }

// Called once per frame, inlined functions first: the last call is the function that holds the
// address in the code, at the line of the call it made.
int keep_location(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto& location = *static_cast<CodeLocation*>(data);
  if (file != nullptr) location.file = file;
  if (function != nullptr) location.function = function;
  location.line = line;
  return 0;
}

void keep_symbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
  if (symbol != nullptr) static_cast<CodeLocation*>(data)->function = symbol;
}

class Naming {
 public:
  std::vector<CodeLocation> locations(std::span<const std::uintptr_t> addresses) {
    std::lock_guard guard(m_mutex);
    const std::vector<LoadedModule> modules = loaded_modules();
    std::vector<CodeLocation> located;
    located.reserve(addresses.size());
    for (const std::uintptr_t address : addresses) located.push_back(locate(modules, address));
    return located;
  }

 private:
  CodeLocation locate(const std::vector<LoadedModule>& modules, std::uintptr_t address) {
    CodeLocation location;
    const LoadedModule* module = nullptr;
    for (const auto& candidate : modules) {
      if (candidate.holds(address)) module = &candidate;
    }
    if (module == nullptr) return location;
    location.module = module->path;
    backtrace_state* state = debug_information(*module, address);
    if (state == nullptr) return location;
    backtrace_pcinfo(state, address, keep_location, ignore_error, &location);
    // The symbol table's name, where there is one, is the whole name (namespaces, parameters).
    backtrace_syminfo(state, address, keep_symbol, ignore_error, &location);
    if (!location.function.empty()) location.function = boost::core::demangle(location.function.c_str());
    if (location.file.empty()) location.line = 0;
    return location;
  }

  // The module's debug information, read on first use; none when its file cannot be read.
  backtrace_state* debug_information(const LoadedModule& module, std::uintptr_t address) {
    const auto key = std::make_pair(module.path, module.base);
    if (const auto found = m_states.find(key); found != m_states.end()) return found->second;
    backtrace_state* state = module.file.empty() ? nullptr : read_debug_information(module, address);
    m_states.emplace(key, state);
    return state;
  }

  // libbacktrace reads a module only as "the program" of a state of its own, at the address its
  // walk reports. It is given the module's file through a descriptor opened here, so that it never
  // falls back on another file when this one is gone, and reads only regular files.
  backtrace_state* read_debug_information(const LoadedModule& module, std::uintptr_t address) {
    const int descriptor = ::open(module.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat status {};
    backtrace_state* state = nullptr;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
      // libbacktrace keeps the name it is given.
      const std::string& name = m_file_names.emplace_back(fmt::format("/proc/self/fd/{}", descriptor));
      state = backtrace_create_state(name.c_str(), 0, ignore_error, nullptr);
      if (state != nullptr) {
        dl_phdr_info offered{};
        offered.dlpi_addr = module.base;
        offered.dlpi_name = "";
        offered.dlpi_phdr = module.headers.data();
        offered.dlpi_phnum = static_cast<ElfW(Half)>(module.headers.size());
        offered_module = &offered;
        // The first look-up reads the debug information, while the descriptor is open.
        backtrace_pcinfo(state, address, ignore_location, ignore_error, nullptr);
        offered_module = nullptr;
      }
    }
    ::close(descriptor);
    return state;
  }

  std::mutex m_mutex;
  std::map<std::pair<std::string, ElfW(Addr)>, backtrace_state*> m_states;
  std::deque<std::string> m_file_names;
};

Naming* current_naming = nullptr;

// Never destroyed: back traces may be named while the process ends. A forked child starts with
// a naming of its own, since a thread of the parent may have held this one.
Naming& naming() {
  static const bool made = [] {
    current_naming = new Naming();
    pthread_atfork(nullptr, nullptr, [] {
      current_naming = new Naming();
      offered_module = nullptr;
    });
    return true;
  }();
  (void)made;
  return *current_naming;
}

}  // namespace

std::vector<CodeLocation> libbacktrace_locations(std::span<const std::uintptr_t> addresses) {
  return naming().locations(addresses);
}

}  // namespace naming_host

// The build links a copy of libbacktrace whose walk of the loaded modules calls this function in
// place of dl_iterate_phdr, which would hold the loader's lock while every module's debug
// information is read. It offers the one module being read, or nothing.
extern "C" int nimbo_libbacktrace_module_walk(int (*callback)(dl_phdr_info*, std::size_t, void*), void* data) {
  const dl_phdr_info* offered = naming_host::offered_module;
  if (offered == nullptr) return 0;
  dl_phdr_info copy = *offered;
  return callback(&copy, sizeof copy, data);
}
