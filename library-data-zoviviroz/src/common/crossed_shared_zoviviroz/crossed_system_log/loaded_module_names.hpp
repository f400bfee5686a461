#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace crossed_shared_zoviviroz::crossed_system_log {

// Where a code address lies, as far as the debug information tells.
struct CodeLocation {
  // Demangled; empty when unknown.
  std::string function;
  // Empty when unknown, and then line is 0.
  std::string file;
  int line = 0;
  // The path of the loaded module that holds the address; empty when none does.
  std::string module;
};

// Names code addresses from the debug information of the loaded modules (GCC's libbacktrace).
// The loader's list of modules is copied under the loader's lock, which the copy holds for
// nothing else; each module's debug information is read afterwards, the first time one of its
// addresses is named, and kept for the rest of the process. So a library load never waits for a
// naming, and a module loaded after an earlier naming is named as well.
struct LoadedModuleNames {
  // The locations of the addresses, in their order. Callers on several threads take turns.
  static std::vector<CodeLocation> locations(std::span<const std::uintptr_t> addresses);
};

}  // namespace crossed_shared_zoviviroz::crossed_system_log
