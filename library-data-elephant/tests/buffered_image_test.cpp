/*
 * Drives BufferedImage through raw buffers, pixel access, PNG encoding and decoding of several
 * formats, and compares the resulting 32-bit words, which hold red in the top byte and alpha in
 * the lowest. Fixtures are built in memory: PNGs by libpng through write_png, BMP and JPEG by stb,
 * and GIFs and broken inputs byte by byte. Failures are judged by their text, from which code_of
 * reads back the error code. The last decoding test instead takes its input from a corpus folder
 * found through an environment variable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"
#include "crossed_shared_elephant/crossed_system_vision/buffered_image_error.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

using crossed_shared_elephant::crossed_system_math::MatrixGeneric;
using crossed_shared_elephant::crossed_system_vision::BufferedImage;
using crossed_shared_elephant::crossed_system_vision::BufferedImageError;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// Goes into regular expressions unescaped, which works because the path has no dots or other
// operators. The file name added at each use does have a dot and is escaped there.
const std::string vision_location = "elephant/src/common/crossed_shared_elephant/crossed_system_vision/";

// Reads the code back out of the message text. A text without a code fails the expectation but not
// fatally, so the OtherError fallback merely lets the calling test go on to its other checks.
BufferedImageError code_of(const std::string& text) {
  auto code = BufferedImageError::code_ident_from_error(text);
  EXPECT_TRUE(code.has_value()) << text;
  return code.value_or(BufferedImageError::OtherError);
}

// A PNG written with libpng's low-level writer, so that every layout can be made.
struct PngLayout {
  std::uint32_t width;
  std::uint32_t height;
  int bit_depth;
  int color_type;
  // The length must be an exact multiple of the height, because write_png derives the bytes per
  // row from it.
  Bytes packed_rows;  // height rows of packed samples, as PNG stores them
  std::vector<png_color> palette{};
  // May be shorter than the palette: entries beyond its end count as opaque.
  Bytes palette_alpha{};
  bool interlaced = false;
};

// libpng calls this repeatedly with successive pieces of the file, so it must append and never
// overwrite. The io pointer is the Bytes object that write_png registered.
void append_to(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

Bytes write_png(const PngLayout& layout) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports an error by jumping back here. The struct is then
  // freed and the empty result makes the calling test fail as well.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the fixture";
    return {};
  }
  png_set_write_fn(png, &out, append_to, nullptr);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty()) png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  if (!layout.palette_alpha.empty()) {
    png_set_tRNS(png, info, layout.palette_alpha.data(), static_cast<int>(layout.palette_alpha.size()), nullptr);
  }
  png_write_info(png, info);
  // Works for any sample size without knowing the bits per pixel: the 9 x 7 RGB fixture has 189
  // bytes, so 189 / 7 = 27 bytes per row. A height of zero would divide by zero.
  const std::size_t row_bytes = layout.packed_rows.size() / layout.height;
  std::vector<png_bytep> rows;
  // libpng takes non-const row pointers even for writing, hence the cast. The rows point into the
  // layout, which outlives the write.
  for (std::uint32_t y = 0; y < layout.height; ++y) rows.push_back(const_cast<png_bytep>(layout.packed_rows.data() + y * row_bytes));
  // Takes the whole picture at once, so libpng can make the seven Adam7 passes from the same rows
  // when the layout is interlaced.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Fills the samples with a repeating ramp: with seed 0 the first pixel is 0, 7, 14, 21. Widening
// the width first keeps the size product in size_t arithmetic.
Bytes rgba_png(std::uint32_t width, std::uint32_t height, std::uint8_t seed = 0) {
  Bytes rows(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return write_png({width, height, 8, PNG_COLOR_TYPE_RGBA, rows});
}

// The counterpart of append_to for stb's writers, which hand over the file in pieces along with
// the context pointer given to them.
void stb_append(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

Words words_of(const BufferedImage& image) { return image.element_vec(); }

// One pixel with four different bytes shows where each channel goes. Read as BGRA, 01 02 03 04 has
// red 03, green 02, blue 01 and alpha 04, so the word is 0x03020104.
TEST(BufferedImageRaw, ChannelOrdersOfOnePixel) {
  const Bytes bytes{0x01, 0x02, 0x03, 0x04};
  auto rgba = BufferedImage::from_rgba8_raw_buffer(bytes, 1, 1);
  ASSERT_TRUE(rgba.has_value());
  EXPECT_THAT(words_of(*rgba), ElementsAre(0x01020304u));
  auto bgra = BufferedImage::from_bgra8_raw_buffer(bytes, 1, 1);
  ASSERT_TRUE(bgra.has_value());
  EXPECT_THAT(words_of(*bgra), ElementsAre(0x03020104u));
  EXPECT_EQ(bgra->img_rgba_raw_buffer(), (Bytes{0x03, 0x02, 0x01, 0x04}));
  EXPECT_EQ(bgra->img_bgra_raw_buffer(), (Bytes{0x01, 0x02, 0x03, 0x04}));
  // The table names, for red, green, blue and alpha in turn, the source byte to take. {3, 3, 0, 1}
  // picks 04, 04, 01, 02, so a source byte may be used twice or left out.
  auto custom = BufferedImage::from_indexed_raw_buffer(bytes, 1, 1, {3, 3, 0, 1});
  ASSERT_TRUE(custom.has_value());
  EXPECT_THAT(words_of(*custom), ElementsAre(0x04040102u));
}

TEST(BufferedImageRaw, RoundTripOfAFrameInBothOrders) {
  // Long enough to run through the vector loops and their tails.
  Bytes frame(4 * 1021);
  // 31 is odd, so 256 successive bytes all differ and a shifted or swapped channel shows. Bytes 4
  // to 7 are 0x81, 0xA0, 0xBF and 0xDE, which makes word 1 0x81A0BFDE as RGBA and 0xBFA081DE as
  // BGRA.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 31 + 5);
  auto rgba = BufferedImage::from_rgba8_raw_buffer(frame, 1021, 1);
  ASSERT_TRUE(rgba.has_value());
  EXPECT_EQ(rgba->img_rgba_raw_buffer(), frame);
  EXPECT_EQ(rgba->element_vec()[1], std::uint32_t{frame[4]} << 24 | std::uint32_t{frame[5]} << 16 |
                                        std::uint32_t{frame[6]} << 8 | frame[7]);
  // The same bytes now form a column one pixel wide, so the result must not depend on the rows
  // being long.
  auto bgra = BufferedImage::from_bgra8_raw_buffer(frame, 1, 1021);
  ASSERT_TRUE(bgra.has_value());
  EXPECT_EQ(bgra->img_bgra_raw_buffer(), frame);
  EXPECT_EQ(bgra->element_vec()[1], std::uint32_t{frame[6]} << 24 | std::uint32_t{frame[5]} << 16 |
                                        std::uint32_t{frame[4]} << 8 | frame[7]);
}

TEST(BufferedImageRaw, ImportFailuresInCheckOrder) {
  struct Case {
    Bytes bytes;
    std::uint64_t width;
    std::uint64_t height;
    BufferedImage::ChannelIndex index;
    std::string expected;  // a regular expression over the whole text
  };
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // The cases pin which check speaks first: the byte count, then the channel table, then the
  // matrix. The last table asks for byte 4 of a pixel whose bytes are numbered 0 to 3. Matrix
  // messages give the height as row and the width as column.
  const std::vector<Case> cases{
      {Bytes(8), 1, 1, BufferedImage::rgba_index,
       vision_location + "buffered_image\\.cpp:[0-9]+: raw buffer size: 8, width: 1, height: 1, \\[s-BIE\\]SizeNotMatch\\[e-BIE\\]"},
      // The product overflows: a mismatch, not a wrapped match.
      {Bytes(4), max / 2 + 1, 2, BufferedImage::rgba_index,
       ".*raw buffer size: 4, width: 9223372036854775808, height: 2, \\[s-BIE\\]SizeNotMatch\\[e-BIE\\]"},
      // The size check passes; then the matrix construction finds no pixels.
      {Bytes{}, 3, 0, BufferedImage::rgba_index,
       "elephant/src/common/crossed_shared_elephant/crossed_system_math/matrix_generic\\.cpp:[0-9]+: "
       "element_vec empty: row: 0, column: 3, element: 0"},
      // With no bytes no channel is read, so a bad table is not noticed.
      {Bytes{}, 0, 5, {0, 1, 2, 9}, ".*element_vec empty: row: 5, column: 0, element: 0"},
      {Bytes(4), 1, 1, {0, 1, 4, 3},
       ".*std::optional<unsigned char> is empty at position: " + vision_location + "buffered_image\\.cpp:[0-9]+"},
  };
  for (const auto& c : cases) {
    auto image = BufferedImage::from_indexed_raw_buffer(c.bytes, c.width, c.height, c.index);
    ASSERT_FALSE(image.has_value()) << c.expected;
    // The expression must match the whole text, so words added before or after the expected
    // message fail the test too. Source line numbers are left open.
    EXPECT_THAT(image.error().to_string(), MatchesRegex(c.expected));
  }
  auto mismatch = BufferedImage::from_rgba8_raw_buffer(Bytes(8), 1, 1);
  EXPECT_EQ(code_of(mismatch.error().to_string()), BufferedImageError::SizeNotMatch);
}

TEST(BufferedImageAccess, RowsAndPixelsByTheVectorLength) {
  // 24 bytes make 3 x 2 pixels. The largest valid position is therefore (2, 1), and the checks
  // step over each side by one.
  auto image = BufferedImage::from_rgba8_raw_buffer(Bytes(3 * 2 * 4, 1), 3, 2).value();
  EXPECT_TRUE(image.in_range(2, 1));
  EXPECT_FALSE(image.in_range(3, 1));
  EXPECT_FALSE(image.in_range(2, 2));
  EXPECT_NE(image.index_xy(2, 1), nullptr);
  EXPECT_EQ(image.index_xy(3, 0), nullptr);
  EXPECT_EQ(image.index_xy(0, 2), nullptr);
  // The word offset of this row, 3 times the largest 64-bit number, does not fit in 64 bits. The
  // access must still answer null.
  EXPECT_EQ(image.index_xy(0, std::numeric_limits<std::uint64_t>::max()), nullptr);
  ASSERT_TRUE(image.index_height(1).has_value());
  EXPECT_EQ(image.index_height(1)->size(), 3u);
  EXPECT_FALSE(image.index_height(2).has_value());

  *image.index_xy_mut(1, 1) = 0xAABBCCDD;
  // Words lie row by row, so (1, 1) is word 1 * 3 + 1 = 4. Finding the new value there shows that
  // the mutable pointer refers to the image's own storage.
  EXPECT_EQ(image.element_vec()[1 * 3 + 1], 0xAABBCCDDu);
  (*image.index_height_mut(0))[2] = 7;
  EXPECT_EQ(image.element_vec()[2], 7u);

  // A matrix with fewer words than its sides claim: the missing row does not exist.
  const auto short_image = BufferedImage::from_matrix(MatrixGeneric<std::uint32_t>{2, 3, Words(4)});
  EXPECT_TRUE(short_image.index_height(0).has_value());
  EXPECT_FALSE(short_image.index_height(1).has_value());
  // Word 1 * 3 + 0 = 3 does exist among the four, but row 1 would need words 3 to 5. A pixel is
  // reachable only when its whole row is there.
  EXPECT_EQ(short_image.index_xy(0, 1), nullptr);
}

TEST(BufferedImageAccess, SizedImagesMayHaveAnEmptySide) {
  auto tall = BufferedImage::sized(0, 1000);
  ASSERT_TRUE(tall.has_value());
  EXPECT_EQ(tall->width(), 0u);
  EXPECT_EQ(tall->height(), 1000u);
  EXPECT_TRUE(tall->element_vec().empty());
  // Width 0: every row exists and is empty.
  ASSERT_TRUE(tall->index_height(5000).has_value());
  EXPECT_TRUE(tall->index_height(5000)->empty());
  // An empty row has no pixel 0, so the pixel lookup gives null although the row lookup succeeds.
  EXPECT_EQ(tall->index_xy(0, 0), nullptr);

  auto plain = BufferedImage::sized(4, 3);
  ASSERT_TRUE(plain.has_value());
  // The vector is filled to its full size at once: 4 * 3 = 12 words.
  EXPECT_EQ(plain->element_vec().size(), 12u);
}

// At four bytes per pixel, 2^27 pixels take exactly 536870912 bytes, the figure the decoder's
// message names, so the third case is one pixel too many. The second has a product that overflows
// 64 bits and must not slip through as a small one.
TEST(BufferedImageAccess, SizedRefusesWhatNoDecoderWouldMake) {
  for (const auto& [width, height] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {1u << 16, 1u << 16}, {std::numeric_limits<std::uint64_t>::max(), 2}, {(1u << 27) + 1, 1}}) {
    auto image = BufferedImage::sized(width, height);
    ASSERT_FALSE(image.has_value()) << width << " x " << height;
    EXPECT_THAT(image.error().to_string(), HasSubstr("sized error: width: " + std::to_string(width)));
    EXPECT_EQ(code_of(image.error().to_string()), BufferedImageError::SizeLimited);
  }
}

TEST(BufferedImagePng, EncodingIsRgba8AndDecodesToTheSameWords) {
  // Several words have colour under zero or partial alpha, such as 0x0000FF00. They survive the
  // round trip only if colours are neither multiplied by alpha nor cleared where the pixel is
  // transparent.
  const Words words{0xFF000080, 0x00FF00FF, 0x0000FF00, 0x12345678, 0x00000000, 0xFFFFFFFF};
  const auto image = BufferedImage::from_matrix(MatrixGeneric<std::uint32_t>{2, 3, words});
  auto png = image.save_to_png_buffer();
  ASSERT_TRUE(png.has_value());
  // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes. Asserting more than that first
  // keeps the fixed offsets below inside the buffer.
  ASSERT_GT(png->size(), 33u);
  EXPECT_EQ(Bytes(png->begin(), png->begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
  EXPECT_EQ(Bytes(png->begin() + 12, png->begin() + 16), (Bytes{'I', 'H', 'D', 'R'}));
  EXPECT_EQ((*png)[24], 8);  // bit depth
  EXPECT_EQ((*png)[25], 6);  // colour type RGBA
  auto decoded = BufferedImage::from_img_buffer(*png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // The matrix was given as 2 rows by 3 columns, so the width is 3 and the height 2.
  EXPECT_EQ(decoded->width(), 3u);
  EXPECT_EQ(decoded->height(), 2u);
  EXPECT_EQ(decoded->element_vec(), words);

  // Opaque pictures are written with an alpha channel all the same.
  const auto opaque = BufferedImage::from_matrix(MatrixGeneric<std::uint32_t>{1, 1, {0x102030FF}});
  EXPECT_EQ(opaque.save_to_png_buffer().value()[25], 6);
}

TEST(BufferedImagePng, EncodingRefusesWhatPngCannotHold) {
  struct Case {
    BufferedImage image;
    std::string detail;
  };
  // A width of 2^31 is one above the limit, and 2^32 would become 0 if it were cut to 32 bits.
  // Both wide matrices hold no words, yet the expected detail is about the side, so the sides are
  // checked before the word count.
  const std::vector<Case> cases{
      {BufferedImage::sized(0, 4).value(), "at least one pixel"},
      {BufferedImage::from_matrix(MatrixGeneric<std::uint32_t>{1, std::uint64_t{1} << 31, {}}), "at most 2147483647"},
      {BufferedImage::from_matrix(MatrixGeneric<std::uint32_t>{1, std::uint64_t{1} << 32, {}}), "at most 2147483647"},
      {BufferedImage::from_matrix(MatrixGeneric<std::uint32_t>{2, 2, Words(3)}), "does not match"},
  };
  for (const auto& c : cases) {
    auto png = c.image.save_to_png_buffer();
    ASSERT_FALSE(png.has_value()) << c.detail;
    EXPECT_THAT(png.error().to_string(), MatchesRegex(vision_location + "buffered_image\\.cpp:[0-9]+: png encode error: .*"));
    EXPECT_THAT(png.error().to_string(), HasSubstr(c.detail));
    // The code stands at the very end, after the detail, where code_of's lookup can find it.
    EXPECT_THAT(png.error().to_string(), EndsWith(", [s-BIE]OtherError[e-BIE]"));
  }
}

TEST(BufferedImageDecode, EveryPngLayoutBecomesRgba8) {
  struct Case {
    std::string name;
    PngLayout layout;
    Words expected;
  };
  // 16-bit samples are scaled with rounding, not cut to their high byte: alpha 0x00FF is 255 /
  // 257, about 0.99, and becomes 1. Packed samples start at the high bits, so 0b01100000 at 2 bits
  // gives palette entries 1 and 2, red and blue. The third palette entry has no alpha of its own
  // and comes out as 0xFF.
  const std::vector<Case> cases{
      {"grey 16", {2, 1, 16, PNG_COLOR_TYPE_GRAY, {0x12, 0x34, 0xFF, 0xFF}}, {0x121212FF, 0xFFFFFFFF}},
      {"grey 1", {3, 1, 1, PNG_COLOR_TYPE_GRAY, {0b10100000}}, {0xFFFFFFFF, 0x000000FF, 0xFFFFFFFF}},
      {"grey alpha", {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {0x40, 0x80}}, {0x40404080}},
      {"rgb", {2, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6}}, {0x010203FF, 0x040506FF}},
      {"rgba 16", {1, 1, 16, PNG_COLOR_TYPE_RGBA, {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x00, 0xFF}}, {0xFF008001}},
      {"palette with transparency",
       {3, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2}, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {0x00, 0x7F}},
       {0x0A141E00, 0x28323C7F, 0x46505AFF}},
      {"palette 2 bit", {2, 1, 2, PNG_COLOR_TYPE_PALETTE, {0b01100000}, {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}}},
       {0xFF0000FF, 0x0000FFFF}},
  };
  for (const auto& c : cases) {
    auto image = BufferedImage::from_img_buffer(write_png(c.layout));
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error();
    EXPECT_EQ(image->width(), c.layout.width) << c.name;
    EXPECT_EQ(image->element_vec(), c.expected) << c.name;
  }
}

TEST(BufferedImageDecode, InterlacedPngGivesThePixelsInPlace) {
  Bytes rows(9 * 7 * 3);
  // The 189 samples are the values 0 to 188, all different, so a pixel put in the wrong place
  // cannot match by chance.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i);
  PngLayout layout{9, 7, 8, PNG_COLOR_TYPE_RGB, rows};
  // Adam7 works in 8 x 8 tiles. A 9 x 7 picture fills none exactly, so passes with short or
  // missing rows and columns are exercised too.
  layout.interlaced = true;
  auto image = BufferedImage::from_img_buffer(write_png(layout));
  ASSERT_TRUE(image.has_value()) << image.error();
  for (std::size_t i = 0; i < 9 * 7; ++i) {
    // Pixel 10, the second of row 1, takes samples 30, 31 and 32 and so must be 0x1E1F20FF.
    const std::uint32_t expected =
        std::uint32_t{rows[3 * i]} << 24 | std::uint32_t{rows[3 * i + 1]} << 16 | std::uint32_t{rows[3 * i + 2]} << 8 | 0xFF;
    ASSERT_EQ(image->element_vec()[i], expected) << i;
  }
}

TEST(BufferedImageDecode, WideSidesNeedOnlyTheAllocationLimit) {
  // libpng's own default would refuse sides above 1,000,000 pixels.
  const auto wide = BufferedImage::sized(1'500'000, 1).value();
  // The pixels take 6,000,000 bytes, far below the allocation limit, so only a limit on the side
  // could refuse this picture.
  auto png = wide.save_to_png_buffer();
  ASSERT_TRUE(png.has_value());
  auto decoded = BufferedImage::from_img_buffer(*png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->width(), 1'500'000u);
}

// A valid PNG whose header claims other sides: the limits are checked before the pixels exist.
Bytes png_claiming(std::uint32_t width, std::uint32_t height) {
  Bytes png = rgba_png(1, 1);
  const std::uint8_t sides[8] = {static_cast<std::uint8_t>(width >> 24),  static_cast<std::uint8_t>(width >> 16),
                                 static_cast<std::uint8_t>(width >> 8),   static_cast<std::uint8_t>(width),
                                 static_cast<std::uint8_t>(height >> 24), static_cast<std::uint8_t>(height >> 16),
                                 static_cast<std::uint8_t>(height >> 8),  static_cast<std::uint8_t>(height)};
  // The width starts at offset 16, after the 8-byte signature and the chunk's length and type, and
  // the height follows at 20. Both are big-endian: 30000 is stored as 00 00 75 30.
  std::memcpy(png.data() + 16, sides, 8);
  // The checksum covers the 4 type bytes and 13 data bytes from offset 12, and is stored from
  // offset 29. Unless it is renewed, the header would be rejected as damaged before its size is
  // judged.
  const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(::crc32(0, nullptr, 0), png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

TEST(BufferedImageDecode, AllocationLimitHoldsInBothDecoders) {
  // 30000 * 30000 * 4 is 3,600,000,000 bytes against a limit of 536,870,912.
  const Bytes bomb = png_claiming(30000, 30000);
  auto unlimited = BufferedImage::from_img_buffer(bomb);
  ASSERT_FALSE(unlimited.has_value());
  EXPECT_THAT(unlimited.error().to_string(), HasSubstr("from_img_buffer error: "));
  EXPECT_THAT(unlimited.error().to_string(), HasSubstr("536870912"));
  EXPECT_EQ(code_of(unlimited.error().to_string()), BufferedImageError::SizeLimited);
  // The side limit of 40000 would let 30000 pass, so the refusal here has to come from the
  // allocation limit as well.
  auto limited = BufferedImage::from_img_buffer_size_limited(bomb, 40000);
  ASSERT_FALSE(limited.has_value());
  EXPECT_THAT(limited.error().to_string(), HasSubstr("image decode error: "));
  EXPECT_EQ(code_of(limited.error().to_string()), BufferedImageError::SizeLimited);
}

TEST(BufferedImageDecode, SizeLimitAppliesToEachSide) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    bool accepted;
  };
  // The limit is inclusive and applies to width and height separately, not to the area: 101 x 50
  // has fewer pixels than 100 x 100 and is still refused.
  for (const auto& c : std::vector<Case>{{100, 100, true}, {101, 50, false}, {50, 101, false}, {1, 1, true}}) {
    auto image = BufferedImage::from_img_buffer_size_limited(rgba_png(c.width, c.height), 100);
    EXPECT_EQ(image.has_value(), c.accepted) << c.width << " x " << c.height;
    if (!image) {
      EXPECT_THAT(image.error().to_string(), MatchesRegex(vision_location + "buffered_image\\.cpp:[0-9]+: image decode error: .*"));
      EXPECT_THAT(image.error().to_string(), EndsWith(", [s-BIE]SizeLimited[e-BIE]"));
    }
  }
  // The unlimited decoder takes both.
  EXPECT_TRUE(BufferedImage::from_img_buffer(rgba_png(101, 50)).has_value());
}

TEST(BufferedImageDecode, FailuresCarryTheirCodes) {
  Bytes truncated = rgba_png(16, 16);
  // Takes away the 12-byte end chunk and 18 bytes before it, so the data stops before the picture
  // is complete.
  truncated.resize(truncated.size() - 30);
  Bytes corrupt = rgba_png(16, 16);
  corrupt[40] ^= 0xFF;  // inside the compressed data: its check fails
  struct Case {
    std::string name;
    Bytes content;
    BufferedImageError code;
    std::string detail;
  };
  // UnknownFormat covers both content that matches no known signature and formats that are
  // recognised but not supported. The detail text is what tells them apart.
  const std::vector<Case> cases{
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, BufferedImageError::UnknownFormat, "could not be determined"},
      {"empty", Bytes{}, BufferedImageError::UnknownFormat, "could not be determined"},
      {"tiff", Bytes{'I', 'I', '*', 0, 8, 0, 0, 0}, BufferedImageError::UnknownFormat, "TIFF is not supported"},
      {"webp", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, BufferedImageError::UnknownFormat, "WebP"},
      {"pnm", Bytes{'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 1, 2, 3}, BufferedImageError::UnknownFormat,
       "PNM is not supported"},
      {"gif without pixels", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, ';'}, BufferedImageError::DecodeError, "GIF"},
      {"truncated png", truncated, BufferedImageError::StreamError, "end of PNG data"},
      {"corrupt png", corrupt, BufferedImageError::DecodeError, ""},
      {"jpeg header only", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00}, BufferedImageError::DecodeError, "JPEG"},
  };
  for (const auto& c : cases) {
    auto unlimited = BufferedImage::from_img_buffer(c.content);
    ASSERT_FALSE(unlimited.has_value()) << c.name;
    const std::string text = unlimited.error().to_string();
    EXPECT_THAT(text, MatchesRegex(vision_location + "buffered_image\\.cpp:[0-9]+: from_img_buffer error: .*")) << c.name;
    EXPECT_THAT(text, HasSubstr(c.detail)) << c.name;
    EXPECT_THAT(text, EndsWith(", " + BufferedImageError(c.code).to_code_ident_string())) << c.name;
    EXPECT_EQ(code_of(text), c.code) << c.name;

    // Both decoders must give the same code and differ just in the message prefix. The limit of
    // 1000 is well above the 16-pixel fixtures, so it does not decide the outcome.
    auto limited = BufferedImage::from_img_buffer_size_limited(c.content, 1000);
    ASSERT_FALSE(limited.has_value()) << c.name;
    EXPECT_THAT(limited.error().to_string(), HasSubstr(": image decode error: ")) << c.name;
    EXPECT_EQ(code_of(limited.error().to_string()), c.code) << c.name;
  }
}

TEST(BufferedImageDecode, JpegGifAndBmp) {
  // Four different pixels, two per row. BMP files usually store rows bottom first and samples as
  // blue, green, red, so a mistake in either order changes the expected words.
  const Bytes rgb{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
  Bytes bmp;
  ASSERT_NE(stbi_write_bmp_to_func(stb_append, &bmp, 2, 2, 3, rgb.data()), 0);
  Bytes jpeg;
  const Bytes grey_block(16 * 16 * 3, 200);
  // JPEG is lossy, so one flat colour at high quality is used and the samples are later compared
  // with a tolerance. stb's writers return 0 on failure.
  ASSERT_NE(stbi_write_jpg_to_func(stb_append, &jpeg, 16, 16, 3, grey_block.data(), 95), 0);
  // 1 x 1 GIF, palette red and black, without and with a transparent index 0.
  const Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0,
                  ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, ';'};
  // The first 19 bytes are the signature (6), the screen descriptor (7) and a palette of two
  // colours (6). The control block has to stand between them and the image it applies to.
  Bytes transparent_gif(gif.begin(), gif.begin() + 19);
  const Bytes control{'!', 0xF9, 4, 1, 0, 0, 0, 0};
  transparent_gif.insert(transparent_gif.end(), control.begin(), control.end());
  transparent_gif.insert(transparent_gif.end(), gif.begin() + 19, gif.end());

  struct Case {
    std::string name;
    Bytes content;
    std::uint64_t width;
    std::uint64_t height;
    Words expected;  // empty: only the shape and opaque alpha are checked
  };
  // A transparent GIF pixel comes out as all zeros. Its palette colour is dropped, not kept under
  // alpha 0 as 0xFF000000.
  const std::vector<Case> cases{
      {"bmp", bmp, 2, 2, {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0x0A141EFF}},
      {"gif", gif, 1, 1, {0xFF0000FF}},
      {"gif transparent", transparent_gif, 1, 1, {0x00000000}},
      {"jpeg", jpeg, 16, 16, {}},
  };
  for (const auto& c : cases) {
    auto image = BufferedImage::from_img_buffer(c.content);
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error();
    EXPECT_EQ(image->width(), c.width) << c.name;
    EXPECT_EQ(image->height(), c.height) << c.name;
    if (!c.expected.empty()) {
      EXPECT_EQ(image->element_vec(), c.expected) << c.name;
    }
  }
  Bytes grey_jpeg;
  const Bytes grey_samples(8 * 8, 90);
  ASSERT_NE(stbi_write_jpg_to_func(stb_append, &grey_jpeg, 8, 8, 1, grey_samples.data(), 95), 0);
  const auto grey = BufferedImage::from_img_buffer(grey_jpeg).value();
  for (const std::uint32_t word : grey.element_vec()) {
    // A JPEG with one component must be spread equally over red, green and blue. The value itself
    // may be off by up to 3.
    ASSERT_EQ(word >> 24, (word >> 16) & 0xFF);
    ASSERT_EQ(word >> 24, (word >> 8) & 0xFF);
    ASSERT_NEAR(static_cast<int>(word >> 24), 90, 3);
  }
  auto decoded_jpeg = BufferedImage::from_img_buffer(jpeg).value();
  for (const std::uint32_t word : decoded_jpeg.element_vec()) {
    ASSERT_EQ(word & 0xFF, 0xFFu);
    ASSERT_NEAR(static_cast<int>(word >> 24), 200, 3);
  }
  // One below the 16-pixel sides, so the side limit is shown to hold for JPEG too and not just for
  // PNG.
  auto limited = BufferedImage::from_img_buffer_size_limited(jpeg, 15);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(code_of(limited.error().to_string()), BufferedImageError::SizeLimited);
}

// The fuzzing seeds and past findings: every one decodes to a whole picture or fails with a code.
TEST(BufferedImageDecode, FuzzCorpusDecodesSafely) {
  const char* source = std::getenv("NIMBO_SOURCE_DIR");
  // Must stop the test when the variable is unset, because a path cannot be built from a null
  // pointer.
  ASSERT_NE(source, nullptr);
  const std::filesystem::path corpus = std::filesystem::path(source) / "library-data-elephant/fuzz/corpus/image_decode";
  std::size_t decoded = 0;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const Bytes content((std::istreambuf_iterator<char>(file)), {});
    ++files;
    // The side limit keeps each file cheap to run: at most 2048 * 2048 * 4 bytes, or 16 MiB of
    // pixels.
    auto image = BufferedImage::from_img_buffer_size_limited(content, 2048);
    if (!image) {
      // Refusing a file is fine, but the message must still carry a readable code.
      EXPECT_TRUE(BufferedImageError::code_ident_from_error(image.error().to_string()).has_value()) << entry.path();
      continue;
    }
    ++decoded;
    EXPECT_EQ(image->element_vec().size(), image->width() * image->height()) << entry.path();
    EXPECT_FALSE(image->element_vec().empty()) << entry.path();
  }
  // Without these lower bounds an empty folder, or a decoder that refuses everything, would pass
  // the loop unnoticed. They are minimums, so files can be added freely.
  EXPECT_GE(files, 10u);
  EXPECT_GE(decoded, 7u);
}

TEST(BufferedImageSource, NamesTheType) {
  EXPECT_EQ(BufferedImage::struct_name(), "BufferedImage");
  // The id between the brackets is left open. Only the surrounding form is fixed.
  EXPECT_THAT(BufferedImage::struct_name_with_id(), StartsWith("BufferedImage::<"));
  EXPECT_THAT(BufferedImage::struct_name_with_id(), EndsWith(">"));
  EXPECT_EQ(BufferedImage::module_path(), "crate_elephant::common::crossed_shared_elephant::crossed_system_vision::buffered_image");
  EXPECT_THAT(BufferedImage::source_path(),
              MatchesRegex(".*crossed_system_vision/buffered_image\\.hpp:[0-9]+"));
}

}  // namespace
