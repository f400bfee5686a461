/*
 * Feeds the seed dumps of the fuzz corpus to the minidump reader as ordinary tests, first intact
 * and then in many damaged copies. exercise_minidump_reader tells whether a dump was accepted:
 * intact seeds must be, while a damaged copy may be accepted or refused as long as the process
 * survives. The seeds are found through NIMBO_SOURCE_DIR.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../fuzz/minidump_exercise.hpp"
#include "nimbo_shared_byte_dance/crash_minidump/minidump_format.hpp"

namespace {

using namespace nimbo_shared_byte_dance::crash_minidump;
namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> corpus_files() {
  const char* source = std::getenv("NIMBO_SOURCE_DIR");
  std::vector<fs::path> files;
  if (source == nullptr) return files;
  for (const auto& entry : fs::directory_iterator(fs::path(source) / "library-data-frog-component-byte-dance/fuzz/corpus")) {
    files.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting keeps runs alike.
  std::sort(files.begin(), files.end());
  return files;
}

template <typename T>
void put(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
  // A write that would pass the end is dropped, which leaves that copy unchanged. memcpy is used
  // because the offset may be unaligned for T.
  if (at + sizeof(T) <= bytes.size()) std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// Damaged copies of one dump: truncated at every stream's edges and in steps through the file,
// every directory entry and list count pointed outside the file, and single bits flipped.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> damaged(const std::vector<std::uint8_t>& dump) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases;
  MinidumpHeader header{};
  std::memcpy(&header, dump.data(), sizeof header);
  // An empty file, cuts around the end of the 4-byte signature and of the 32-byte header, and one
  // that leaves 11 of the first directory entry's 12 bytes.
  std::vector<std::size_t> cuts = {0, 3, 4, 31, 32, header.directory_rva + 11};
  for (std::size_t at = 0; at < dump.size(); at += 4099) cuts.push_back(at);
  for (std::uint32_t index = 0; index < header.stream_count; ++index) {
    DirectoryEntry entry{};
    std::memcpy(&entry, dump.data() + header.directory_rva + index * sizeof entry, sizeof entry);
    for (const std::size_t cut : {std::size_t{entry.location.rva}, std::size_t{entry.location.rva} + 3,
                                  std::size_t{entry.location.rva} + entry.location.data_size - 1}) {
      cuts.push_back(cut);
    }
    const std::size_t entry_at = header.directory_rva + index * sizeof entry;
    // Near the top of 32 bits, adding just 16 wraps to 0, which tries the reader's bounds
    // arithmetic; the dump's size is the first offset past its end.
    for (const std::uint32_t bad : {0xFFFFFFF0U, static_cast<std::uint32_t>(dump.size())}) {
      auto moved = dump;
      put(moved, entry_at + 8, bad);
      cases.emplace_back("stream " + std::to_string(index) + " rva " + std::to_string(bad), moved);
      auto sized = dump;
      put(sized, entry_at + 4, bad);
      cases.emplace_back("stream " + std::to_string(index) + " size " + std::to_string(bad), sized);
      auto counted = dump;
      put(counted, entry.location.rva, bad);  // the list count, or the stream's first field
      cases.emplace_back("stream " + std::to_string(index) + " count " + std::to_string(bad), counted);
    }
  }
  for (const std::size_t cut : cuts) {
    if (cut < dump.size()) cases.emplace_back("cut at " + std::to_string(cut), std::vector<std::uint8_t>(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(cut)));
  }
  // The fixed start value gives the same flips on each run, so a failing case can be repeated.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (int flip = 0; flip < 600; ++flip) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Half of the flips land in the header, directory and small streams at the file's edges.
    const std::size_t span = flip % 2 == 0 ? std::min<std::size_t>(dump.size(), 4096) : dump.size();
    // The offset comes from bits 20 and up and the bit number from bits 8 to 10, because the
    // lowest bits of a generator modulo 2^64 repeat after short periods. The remainder keeps the
    // offset inside the dump.
    const std::size_t at = flip % 4 == 1 ? dump.size() - 1 - (state >> 20) % span : (state >> 20) % span;
    auto flipped = dump;
    flipped[at] ^= static_cast<std::uint8_t>(1U << ((state >> 8) % 8));
    cases.emplace_back("bit flip at " + std::to_string(at), std::move(flipped));
  }
  return cases;
}

TEST(MinidumpCorpusTest, SeedDumpsReadAndProcessWhole) {
  const auto files = corpus_files();
  // This also fails when NIMBO_SOURCE_DIR is unset: the list is then empty, and the test below
  // would have nothing to damage.
  ASSERT_GE(files.size(), 2U);
  for (const auto& file : files) EXPECT_TRUE(minidump_fuzz::exercise_minidump_reader(read_bytes(file))) << file;
}

TEST(MinidumpCorpusTest, DamagedDumpsNeverCrashTheReader) {
  for (const auto& file : corpus_files()) {
    const auto dump = read_bytes(file);
    // damaged() copies a whole header out of the dump without a check of its own, so a shorter
    // file must stop here.
    ASSERT_GT(dump.size(), sizeof(MinidumpHeader)) << file;
    std::size_t refused = 0;
    for (const auto& [name, bytes] : damaged(dump)) {
      SCOPED_TRACE(file.filename().string() + ": " + name);
      if (!minidump_fuzz::exercise_minidump_reader(bytes)) ++refused;
    }
    // Cuts before the directory's end and streams moved outside the file must be refused.
    EXPECT_GT(refused, 0U) << file;
  }
}

}  // namespace
