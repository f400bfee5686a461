#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_zoviviroz::nimbo_system_compress {

// An in-memory gzip writer at the best compression level (operating system byte 255).
// Moved, never copied: compress_slice hands it back, take_byte consumes it.
class GNUZipCompress {
 public:
  static GNUZipCompress new_compress();

  GNUZipCompress(GNUZipCompress &&) noexcept;
  GNUZipCompress &operator=(GNUZipCompress &&) noexcept;
  ~GNUZipCompress();

  // Consecutive calls form one continuous stream.
  crossed_shared_zoviviroz::crossed_error_system::CrateResult<GNUZipCompress> compress_slice(
      std::span<const std::uint8_t> bytes) &&;
  crossed_shared_zoviviroz::crossed_error_system::CrateResult<GNUZipCompress> compress_slice(std::string_view bytes) &&;
  // Finishes the stream (final block and trailer) and returns all of it.
  crossed_shared_zoviviroz::crossed_error_system::CrateResult<std::vector<std::uint8_t>> take_byte() &&;

 private:
  struct Stream;
  explicit GNUZipCompress(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> m_stream;
};

}  // namespace nimbo_shared_zoviviroz::nimbo_system_compress
