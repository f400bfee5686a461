#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_log/elf_line_table.hpp"
#include "support/temp_directory.hpp"

namespace {

using crossed_shared_zoviviroz::crossed_system_log::ByteSource;
using crossed_shared_zoviviroz::crossed_system_log::CrateError;
using crossed_shared_zoviviroz::crossed_system_log::CrateResult;
using crossed_shared_zoviviroz::crossed_system_log::LineTableText;
using crossed_shared_zoviviroz::crossed_system_log::match_line_table;

// A line table of the fuzz corpus: four addresses, then the .debug_line section of a library.
std::vector<std::uint8_t> corpus_table(const std::string& name) {
  const char* source = std::getenv("NIMBO_SOURCE_DIR");
  const std::string path = std::string(source ? source : ".") + "/library-data-zoviviroz/fuzz/corpus/line_table/" + name;
  const std::string bytes = nimbo_test::read_text_file(path);
  return bytes.size() < 32 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(bytes.begin() + 32, bytes.end());
}

ByteSource from_memory(std::span<const std::uint8_t>& left) {
  return [&left](std::span<std::uint8_t> out) -> CrateResult<std::size_t> {
    const std::size_t now = std::min(out.size(), left.size());
    std::memcpy(out.data(), left.data(), now);
    left = left.subspan(now);
    return now;
  };
}

TEST(ElfLineTable, EachAddressGetsTheRowThatCoversIt) {
  struct Case {
    const char* table;
    std::uint64_t address;
    bool found;
    int line;
    // The file's name: its text, or its offset in .debug_line_str.
    LineTableText file;
    LineTableText directory;
  };
  using Kind = LineTableText::Kind;
  // DWARF 5 (GCC 12's own) names its files in .debug_line_str; DWARF 4 in the table itself.
  const Case cases[] = {
      {"call-through-module", 0x1100, true, 3, {Kind::line_strings, {}, 0x21}, {Kind::line_strings, {}, 0x3f}},
      {"call-through-module", 0x1108, true, 3, {Kind::line_strings, {}, 0x21}, {Kind::line_strings, {}, 0x3f}},
      {"call-through-module", 0x110c, true, 7, {Kind::line_strings, {}, 0x21}, {Kind::line_strings, {}, 0x3f}},
      {"call-through-module", 0x110e, false, 0, {}, {}},
      {"dwarf-4", 0x1109, true, 2, {Kind::text, "v4.c", 0}, {}},
      {"dwarf-4", 0x110c, true, 3, {Kind::text, "v4.c", 0}, {}},
      {"dwarf-4", 0x1115, true, 4, {Kind::text, "v4.c", 0}, {}},
      {"dwarf-4", 0x1108, false, 0, {}, {}},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> table = corpus_table(c.table);
    ASSERT_FALSE(table.empty()) << c.table;
    std::span<const std::uint8_t> left(table);
    const std::uint64_t addresses[] = {c.address};
    const auto matches = match_line_table(from_memory(left), addresses);
    ASSERT_TRUE(matches) << matches.error();
    ASSERT_EQ(matches->size(), 1U);
    const auto& match = matches->front();
    const std::string where = std::string(c.table) + " " + std::to_string(c.address);
    EXPECT_EQ(match.found, c.found) << where;
    EXPECT_EQ(match.line, c.line) << where;
    EXPECT_EQ(match.file.kind, c.file.kind) << where;
    EXPECT_EQ(match.file.text, c.file.text) << where;
    EXPECT_EQ(match.file.offset, c.file.offset) << where;
    EXPECT_EQ(match.directory.kind, c.directory.kind) << where;
    EXPECT_EQ(match.directory.offset, c.directory.offset) << where;
  }
}

// Cut anywhere, a table gives no row it does not hold whole: what it finds, it finds as the whole
// table has it.
TEST(ElfLineTable, ATableCutShortFindsOnlyWhatTheWholeTableHolds) {
  for (const char* name : {"call-through-module", "dwarf-4"}) {
    const std::vector<std::uint8_t> whole = corpus_table(name);
    ASSERT_FALSE(whole.empty()) << name;
    const std::uint64_t addresses[] = {0x1100, 0x1108, 0x1109, 0x110c, 0x1115};
    std::span<const std::uint8_t> all(whole);
    const auto expected = match_line_table(from_memory(all), addresses);
    ASSERT_TRUE(expected);
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      std::span<const std::uint8_t> left(whole.data(), cut);
      const auto matches = match_line_table(from_memory(left), addresses);
      ASSERT_TRUE(matches) << name << " cut at " << cut;
      for (std::size_t i = 0; i < std::size(addresses); ++i) {
        const auto& match = (*matches)[i];
        if (!match.found) continue;
        EXPECT_EQ(match.line, (*expected)[i].line) << name << " cut at " << cut;
        EXPECT_EQ(match.file.offset, (*expected)[i].file.offset) << name << " cut at " << cut;
        EXPECT_EQ(match.file.text, (*expected)[i].file.text) << name << " cut at " << cut;
      }
    }
  }
}

TEST(ElfLineTable, ASourceThatFailsEndsThePassWithItsError) {
  const ByteSource failing = [](std::span<std::uint8_t>) -> CrateResult<std::size_t> {
    return std::unexpected(CrateError::from_str("read failed on purpose"));
  };
  const std::uint64_t addresses[] = {0x1000};
  const auto matches = match_line_table(failing, addresses);
  ASSERT_FALSE(matches);
  EXPECT_NE(matches.error().to_string().find("read failed on purpose"), std::string::npos);
}

}  // namespace
