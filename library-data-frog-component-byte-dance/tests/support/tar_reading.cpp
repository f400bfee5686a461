/*
 * Turns raw archive and command bytes into values tests can compare. A gzip file goes through
 * read_file and gunzip to become the tar stream that read_entries walks block by block. The
 * functions share no state, and damaged gzip data or a command that cannot be started is reported
 * by an exception.
 */
#include "support/tar_reading.hpp"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace tar_reading {

namespace {

// Bytes other than 0 to 7 are skipped, so padding with spaces or NULs does not matter:
// "00000001750" and a NUL give 1000, and a blank field gives 0.
std::uint64_t octal(const std::string& block, std::size_t offset, std::size_t length) {
  std::uint64_t value = 0;
  for (std::size_t at = offset; at < offset + length; ++at) {
    const char digit = block[at];
    if (digit < '0' || digit > '7') continue;
    value = value * 8 + static_cast<std::uint64_t>(digit - '0');
  }
  return value;
}

// Without a NUL, find gives npos and the whole field is kept, as for a name that fills its 100
// bytes.
std::string c_text(const std::string& block, std::size_t offset, std::size_t length) {
  const std::string field = block.substr(offset, length);
  return field.substr(0, field.find('\0'));
}

}  // namespace

std::vector<TarEntry> read_entries(const std::string& tar, std::size_t* end_zeros) {
  std::vector<TarEntry> entries;
  std::string long_name;
  std::size_t at = 0;
  while (at + 512 <= tar.size()) {
    const std::string block = tar.substr(at, 512);
    if (block == std::string(512, '\0')) break;
    TarEntry entry{c_text(block, 0, 100), block[156], octal(block, 124, 12), block.substr(257, 8), {}};
    // Content is padded to whole 512-byte blocks: 1000 bytes take 1024, and 0 bytes take none.
    const std::size_t padded = (entry.size + 511) / 512 * 512;
    entry.content = tar.substr(at + 512, entry.size);
    at += 512 + padded;
    // A type L entry carries the name of the entry after it, so it is held back and not listed
    // itself.
    if (entry.type == 'L') {
      long_name = entry.content.substr(0, entry.content.find('\0'));
      continue;
    }
    // The exchange also empties long_name, so that it names one entry only.
    if (!long_name.empty()) entry.name = std::exchange(long_name, {});
    entries.push_back(std::move(entry));
  }
  if (end_zeros != nullptr) {
    *end_zeros = tar.size() - at;
    // One nonzero byte after the marker makes the count 0.
    if (tar.substr(at).find_first_not_of('\0') != std::string::npos) *end_zeros = 0;
  }
  return entries;
}

std::string gunzip(const std::string& compressed) {
  z_stream stream{};
  // For zlib, 15 is the largest window and the added 16 accepts a gzip wrapper only.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  std::array<char, 65536> chunk{};
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = chunk.size();
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  // Cut-off input never reaches Z_STREAM_END, and bytes after the member leave avail_in above 0.
  const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!complete) throw std::runtime_error("not one complete gzip member");
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string command_output(const std::string& command, int* status) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen");
  std::string out;
  std::array<char, 4096> chunk{};
  while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), got);
  // Output is read to its end first, so the command cannot block on a full pipe while pclose
  // waits.
  const int closed = ::pclose(pipe);
  if (status != nullptr) *status = closed;
  return out;
}

}  // namespace tar_reading
