#include "crossed_shared_zoviviroz/crossed_system_log/loaded_module_names.hpp"

#include <link.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/elf_file.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/elf_line_table.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/own_memory.hpp"

namespace crossed_shared_zoviviroz::crossed_system_log {
namespace {

std::atomic<LoadedModuleNames::FileReadHook> file_read_hook{nullptr};

// A notes segment larger than this is no module's.
constexpr std::size_t notes_limit = std::size_t{64} << 10;

// The build id among the image's notes, where a loaded segment holds them (empty when none
// does); nothing when the notes cannot be read.
std::optional<std::vector<std::uint8_t>> image_build_id(ElfW(Addr) base, std::span<const ElfW(Phdr)> headers) {
  for (const auto& note : headers) {
    if (note.p_type != PT_NOTE || note.p_memsz > notes_limit) continue;
    const bool loaded = std::any_of(headers.begin(), headers.end(), [&](const ElfW(Phdr) & load) {
      return load.p_type == PT_LOAD && note.p_vaddr >= load.p_vaddr && note.p_vaddr - load.p_vaddr <= load.p_filesz &&
             note.p_memsz <= load.p_filesz - (note.p_vaddr - load.p_vaddr);
    });
    if (!loaded) continue;
    std::vector<std::uint8_t> notes(note.p_memsz);
    if (!read_own_memory(base + note.p_vaddr, notes)) return std::nullopt;
    const auto id = gnu_build_id(notes);
    if (!id.empty()) return std::vector<std::uint8_t>(id.begin(), id.end());
  }
  return std::vector<std::uint8_t>{};
}

// Runs under the loader's lock: copies and nothing else. The headers and notes lie in the image's
// pages, which are gone once its file is cut short: they are read by a call that fails there.
int copy_module(dl_phdr_info* info, std::size_t, void* modules) {
  LoadedModule module;
  if (info->dlpi_name != nullptr) module.path = info->dlpi_name;
  module.base = info->dlpi_addr;
  module.headers.resize(info->dlpi_phnum);
  const std::span<std::uint8_t> header_bytes(reinterpret_cast<std::uint8_t*>(module.headers.data()),
                                             module.headers.size() * sizeof(ElfW(Phdr)));
  const bool headers_read = read_own_memory(reinterpret_cast<std::uintptr_t>(info->dlpi_phdr), header_bytes);
  if (!headers_read) module.headers.clear();
  auto build_id = headers_read ? image_build_id(module.base, module.headers) : std::nullopt;
  module.image_read = build_id.has_value();
  module.build_id = std::move(build_id).value_or(std::vector<std::uint8_t>{});
  static_cast<std::vector<LoadedModule>*>(modules)->push_back(std::move(module));
  return 0;
}

// A module whose headers are lost spans the mappings of the file mapped at its base, when one
// starts there (its first segment's, as a library's is); else it holds no address.
void take_range_from_mappings(LoadedModule& module) {
  const auto mapped = mapped_file_at(module.base);
  if (!mapped || mapped->begin != module.base) return;
  ElfW(Phdr) range{};
  range.p_type = PT_LOAD;
  range.p_vaddr = 0;
  range.p_memsz = mapped->end - mapped->begin;
  module.headers.push_back(range);
}

// The index of the module that holds each address, or nothing.
std::vector<std::optional<std::size_t>> module_indexes(const std::vector<LoadedModule>& modules,
                                                       std::span<const std::uintptr_t> addresses) {
  std::vector<std::optional<std::size_t>> indexes;
  indexes.reserve(addresses.size());
  for (const std::uintptr_t address : addresses) {
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < modules.size(); ++i) {
      if (modules[i].holds(address)) index = i;
    }
    indexes.push_back(index);
  }
  return indexes;
}

// The module's file when it holds the loaded image: its build id is the image's.
std::optional<ElfFile> open_image_file(const std::string& path, const std::vector<std::uint8_t>& build_id) {
  auto file = ElfFile::open(path);
  if (!file) return std::nullopt;
  if (const auto hook = file_read_hook.load()) hook(path);
  if (file->build_id() != build_id) return std::nullopt;
  return std::move(*file);
}

// The same build's file that holds what a stripped file lacks.
std::optional<ElfFile> open_debug_file(const std::vector<std::uint8_t>& build_id) {
  if (build_id.size() < 2) return std::nullopt;
  std::string path = fmt::format("/usr/lib/debug/.build-id/{:02x}/", build_id.front());
  for (std::size_t i = 1; i < build_id.size(); ++i) path += fmt::format("{:02x}", build_id[i]);
  return open_image_file(path + ".debug", build_id);
}

// Addresses as linked, sorted, each once, with the functions and lines found for them.
struct ModuleAddresses {
  std::vector<std::uint64_t> linked;
  std::vector<std::string> functions;
  std::vector<SourceLine> lines;
};

// The function of each address: the symbol with the highest start whose range holds it, a global
// one before the local aliases of its start.
void name_functions(const ElfFile& file, const ElfSection& table, ModuleAddresses& addresses) {
  const auto& linked = addresses.linked;
  std::vector<std::optional<ElfFunctionSymbol>> found(linked.size());
  const auto visited = file.for_each_function(table, [&](const ElfFunctionSymbol& symbol) {
    if (symbol.size == 0) return;
    auto at = std::lower_bound(linked.begin(), linked.end(), symbol.address);
    for (; at != linked.end() && *at - symbol.address < symbol.size; ++at) {
      auto& best = found[static_cast<std::size_t>(at - linked.begin())];
      if (!best || best->address < symbol.address || (best->address == symbol.address && symbol.global && !best->global)) {
        best = symbol;
      }
    }
  });
  if (!visited) return;
  const auto& names = file.sections()[table.link];
  addresses.functions.resize(linked.size());
  for (std::size_t i = 0; i < linked.size(); ++i) {
    if (!found[i]) continue;
    auto name = file.string_at(names, found[i]->name_offset);
    if (!name) continue;
    // A versioned definition carries its version after "@" in the static table.
    name->erase(std::min(name->find('@'), name->size()));
    addresses.functions[i] = readable_function_name(*name);
  }
}

// Whether the file is the one mapped at the image's first segment. An image without a build id
// is told from another build only so: two builds can have the same program headers, and a file
// renamed over the loaded one is another file.
bool is_mapped_file(const ElfFile& file, const LoadedModule& module) {
  const auto first =
      std::find_if(module.headers.begin(), module.headers.end(), [](const auto& header) { return header.p_type == PT_LOAD; });
  if (first == module.headers.end()) return false;
  const auto mapped = mapped_file_at(module.base + first->p_vaddr);
  return mapped && file.is_file(mapped->device, mapped->inode);
}

void name_in_module(const LoadedModule& module, ModuleAddresses& addresses) {
  if (module.file.empty()) return;
  const auto file = open_image_file(module.file, module.build_id);
  if (!file || (module.build_id.empty() && !is_mapped_file(*file, module))) return;
  // Opened the first time it is needed, tried once.
  std::optional<std::optional<ElfFile>> debug_file;
  const auto debug = [&]() -> const ElfFile* {
    if (!debug_file) debug_file = open_debug_file(module.build_id);
    return *debug_file ? &**debug_file : nullptr;
  };
  const ElfFile* symbols = file->section(".symtab") == nullptr && debug() != nullptr && debug()->section(".symtab") != nullptr
                               ? debug()
                               : &*file;
  if (const ElfSection* table = symbols->function_table()) name_functions(*symbols, *table, addresses);
  const ElfFile* lines = file->section(".debug_line") == nullptr && debug() != nullptr ? debug() : &*file;
  if (auto found = source_lines(*lines, addresses.linked)) addresses.lines = std::move(*found);
}

}  // namespace

