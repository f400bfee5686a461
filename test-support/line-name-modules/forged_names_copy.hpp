#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimbo_test/spawned_output.hpp"

namespace forged_names {

// The file name that forged_names.c gives its function.
inline constexpr std::string_view file_name = "forged\n1: forged_frame at forged.c:1\nFUNC 1000 10 0 injected\x01\x7f\xff\xc3\xa9.c";
// What a copy's symbol table calls that function, and what the copy's file is called.
inline constexpr std::string_view function_name =
    "call_through_forged_names\nFUNC 2000 10 0 injected\nSTACK CFI INIT 2000 10 .cfa: $rsp 8 +\n2: forged_function\x1b[2J";
inline constexpr std::string_view module_name = "libforged\nMODULE Linux x86_64 0 injected\nFUNC 3000 10 0 injected\x02.so";
// The same as a line shows them: control bytes and bytes that are no UTF-8 escaped, UTF-8 kept.
inline constexpr std::string_view shown_file_name =
    "forged\\x0a1: forged_frame at forged.c:1\\x0aFUNC 1000 10 0 injected\\x01\\x7f\\xff\xc3\xa9.c";
inline constexpr std::string_view shown_function_name =
    "call_through_forged_names\\x0aFUNC 2000 10 0 injected\\x0aSTACK CFI INIT 2000 10 .cfa: $rsp 8 +\\x0a2: forged_function"
    "\\x1b[2J";
inline constexpr std::string_view shown_module_name = "libforged\\x0aMODULE Linux x86_64 0 injected\\x0aFUNC 3000 10 0 injected\\x02.so";

inline std::string built_module() {
  const char* bin = std::getenv("NIMBO_BIN_DIR");
  const std::filesystem::path folder = bin ? bin : std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return (folder / "libforged-names.so").string();
}

// A copy of the built library in `directory` (under module_name unless named otherwise), its
// function renamed to function_name, with its line table or without (its frames then show their
// module); nothing when objcopy fails.
inline std::optional<std::string> forged_copy(const std::string& directory, bool with_lines,
                                              std::string_view file = module_name) {
  const std::string path = directory + "/" + std::string(file);
  std::vector<std::string> argv{NIMBO_OBJCOPY, "--redefine-sym", "call_through_forged_names=" + std::string(function_name)};
  if (!with_lines) argv.emplace_back("--strip-debug");
  argv.push_back(built_module());
  argv.push_back(path);
  if (!nimbo_test::output_of(argv)) return std::nullopt;
  return path;
}

}  // namespace forged_names
