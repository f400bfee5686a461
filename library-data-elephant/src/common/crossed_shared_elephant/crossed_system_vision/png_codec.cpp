/*
 * Decodes PNG data to pixel words and encodes pixel words as 8-bit RGBA PNG, both with libpng. One
 * PngSession per call serves as libpng's error pointer and I/O pointer, so the callbacks move
 * bytes through it and leave failures in it; guarded turns a jump into false, and session_error
 * builds the result. Decoding goes from header to limit check, transformations, allocation, pixels
 * and word conversion. Encoding checks its arguments and then writes row by row. The vectors are
 * set up outside the guarded steps.
 */
#include "crossed_shared_elephant/crossed_system_vision/png_codec.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

#include "crossed_shared_elephant/crossed_system_vision/pixel_word.hpp"

namespace crossed_shared_elephant::crossed_system_vision::png_codec {

namespace {

using image_codec::CodecResult;
using image_codec::DecodedPicture;
using image_codec::DecodeLimits;

// libpng reports errors by calling back and jumping to the last setjmp. Every callback and
// every step run under `guarded` keeps to trivially destructible locals, so the jump skips no
// destructor.
struct PngSession {
  // A view, not a copy, so the content must stay alive during decoding. Decoding uses this and
  // read_offset, encoding uses `output`.
  std::span<const std::uint8_t> input;
  std::size_t read_offset = 0;
  std::vector<std::uint8_t>* output = nullptr;
  // Set by on_read and on_write just before they raise png_error; session_error then reports
  // IoError in place of the kind its caller passed.
  bool stream_failed = false;
  char message[256] = {};
};

PngSession& session_of_error(png_structp png) { return *static_cast<PngSession*>(png_get_error_ptr(png)); }
// libpng keeps the I/O pointer apart from the error pointer. It is set only by png_set_read_fn or
// png_set_write_fn, while the error pointer is there from creation on.
PngSession& session_of_io(png_structp png) { return *static_cast<PngSession*>(png_get_io_ptr(png)); }

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  PngSession& session = session_of_error(png);
  // Copies at most 255 characters; the array starts zeroed, so its last byte remains the
  // terminator.
  std::strncpy(session.message, message ? message : "unknown libpng error", sizeof session.message - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, png_size_t length) {
  PngSession& session = session_of_io(png);
  // Compares with what is left, which cannot wrap because read_offset never passes the input size.
  // With 90 of 100 bytes read, a request for 10 passes and one for 11 fails.
  if (length > session.input.size() - session.read_offset) {
    session.stream_failed = true;
    png_error(png, "unexpected end of PNG data");
  }
  std::memcpy(data, session.input.data() + session.read_offset, length);
  session.read_offset += length;
}

// Catches every exception here because none may travel through libpng's C frames; the caller gets
// false and raises a libpng error instead.
bool append_bytes(std::vector<std::uint8_t>& output, const std::uint8_t* data, std::size_t length) noexcept {
  try {
    output.insert(output.end(), data, data + length);
    return true;
  } catch (...) {
    return false;
  }
}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  PngSession& session = session_of_io(png);
  if (!append_bytes(*session.output, data, length)) {
    session.stream_failed = true;
    // Raised only after append_bytes has returned, so the jump does not leave a catch block half
    // way.
    png_error(png, "out of memory for the PNG output");
  }
}

// The vector has nothing to flush, but a function must be given: libpng would otherwise use its
// own, which treats the I/O pointer as a FILE.
void on_flush(png_structp) {}

template <typename Step>
bool guarded(png_structp png, Step&& step) {
  // The jump buffer lives inside the png struct, so the struct must have been created before a
  // guarded step can run.
  if (setjmp(png_jmpbuf(png))) return false;
  step();
  return true;
}

ImageCodecError session_error(const PngSession& session, ImageCodecErrorKind kind) {
  return ImageCodecError{session.stream_failed ? ImageCodecErrorKind::IoError : kind, session.message};
}

struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Copes with a half-finished setup: libpng ignores a null png, and info is passed only if it was
  // created.
  ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStructs() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
};

