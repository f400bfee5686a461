#pragma once

#include <link.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace crossed_shared_zoviviroz::crossed_system_log {

// Where a code address lies, as far as the module's file tells.
struct CodeLocation {
  // Demangled when mangled, else as the symbol table has it; empty when unknown.
  std::string function;
  // Empty when unknown, and then line is 0.
  std::string file;
  int line = 0;
  // The path of the loaded module that holds the address; empty when none does.
  std::string module;
};

// One module the loader has loaded, as copied from its list.
struct LoadedModule {
  // As the loader names it; the program's own path for the program.
  std::string path;
  // The file it is read from; empty when none is.
  std::string file;
  ElfW(Addr) base = 0;
  std::vector<ElfW(Phdr)> headers;
  // Of the image in memory; empty when it has none.
  std::vector<std::uint8_t> build_id;
  // Whether the image's headers and notes could be read. Once a module's file is cut short they
  // are gone: the module is read from no file, and spans the mappings at its base when its
  // headers are lost.
  bool image_read = true;

  [[nodiscard]] bool holds(std::uintptr_t address) const;
};

// The loader's list of modules now, the program first. The copy is all it does under the loader's
// lock.
std::vector<LoadedModule> loaded_modules();

// Names code addresses from the files of the loaded modules: functions from the symbol table
// (.symtab, else .dynsym), files and lines from the line table (.debug_line), each read a piece at
// a time and nothing of it kept, so a naming costs a few buffers of memory. The loader's list of
// modules, with each image's build id from its notes in memory, is copied under the loader's lock,
// which the copy holds for nothing else; a module's file is then opened without waiting (regular
// files only) and read only when its build id is the image's. So a library load never waits for a
// naming, no naming waits for another, and each names what is loaded at its time. A module whose
// file lacks a table is read from the same build's file under /usr/lib/debug/.build-id.
struct LoadedModuleNames {
  // The locations of the addresses, in their order. Any number of threads name at once.
  static std::vector<CodeLocation> locations(std::span<const std::uintptr_t> addresses);
  // Only the modules of the addresses, read from no file.
  static std::vector<CodeLocation> modules_of(std::span<const std::uintptr_t> addresses);

  // For tests: called with the path of each file a naming has opened, before anything of it is
  // read, on the naming's thread. nullptr for none.
  using FileReadHook = void (*)(const std::string& path);
  static void set_file_read_hook(FileReadHook hook);
};

}  // namespace crossed_shared_zoviviroz::crossed_system_log
