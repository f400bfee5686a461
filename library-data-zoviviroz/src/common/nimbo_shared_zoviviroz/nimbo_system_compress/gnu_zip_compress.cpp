/*
 * Compresses bytes into one gzip stream held in memory. Each compress_slice call feeds its input
 * through deflate and appends whatever comes out to the sink; take_byte then finishes the stream
 * and moves the sink out. A failed set-up is not reported by new_compress but remembered in
 * init_status, and the next call that can return an error reports it. The zlib state lives on the
 * heap behind a unique_ptr, so moving the compressor does not move it.
 */
#include "nimbo_shared_zoviviroz/nimbo_system_compress/gnu_zip_compress.hpp"

#include <zlib.h>

#include <string>

namespace nimbo_shared_zoviviroz::nimbo_system_compress {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::located_error;

struct GNUZipCompress::Stream {
  // zlib keeps pointers to this struct and to the header, so neither may change address once the
  // constructor has run.
  z_stream zlib{};
  gz_header header{};
  int init_status = Z_OK;
  std::vector<std::uint8_t> sink;

  Stream() {
    // 15 window bits + 16: a gzip wrapper around raw deflate.
    init_status = deflateInit2(&zlib, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (init_status != Z_OK) return;
    header.os = 255;
    init_status = deflateSetHeader(&zlib, &header);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // After a failed deflateInit2 the state pointer is null and deflateEnd just returns an error
  // code.
  ~Stream() { deflateEnd(&zlib); }

  std::string failure(int status) const {
    return "deflate error " + std::to_string(status) + ": " + (zlib.msg != nullptr ? zlib.msg : zError(status));
  }

  // Runs deflate until it leaves room in the output: then all input is taken, and when
  // finishing, the stream has ended.
  int run(int flush) {
    std::uint8_t chunk[16384];
    int status = Z_OK;
    do {
      zlib.next_out = chunk;
      zlib.avail_out = sizeof chunk;
      status = deflate(&zlib, flush);
      // Other codes do not stop the loop: if the last output exactly filled the chunk, one more
      // call may find nothing to do and return Z_BUF_ERROR, which is no failure.
      if (status == Z_STREAM_ERROR) return status;
      sink.insert(sink.end(), chunk, chunk + (sizeof chunk - zlib.avail_out));
    } while (zlib.avail_out == 0);
    if (zlib.avail_in != 0) return Z_BUF_ERROR;
    if (flush == Z_FINISH && status != Z_STREAM_END) return status == Z_OK ? Z_BUF_ERROR : status;
    return Z_OK;
  }
};

// The special members are defined here because the unique_ptr can destroy a Stream only where that
// type is complete.
GNUZipCompress::GNUZipCompress(std::unique_ptr<Stream> stream) : m_stream(std::move(stream)) {}
GNUZipCompress::GNUZipCompress(GNUZipCompress&&) noexcept = default;
GNUZipCompress& GNUZipCompress::operator=(GNUZipCompress&&) noexcept = default;
GNUZipCompress::~GNUZipCompress() = default;

GNUZipCompress GNUZipCompress::new_compress() { return GNUZipCompress(std::make_unique<Stream>()); }

CrateResult<GNUZipCompress> GNUZipCompress::compress_slice(std::span<const std::uint8_t> bytes) && {
  if (m_stream->init_status != Z_OK) return located_error(m_stream->failure(m_stream->init_status));
  if (bytes.empty()) return std::move(*this);
  // zlib counts input in 32 bits; larger slices go in pieces.
  while (!bytes.empty()) {
    // A slice of 3 GiB is fed as three pieces of 1 GiB.
    const auto piece = bytes.first(std::min<std::size_t>(bytes.size(), 1U << 30));
    // zlib declares next_in without const, but deflate only reads from it.
    m_stream->zlib.next_in = const_cast<Bytef*>(piece.data());
    m_stream->zlib.avail_in = static_cast<uInt>(piece.size());
    if (const int status = m_stream->run(Z_NO_FLUSH); status != Z_OK) return located_error(m_stream->failure(status));
    bytes = bytes.subspan(piece.size());
  }
  return std::move(*this);
}

CrateResult<GNUZipCompress> GNUZipCompress::compress_slice(std::string_view bytes) && {
  return std::move(*this).compress_slice(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

CrateResult<std::vector<std::uint8_t>> GNUZipCompress::take_byte() && {
  if (m_stream->init_status != Z_OK) return located_error(m_stream->failure(m_stream->init_status));
  // The last slice belonged to the caller and may be gone, so its pointer is dropped before
  // deflate runs again.
  m_stream->zlib.next_in = nullptr;
  m_stream->zlib.avail_in = 0;
  if (const int status = m_stream->run(Z_FINISH); status != Z_OK) return located_error(m_stream->failure(status));
  return std::move(m_stream->sink);
}

}  // namespace nimbo_shared_zoviviroz::nimbo_system_compress