// Every layout becomes 8-bit RGBA: palettes and low depths expanded, transparency chunks turned
// into alpha, 16 bits scaled down, grey copied into red, green and blue, opaque alpha added.
void request_rgba8(png_structp png, png_infop info, const Header& header) {
  // Turns palettes into RGB, grey below 8 bits into 8 bits, and a tRNS chunk into an alpha
  // channel.
  png_set_expand(png);
  if (header.bit_depth == 16) png_set_scale_16(png);
  if ((header.color_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  // tRNS counts as alpha because png_set_expand already makes a channel of it; only a picture with
  // neither gets the constant 0xff added after its colour bytes.
  const bool has_alpha = (header.color_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (!has_alpha) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Comes last: it applies the requests above to `info`, so that png_get_rowbytes then gives the
  // size of a converted row.
  png_read_update_info(png, info);
}

std::unexpected<ImageCodecError> out_of_memory() {
  return std::unexpected(ImageCodecError{ImageCodecErrorKind::Limits, "out of memory for the PNG decoder"});
}

}  // namespace

CodecResult<DecodedPicture> decode_png(std::span<const std::uint8_t> content, const DecodeLimits& limits) {
  PngSession session;
  session.input = content;
  ReadStructs structs;
  // The error callbacks are handed over at creation, so they are in place before any guarded step.
  structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, on_error, on_warning);
  if (structs.png == nullptr) return out_of_memory();
  structs.info = png_create_info_struct(structs.png);
  if (structs.info == nullptr) return out_of_memory();

  Header header;
  const bool header_read = guarded(structs.png, [&] {
    png_set_read_fn(structs.png, &session, on_read);
    // The allocation limit bounds the picture; libpng's own side limit would stop at 1,000,000.
    png_set_user_limits(structs.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(structs.png, structs.info);
    png_get_IHDR(structs.png, structs.info, &header.width, &header.height, &header.bit_depth, &header.color_type,
                 nullptr, nullptr, nullptr);
  });
  if (!header_read) return std::unexpected(session_error(session, ImageCodecErrorKind::Decoding));

  // The pixels, a row pointer per row, and libpng's row buffers of up to 8 bytes a pixel.
  const std::uint64_t row_buffers = 2 * (std::uint64_t{header.width} * 8 + 1);
  // For 1000 x 1000 with 8-byte pointers this is 8000 + 2 * 8001 = 24002 bytes, on top of 4000000
  // for the pixels.
  const std::uint64_t overhead = std::uint64_t{header.height} * sizeof(png_bytep) + row_buffers;
  if (auto checked = image_codec::check_limits(header.width, header.height, 4, overhead, limits); !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  png_size_t row_bytes = 0;
  const bool transformed = guarded(structs.png, [&] {
    request_rgba8(structs.png, structs.info, header);
    row_bytes = png_get_rowbytes(structs.png, structs.info);
  });
  if (!transformed) return std::unexpected(session_error(session, ImageCodecErrorKind::Decoding));
  // libpng writes row_bytes into each row, so a row longer than `width` words would run into the
  // next one and, at the last row, past the buffer.
  if (row_bytes != std::uint64_t{header.width} * 4) {
    return std::unexpected(ImageCodecError{ImageCodecErrorKind::Unsupported, "PNG layout does not convert to RGBA"});
  }

  // Made only after the limits have passed, so a header claiming a huge size costs no memory. The
  // 64-bit cast keeps the product from wrapping.
  auto words = image_codec::allocate_words(std::uint64_t{header.width} * header.height);
  if (!words) return std::unexpected(std::move(words.error()));
  std::vector<png_bytep> rows;
  try {
    rows.resize(header.height);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  for (png_uint_32 y = 0; y < header.height; ++y) {
    // The row pointers aim straight into the result, so libpng fills it without a second copy of
    // the picture.
    rows[y] = reinterpret_cast<png_bytep>(words->data() + std::uint64_t{y} * header.width);
  }
  const bool pixels_read = guarded(structs.png, [&] { png_read_image(structs.png, rows.data()); });
  if (!pixels_read) return std::unexpected(session_error(session, ImageCodecErrorKind::Decoding));

  // The rows hold R G B A bytes until this turns them into pixel words.
  words_from_rgba_in_place(words->data(), words->size());
  return DecodedPicture{header.width, header.height, std::move(*words)};
}

// Ties the two constants to the names zlib and libpng use, so that a mismatch stops the build.
static_assert(encode_compression_level == Z_BEST_SPEED && encode_row_filters == PNG_ALL_FILTERS);

CodecResult<std::vector<std::uint8_t>> encode_png(std::span<const std::uint32_t> words, std::uint64_t width,
                                                  std::uint64_t height) {
  const auto parameter_error = [&](std::string_view what) {
    return std::unexpected(ImageCodecError{ImageCodecErrorKind::Parameter,
                                           std::string(what) + ": width: " + std::to_string(width) +
                                               ", height: " + std::to_string(height) +
                                               ", pixels: " + std::to_string(words.size())});
  };
  if (width == 0 || height == 0) return parameter_error("a PNG image needs at least one pixel");
  if (width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) return parameter_error("a PNG side is at most 2147483647");
  // Checked after the side limits on purpose: with both sides below 2^31 the product stays below
  // 2^62 and cannot wrap to a matching count.
  if (width * height != words.size()) return parameter_error("the pixel count does not match the size");

  std::vector<std::uint8_t> output;
  std::vector<std::uint8_t> row;
  try {
    // One row of bytes, reused for the whole picture; it is allocated here because an exception
    // must not arise inside the guarded step.
    row.resize(width * 4);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ImageCodecError{ImageCodecErrorKind::Encoding, "out of memory for a PNG row"});
  }
  PngSession session;
  session.output = &output;
  WriteStructs structs;
  structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, on_error, on_warning);
  if (structs.png == nullptr) return std::unexpected(ImageCodecError{ImageCodecErrorKind::Encoding, "png_create_write_struct failed"});
  structs.info = png_create_info_struct(structs.png);
  if (structs.info == nullptr) return std::unexpected(ImageCodecError{ImageCodecErrorKind::Encoding, "png_create_info_struct failed"});

  const bool written = guarded(structs.png, [&] {
    png_set_write_fn(structs.png, &session, on_write, on_flush);
    png_set_user_limits(structs.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // The side checks above make both casts lossless.
    png_set_IHDR(structs.png, structs.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // IDAT chunks of 1 MiB: far fewer output calls and chunk headers than libpng's 8 KiB.
    png_set_compression_buffer_size(structs.png, png_size_t{1} << 20);
    png_set_compression_level(structs.png, encode_compression_level);
    png_set_filter(structs.png, PNG_FILTER_TYPE_BASE, encode_row_filters);
    // The info, the rows and the end must be written in this order, after all settings have been
    // made.
    png_write_info(structs.png, structs.info);
    for (std::uint64_t y = 0; y < height; ++y) {
      // png_write_row is done with the buffer when it returns, so the next row may overwrite it.
      // At width 100, row 2 starts at word 200.
      rgba_bytes_from_words(words.data() + y * width, row.data(), width);
      png_write_row(structs.png, row.data());
    }
    png_write_end(structs.png, nullptr);
  });
  // The partly filled output is dropped on failure, so a caller never receives a truncated PNG.
  if (!written) return std::unexpected(session_error(session, ImageCodecErrorKind::Encoding));
  return output;
}

}  // namespace crossed_shared_elephant::crossed_system_vision::png_codec
