#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_log/elf_file.hpp"

namespace crossed_shared_zoviviroz::crossed_system_log {

// Where a piece of code came from; file empty and line 0 when the line table does not say.
struct SourceLine {
  std::string file;
  int line = 0;
};

// Bytes of a section in order, up to out.size() at a time; fewer only at its end.
using ByteSource = std::function<CrateResult<std::size_t>(std::span<std::uint8_t> out)>;

// A name in a line table: the text itself, or where it lies: in a string section, or in the line
// table's own section (a name the table holds inline).
struct LineTableText {
  enum class Kind : std::uint8_t { none, text, line_strings, strings, line_table };
  Kind kind = Kind::none;
  std::string text;
  std::uint64_t offset = 0;
};

// The row of a line table that covers an address, with the names of its file and directory.
struct LineTableMatch {
  bool found = false;
  LineTableText file;
  LineTableText directory;
  int line = 0;
};

// Runs every line program of a DWARF line table (.debug_line, versions 2 to 5) read from `source`
// once, keeping only the rows that cover the addresses (as linked, sorted, ascending): one match
// per address, in their order. Names come as where they lie, none as text: a unit's tables cost
// a few words an entry whatever its names hold. A unit that cannot be read is skipped; a source
// that fails ends the pass with its error.
CrateResult<std::vector<LineTableMatch>> match_line_table(const ByteSource& source, std::span<const std::uint64_t> addresses);

// The source lines of the addresses (as linked, sorted, ascending) from the file's line table,
// streamed and not kept. Addresses the table does not cover get an empty line.
CrateResult<std::vector<SourceLine>> source_lines(const ElfFile& file, std::span<const std::uint64_t> addresses);

}  // namespace crossed_shared_zoviviroz::crossed_system_log
