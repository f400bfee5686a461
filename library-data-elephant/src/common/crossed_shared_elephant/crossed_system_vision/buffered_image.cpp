/*
 * Creates, addresses, converts and encodes images held as a matrix of 32-bit words. Raw buffers
 * are checked for size and channel table, then packed into words; encoded files go through the
 * codec, whose picture becomes a matrix. Both paths end in from_element_vec, which refuses an
 * image without pixels, whereas sized builds its matrix directly and allows one. Size and codec
 * failures carry a bracketed code marker in their text, from which code_ident_from_error can
 * recover the code.
 */
#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"

#include <new>
#include <typeinfo>

#include "crossed_shared_elephant/crossed_system_vision/image_codec.hpp"
#include "crossed_shared_elephant/crossed_system_vision/pixel_word.hpp"
#include "crossed_shared_elephant/crossed_system_vision/png_codec.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace crossed_shared_elephant::crossed_system_vision {

namespace {

namespace pe = crate_zoviviroz::private_export;
using crossed_system_math::row_span_of;
using crossed_system_math::RowSpan;

std::string marker(BufferedImageError code) { return code.to_code_ident_string(); }

// Keeps the codec's own description and appends the marker of the matching image code, so the
// error kind survives in plain text.
std::string codec_detail(const ImageCodecError& error) {
  return error.description + ", " + marker(BufferedImageError::convert_from_image_error(error));
}

std::string channel_read_position() { return pe::location_text(); }

// A table that names a byte outside its 4-byte group fails at the first read.
CrateVoid check_channel_index(const BufferedImage::ChannelIndex& index) {
  for (const std::uint64_t channel : index) {
    // An entry of 4 would read the first byte of the next pixel, and for the last pixel it would
    // read past the end of the buffer.
    if (channel >= 4) {
      // Unwrapping an empty optional produces the same kind of error as a failed element read.
      auto missing = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(std::optional<std::uint8_t>{},
                                                                                          channel_read_position);
      return std::unexpected(std::move(missing.error()));
    }
  }
  return {};
}

// Expects a checked table and a length that is a multiple of 4; leftover bytes would be dropped by
// the division.
std::vector<std::uint32_t> words_of_raw(std::span<const std::uint8_t> bytes, const BufferedImage::ChannelIndex& index) {
  const std::size_t count = bytes.size() / 4;
  std::vector<std::uint32_t> words(count);
  // Tables are compared by value, so a caller's own {2, 1, 0, 3} also takes the BGRA conversion.
  if (index == BufferedImage::rgba_index) {
    words_from_rgba_bytes(bytes.data(), words.data(), count);
  } else if (index == BufferedImage::bgra_index) {
    words_from_bgra_bytes(bytes.data(), words.data(), count);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* group = bytes.data() + 4 * i;
      // With the table {3, 0, 1, 2}, the bytes 11 22 33 44 (hex) become the word 0x44112233.
      words[i] = std::uint32_t{group[index[0]]} << 24 | std::uint32_t{group[index[1]]} << 16 |
                 std::uint32_t{group[index[2]]} << 8 | std::uint32_t{group[index[3]]};
    }
  }
  return words;
}

// Height is passed first because it is the row count. The words are moved through both steps, so
// the pixels are not copied on the way into the matrix.
CrateResult<BufferedImage> image_of_picture(image_codec::DecodedPicture picture) {
  auto matrix = MatrixGeneric<std::uint32_t>::from_element_vec(picture.height, picture.width, std::move(picture.words));
  if (!matrix) return std::unexpected(std::move(matrix.error()));
  return BufferedImage::from_matrix(std::move(*matrix));
}

}  // namespace

CrateResult<BufferedImage> BufferedImage::sized(std::uint64_t width, std::uint64_t height) {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  const auto refused = [&] {
    return std::unexpected(CrateError::located("sized error: width: " + std::to_string(width) + ", height: " +
                                               std::to_string(height) + ", byte limit: " +
                                               std::to_string(image_codec::decode_allocation_limit) + ", " +
                                               marker(BufferedImageError::SizeLimited)));
  };
  // Both products are checked for overflow before the limit is compared. At 512 MiB, 16384 x 8192
  // needs exactly the limit and is accepted, while 16384 x 8193 is refused.
  if (__builtin_mul_overflow(width, height, &count) || __builtin_mul_overflow(count, 4, &bytes) ||
      bytes > image_codec::decode_allocation_limit) {
    return refused();
  }
  try {
    // The vector's count constructor sets every word to 0. Skipping from_element_vec is what lets
    // a side be 0.
    return BufferedImage(MatrixGeneric<std::uint32_t>{height, width, std::vector<std::uint32_t>(count)});
  } catch (const std::bad_alloc&) {
    // A size within the limit can still fail to allocate; it then gives the same SizeLimited error
    // and no exception.
    return refused();
  }
}

const std::uint32_t* BufferedImage::index_xy(std::uint64_t x, std::uint64_t y) const noexcept {
  RowSpan row{};
  // x needs its own test: in an image 10 wide, x = 10 would otherwise land on the first pixel of
  // the next row. The row is tested against the stored pixels, not against height().
  if (x >= width() || !row_span_of(y, width(), m_pixels.element_vec.size(), row)) return nullptr;
  return m_pixels.element_vec.data() + row.first + x;
}

