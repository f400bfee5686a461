#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/minidump_reader.hpp"

namespace nimbo_shared_byte_dance::crash_minidump {

// Addresses are relative to the module's load base.
struct FunctionSymbol {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::string name;
};

// One "STACK CFI INIT" range with its rule lines, "<register>: <postfix expression>" each.
struct CfiRange {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::string init_rules;
  std::map<std::uint64_t, std::string> delta_rules;
};

struct ModuleSymbols {
  std::string source;  // "module file" or the symbol file's path
  std::vector<FunctionSymbol> functions;  // sorted by address
  std::vector<CfiRange> cfi;              // sorted by address

  const FunctionSymbol* function_at(std::uint64_t address) const;
  // The rules in force at the address: the INIT rules, then every delta at or below it.
  std::optional<std::string> cfi_rules_at(std::uint64_t address) const;
};

// Text symbol file: MODULE, INFO CODE_ID, FILE, FUNC, line records, PUBLIC, STACK CFI.
CrateResult<ModuleSymbols> parse_symbol_file(std::string_view text);
// FUNC symbols of an ELF file's .symtab (or .dynsym), when its build-id equals `build_id`.
CrateResult<ModuleSymbols> read_elf_symbols(const std::string& path, const std::vector<std::uint8_t>& build_id);
// The build-id of an ELF file.
CrateResult<std::vector<std::uint8_t>> read_elf_build_id(const std::string& path);

// Writes "<directory>/<file name>/<debug id>/<file name>.sym" of an ELF file, with FUNC records of
// its symbol table; the written path.
CrateResult<std::string> write_symbol_file(const std::string& elf_path, const std::string& directory);

// Symbols of a dump's modules: the module file itself when its build-id matches the dump's,
// else "<dir>/<debug file>/<debug id>/<debug file>.sym" of the first directory that has one.
class SymbolProvider {
 public:
  // Without `module_files`, only the symbol files are consulted.
  explicit SymbolProvider(std::vector<std::string> directories, bool module_files = true)
      : m_directories(std::move(directories)), m_module_files(module_files) {}
  const ModuleSymbols* symbols_for(const DumpModule& module);

 private:
  std::vector<std::string> m_directories;
  bool m_module_files = true;
  std::map<std::string, std::unique_ptr<ModuleSymbols>> m_cache;  // by code id and path
};

}  // namespace nimbo_shared_byte_dance::crash_minidump
