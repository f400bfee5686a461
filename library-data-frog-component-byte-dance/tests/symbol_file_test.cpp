/*
 * Checks that names taken from a module or a dump cannot break the line structure of the texts
 * made from them. The first test writes a symbol file from a library with forged names, checks it
 * line by line, then parses it and looks the function up by an offset read from the library
 * itself. The second builds a stack frame by hand and compares its two texts exactly. Both expect
 * the escaped forms that forged_names gives beside the raw ones.
 */
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_log/elf_file.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"
#include "forged_names_copy.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/stack_walker.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/symbol_provider.hpp"
#include "support/temp_directory.hpp"

namespace {

using namespace nimbo_shared_byte_dance::crash_minidump;
using crossed_shared_zoviviroz::crossed_system_log::ElfFile;

// No byte below 0x20 or 0x7f, and UTF-8 whole.
bool one_clean_line(const std::string& text) {
  for (const char byte : text) {
    // The cast matters where char is signed: bytes of 0x80 and above would be negative there and
    // count as control characters, failing valid UTF-8 names.
    if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f) return false;
  }
  return !crossed_shared_zoviviroz::crossed_system_trait::utf8_check(text);
}

// The forged function's start, relative to the file's load base.
std::uint64_t forged_function_offset(const std::string& path) {
  auto file = ElfFile::open(path);
  // 0 also stands for a file that did not open, a missing function table or a name not found, so
  // callers must treat it as a failure.
  std::uint64_t offset = 0;
  if (!file || file->function_table() == nullptr) return offset;
  const auto& table = *file->function_table();
  (void)file->for_each_function(table, [&](const auto& symbol) {
    auto name = file->string_at(file->sections()[table.link], symbol.name_offset);
    // The raw name is compared, not the escaped one. Taking off the load bias gives the offset
    // that function_at expects.
    if (name && *name == forged_names::function_name) offset = symbol.address - file->load_bias();
  });
  return offset;
}

// The symbol file of a library whose function and file names hold line breaks and forged
// records holds only the records of the library, its names escaped; read back, so is the name.
TEST(SymbolFile, NamesFromAModulesFileAddNoRecords) {
  const nimbo_test::TempDirectory temp;
  const auto copy = forged_names::forged_copy(temp.path(), true);
  ASSERT_TRUE(copy);
  const auto written = write_symbol_file(*copy, temp / "symbols");
  ASSERT_TRUE(written) << written.error();
  const std::string text = nimbo_test::read_text_file(*written);

  std::istringstream lines(text);
  std::size_t modules = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(one_clean_line(line)) << line;
    EXPECT_TRUE(line.starts_with("MODULE ") || line.starts_with("INFO CODE_ID ") || line.starts_with("FUNC ") ||
                line.starts_with("STACK CFI "))
        << line;
    // The prefixes accepted above would let a forged FUNC or MODULE record through, so the
    // injected ones are ruled out by their own text. They can start a line only if a line break
    // inside a name was written unescaped.
    for (const char* forged : {"FUNC 2000 10 0 injected", "STACK CFI INIT 2000 10 ", "2: forged", "MODULE Linux x86_64 0 injected",
                               "FUNC 3000 10 0 injected"}) {
      EXPECT_FALSE(line.starts_with(forged)) << line;
    }
    modules += line.starts_with("MODULE ") ? 1 : 0;
  }
  EXPECT_EQ(modules, 1U);
  EXPECT_NE(text.find("MODULE Linux x86_64 "), std::string::npos);
  // The line break after the name shows that the escaped name runs to the end of its line.
  EXPECT_TRUE(text.find(" " + std::string(forged_names::shown_module_name) + "\n") != std::string::npos) << text;

  const auto symbols = parse_symbol_file(text);
  ASSERT_TRUE(symbols) << symbols.error();
  // The offset comes from the library, not from the parsed text, so the lookup below tests the
  // written address as well as the name.
  const std::uint64_t function = forged_function_offset(*copy);
  ASSERT_NE(function, 0U);
  for (const auto& symbol : symbols->functions) EXPECT_FALSE(symbol.name.starts_with("injected")) << symbol.name;
  ASSERT_NE(symbols->function_at(function), nullptr);
  EXPECT_EQ(symbols->function_at(function)->name, forged_names::shown_function_name);
}

// A frame's brief and debug texts show the names a dump and a module give as one line each.
TEST(StackFrameText, NamesFromADumpAndAModuleStayOneLine) {
  const std::vector<DumpModule> modules = {{0x7f0000000000, 0x10000, "/lib/" + std::string(forged_names::module_name), {1, 2, 3}}};
  StackFrame frame;
  frame.trust = FrameTrust::cfi;
  frame.instruction = 0x7f0000001234;
  frame.module = 0;
  // Set by hand: the texts must print this 0x34, with or without a function name, and not 0x1234,
  // the distance of the instruction from the module's base.
  frame.offset = 0x34;
  const std::string module = std::string(forged_names::shown_module_name);
  const std::string function = std::string(forged_names::shown_function_name);
  struct Case {
    std::optional<std::string> function;
    std::string brief;
    std::string debug;
  };
  const Case cases[] = {
      {std::string(forged_names::function_name), module + "!" + function + " + 0x34",
       "StackFrame { trust: Cfi, instruction: 0x7f0000001234, module: Some(\"" + module + "\"), function: Some(\"" + function +
           "\"), offset: 0x34 }"},
      {std::nullopt, module + " + 0x34",
       "StackFrame { trust: Cfi, instruction: 0x7f0000001234, module: Some(\"" + module + "\"), function: None, offset: 0x34 }"},
  };
  for (const auto& c : cases) {
    frame.function = c.function;
    EXPECT_EQ(frame.brief_text(modules), c.brief);
    EXPECT_EQ(frame.debug_text(modules), c.debug);
  }
}

}  // namespace