std::uint32_t* BufferedImage::index_xy_mut(std::uint64_t x, std::uint64_t y) noexcept {
  // Casting const away is valid because this object is not const here; the bounds rules stay in
  // index_xy alone.
  return const_cast<std::uint32_t*>(std::as_const(*this).index_xy(x, y));
}

// The span views the image's own storage, so it must not outlive the image or a change that
// reallocates the pixel vector.
std::optional<std::span<const std::uint32_t>> BufferedImage::index_height(std::uint64_t y) const noexcept {
  RowSpan row{};
  if (!row_span_of(y, width(), m_pixels.element_vec.size(), row)) return std::nullopt;
  return std::span<const std::uint32_t>(m_pixels.element_vec.data() + row.first, row.count);
}

std::optional<std::span<std::uint32_t>> BufferedImage::index_height_mut(std::uint64_t y) noexcept {
  RowSpan row{};
  if (!row_span_of(y, width(), m_pixels.element_vec.size(), row)) return std::nullopt;
  return std::span<std::uint32_t>(m_pixels.element_vec.data() + row.first, row.count);
}

CrateResult<BufferedImage> BufferedImage::from_indexed_raw_buffer(std::span<const std::uint8_t> bytes,
                                                                  std::uint64_t width, std::uint64_t height,
                                                                  const ChannelIndex& index) {
  std::uint64_t pixels = 0;
  std::uint64_t expected = 0;
  // The length must match exactly: 2 x 2 pixels need 16 bytes, and 15 or 17 are refused. This also
  // makes the later division by 4 exact.
  if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, 4, &expected) ||
      expected != bytes.size()) {
    return std::unexpected(CrateError::located("raw buffer size: " + std::to_string(bytes.size()) +
                                               ", width: " + std::to_string(width) + ", height: " +
                                               std::to_string(height) + ", " + marker(BufferedImageError::SizeNotMatch)));
  }
  // An empty buffer has no group to read, so its table is not checked; from_element_vec then
  // refuses it for having no elements.
  if (!bytes.empty()) {
    if (auto checked = check_channel_index(index); !checked) return std::unexpected(std::move(checked.error()));
  }
  auto matrix = MatrixGeneric<std::uint32_t>::from_element_vec(height, width, words_of_raw(bytes, index));
  if (!matrix) return std::unexpected(std::move(matrix.error()));
  return BufferedImage(std::move(*matrix));
}

CrateResult<BufferedImage> BufferedImage::from_rgba8_raw_buffer(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t width, std::uint64_t height) {
  return from_indexed_raw_buffer(bytes, width, height, rgba_index);
}

CrateResult<BufferedImage> BufferedImage::from_bgra8_raw_buffer(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t width, std::uint64_t height) {
  return from_indexed_raw_buffer(bytes, width, height, bgra_index);
}

// Returns a new buffer of 4 bytes per stored pixel, with no row padding, in the form
// from_rgba8_raw_buffer accepts.
std::vector<std::uint8_t> BufferedImage::img_rgba_raw_buffer() const {
  std::vector<std::uint8_t> bytes(m_pixels.element_vec.size() * 4);
  rgba_bytes_from_words(m_pixels.element_vec.data(), bytes.data(), m_pixels.element_vec.size());
  return bytes;
}

std::vector<std::uint8_t> BufferedImage::img_bgra_raw_buffer() const {
  std::vector<std::uint8_t> bytes(m_pixels.element_vec.size() * 4);
  bgra_bytes_from_words(m_pixels.element_vec.data(), bytes.data(), m_pixels.element_vec.size());
  return bytes;
}

CrateResult<BufferedImage> BufferedImage::from_img_buffer(std::span<const std::uint8_t> content) {
  auto picture = image_codec::decode(content, image_codec::DecodeLimits{});
  if (!picture) return std::unexpected(CrateError::located("from_img_buffer error: " + codec_detail(picture.error())));
  return image_of_picture(std::move(*picture));
}

CrateResult<BufferedImage> BufferedImage::from_img_buffer_size_limited(std::span<const std::uint8_t> content,
                                                                       std::uint32_t size_limit) {
  // Only the side limit is set here; the other decode limits keep their defaults, as in
  // from_img_buffer.
  auto picture = image_codec::decode(content, image_codec::DecodeLimits{.max_side = size_limit});
  if (!picture) return std::unexpected(CrateError::located("image decode error: " + codec_detail(picture.error())));
  return image_of_picture(std::move(*picture));
}

CrateResult<std::vector<std::uint8_t>> BufferedImage::save_to_png_buffer() const {
  auto encoded = png_codec::encode_png(m_pixels.element_vec, width(), height());
  if (!encoded) return std::unexpected(CrateError::located("png encode error: " + codec_detail(encoded.error())));
  // The move hands over the encoded bytes; returning *encoded alone would copy them.
  return std::move(*encoded);
}

std::string BufferedImage::struct_name_with_id() {
  // typeid's name is implementation-defined, so this text can differ between compilers.
  return std::string(struct_name()) + "::<" + typeid(BufferedImage).name() + ">";
}

std::string BufferedImage::source_path() {
  // The line constant is counted from its own place in the header down to the class, so lines
  // added between the two would make it wrong.
  return std::string(buffered_image_declaration_file) + ":" + std::to_string(buffered_image_declaration_line);
}

}  // namespace crossed_shared_elephant::crossed_system_vision
