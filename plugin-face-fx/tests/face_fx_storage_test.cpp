// The store's picture cache and its cover-and-centre cut, as a plain library.
#include <gtest/gtest.h>

#include "face_fx_storage/face_fx_storage.hpp"

namespace {

using face_fx_storage::BufferedImage;
using face_fx_storage::FaceFxImage;
using face_fx_storage::NamedImages;

// A picture whose pixel (x, y) is (x, y, 0, 255) in RGBA.
BufferedImage gradient(std::uint64_t width, std::uint64_t height) {
  std::vector<std::uint8_t> pixels;
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 255});
    }
  }
  return *BufferedImage::from_rgba8_raw_buffer(pixels, width, height);
}

TEST(FaceFxStorageTest, ANameKeepsItsBaseAndItsTwoNewestSizes) {
  NamedImages images;
  images.put(std::nullopt, FaceFxImage::from_buffered_image(gradient(4, 4)));
  for (std::uint64_t side : {1U, 2U, 3U}) images.put(std::pair(side, side), FaceFxImage::from_buffered_image(gradient(side, side)));
  EXPECT_TRUE(images.find(std::nullopt));
  EXPECT_FALSE(images.find(std::pair<std::uint64_t, std::uint64_t>(1, 1)));
  EXPECT_TRUE(images.find(std::pair<std::uint64_t, std::uint64_t>(2, 2)));
  EXPECT_TRUE(images.find(std::pair<std::uint64_t, std::uint64_t>(3, 3)));
  // Storing a size again makes it the newest.
  images.put(std::pair<std::uint64_t, std::uint64_t>(2, 2), FaceFxImage::from_buffered_image(gradient(2, 2)));
  images.put(std::pair<std::uint64_t, std::uint64_t>(4, 4), FaceFxImage::from_buffered_image(gradient(4, 4)));
  EXPECT_TRUE(images.find(std::pair<std::uint64_t, std::uint64_t>(2, 2)));
  EXPECT_FALSE(images.find(std::pair<std::uint64_t, std::uint64_t>(3, 3)));
}

TEST(FaceFxStorageTest, AnOddSurplusLeavesTheExtraPixelRightAndBottom) {
  struct Case {
    std::uint64_t base_width, base_height, width, height, first_x, first_y;
  };
  // 5 x 4 asked at 4 x 4: no scaling, one column left over, cut at x 0.
  // 7 x 2 asked at 4 x 2: three columns left over, cut at x 1.
  // 2 x 1 asked at 4 x 4: scaled by 4 to 8 x 4, cut at x 2 (base column 0).
  for (const Case c : {Case{5, 4, 4, 4, 0, 0}, Case{7, 2, 4, 2, 1, 0}, Case{2, 1, 4, 4, 0, 0}}) {
    const auto cut = face_fx_storage::cover_and_centre(gradient(c.base_width, c.base_height), {c.width, c.height});
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->width(), c.width);
    ASSERT_EQ(cut->height(), c.height);
    const auto rgba = cut->img_rgba_raw_buffer();
    EXPECT_EQ(rgba[0], c.first_x) << c.base_width << "x" << c.base_height;
    EXPECT_EQ(rgba[1], c.first_y);
  }
}

}  // namespace