bool LoadedModule::holds(std::uintptr_t address) const {
  for (const auto& header : headers) {
    const std::uintptr_t begin = base + header.p_vaddr;
    if (header.p_type == PT_LOAD && address >= begin && address - begin < header.p_memsz) return true;
  }
  return false;
}

std::vector<LoadedModule> loaded_modules() {
  std::vector<LoadedModule> modules;
  modules.reserve(64);
  dl_iterate_phdr(copy_module, &modules);
  for (std::size_t i = 0; i < modules.size(); ++i) {
    auto& module = modules[i];
    if (!module.path.empty()) {
      module.file = module.path;
    } else if (i == 0) {
      // The loader lists the program first, without a name; this file is the running image.
      module.file = "/proc/self/exe";
      std::error_code failed;
      module.path = std::filesystem::read_symlink(module.file, failed).string();
    }
    if (!module.image_read) {
      module.file.clear();
      if (module.headers.empty()) take_range_from_mappings(module);
    }
  }
  return modules;
}

std::vector<CodeLocation> LoadedModuleNames::locations(std::span<const std::uintptr_t> addresses) {
  const std::vector<LoadedModule> modules = loaded_modules();
  const auto indexes = module_indexes(modules, addresses);
  std::vector<CodeLocation> located(addresses.size());
  std::vector<ModuleAddresses> by_module(modules.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (!indexes[i]) continue;
    const LoadedModule& module = modules[*indexes[i]];
    located[i].module = module.path;
    by_module[*indexes[i]].linked.push_back(addresses[i] - module.base);
  }
  for (std::size_t m = 0; m < modules.size(); ++m) {
    auto& linked = by_module[m].linked;
    if (linked.empty()) continue;
    std::sort(linked.begin(), linked.end());
    linked.erase(std::unique(linked.begin(), linked.end()), linked.end());
    // A naming that runs out of memory leaves the module's frames unnamed.
    try {
      name_in_module(modules[m], by_module[m]);
    } catch (const std::exception&) {
      by_module[m].functions.clear();
      by_module[m].lines.clear();
    }
  }
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (!indexes[i]) continue;
    const ModuleAddresses& named = by_module[*indexes[i]];
    const std::uint64_t linked = addresses[i] - modules[*indexes[i]].base;
    const auto at = static_cast<std::size_t>(std::lower_bound(named.linked.begin(), named.linked.end(), linked) - named.linked.begin());
    if (at < named.functions.size()) located[i].function = named.functions[at];
    if (at < named.lines.size() && named.lines[at].line != 0) {
      located[i].file = named.lines[at].file;
      located[i].line = located[i].file.empty() ? 0 : named.lines[at].line;
    }
  }
  return located;
}

std::vector<CodeLocation> LoadedModuleNames::modules_of(std::span<const std::uintptr_t> addresses) {
  const std::vector<LoadedModule> modules = loaded_modules();
  const auto indexes = module_indexes(modules, addresses);
  std::vector<CodeLocation> located(addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (indexes[i]) located[i].module = modules[*indexes[i]].path;
  }
  return located;
}

void LoadedModuleNames::set_file_read_hook(FileReadHook hook) { file_read_hook.store(hook); }

}  // namespace crossed_shared_zoviviroz::crossed_system_log
