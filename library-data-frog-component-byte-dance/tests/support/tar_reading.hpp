#pragma once

// Readers of the archives the tests check: the entries of a tar stream, gunzip through zlib,
// and the output of an outside command.

#include <cstdint>
#include <string>
#include <vector>

namespace tar_reading {

struct TarEntry {
  std::string name;
  char type = 0;
  std::uint64_t size = 0;
  std::string magic;  // the 8 bytes at offset 257
  std::string content;
};

// Every entry of a tar stream up to its end marker (GNU long names resolved); `end_zeros` gets the
// number of zero bytes from the end marker to the end of the stream.
std::vector<TarEntry> read_entries(const std::string& tar, std::size_t* end_zeros = nullptr);

std::string gunzip(const std::string& compressed);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

// Standard output of a shell command, and its exit status.
std::string command_output(const std::string& command, int* status = nullptr);

}  // namespace tar_reading
