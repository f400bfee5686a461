// libFuzzer target of the line-table reader that names back-trace frames from the files of the
// loaded modules: the first 32 bytes are four addresses, the rest is a .debug_line section.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "crossed_shared_zoviviroz/crossed_system_log/elf_line_table.hpp"

using crossed_shared_zoviviroz::crossed_system_log::match_line_table;

// Every address gets one match, and the pass reads the section in pieces of any size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint64_t, 4> addresses{};
  const std::size_t head = std::min(size, sizeof addresses);
  std::memcpy(addresses.data(), data, head);
  std::sort(addresses.begin(), addresses.end());
  std::span<const std::uint8_t> table(data + head, size - head);
  // Small pieces, so that values cross the reader's buffer ends.
  const auto source = [&](std::span<std::uint8_t> out) -> crossed_shared_zoviviroz::crossed_system_log::CrateResult<std::size_t> {
    const std::size_t now = std::min({out.size(), table.size(), std::size_t{7}});
    std::memcpy(out.data(), table.data(), now);
    table = table.subspan(now);
    return now;
  };
  const auto matches = match_line_table(source, addresses);
  if (!matches || matches->size() != addresses.size()) std::abort();
  for (const auto& match : *matches) {
    if (!match.found && (match.line != 0 || !match.file.text.empty())) std::abort();
  }
  return 0;
}
